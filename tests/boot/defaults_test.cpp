// Defaults through the real binary: filling in, a full reset, the board
// tables, the radios, the credentials and the housekeeping of
// `restore_defaults`, and the `defaults` row.
#include "boot/defaults.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "boot/store_fixture.h"
#include "platform/sys/crypt.h"

namespace {

using nrv::test::Settings;
using nrv::test::start_row;
using nrv::test::stored;
using nrv::test::TempRoot;

// A null pointer must not reach the std::string constructor, so a key without a default yields a
// marker text, and a comparison with the stored value then fails readably.
std::string dflt(const char* key) {
  const char* v = nrv::builtin_default(key);
  return v ? v : "<none>";
}

// The seeded "router_name" keeps this run on the filling-in path; without it the store would be
// reset and the kept values below would be lost.
TEST(Defaults, MissingKeysFilledExistingKept) {
  TempRoot root;
  nrv::test::seed_store({{"router_name", "mine"},
                         {"lan_ipaddr", "10.9.9.1"},
                         {"usb_enable", "1"},
                         {"wan_ifname", "eth9"},
                         {"my_key", "x"},
                         {"dhcp_start", "10.9.9.20"}});
  ASSERT_EQ(start_row(root, "restore_defaults").status, 0);
  EXPECT_EQ(stored("router_name"), "mine");
  EXPECT_EQ(stored("lan_ipaddr"), "10.9.9.1");
  EXPECT_EQ(stored("usb_enable"), "1");
  EXPECT_EQ(stored("wan_ifname"), "eth9");  // an existing board key is kept too
  EXPECT_EQ(stored("my_key"), "x");
  EXPECT_EQ(stored("dhcp_start"), "10.9.9.20");
  EXPECT_EQ(stored("usb_mntpoint"), "mnt");  // missing: filled
  EXPECT_EQ(stored("lan_ifnames"), "ixp0 wlan0 wlan1 wlan2 wlan3");
  EXPECT_EQ(stored("nvram_ver"), "10");
  // Housekeeping runs on every boot.
  EXPECT_EQ(stored("os_version"), "58892");
  EXPECT_EQ(stored("os_date"), "Dec 25 2024");
  EXPECT_EQ(stored("wanup"), "0");
}

TEST(Defaults, FullRestoreForEachTrigger) {
  // The last two stores do hold "router_name", so the reset there can come only from the flag or
  // the product name beside it.
  const Settings triggers[] = {
      {{"lan_ipaddr", "10.0.0.1"}},  // no "router_name"
      {{"router_name", "mine"}, {"sv_restore_defaults", "1"}, {"lan_ipaddr", "10.0.0.1"}},
      {{"router_name", "mine"}, {"product_name", "INSPECTION"}, {"lan_ipaddr", "10.0.0.1"}},
  };
  for (const Settings& before : triggers) {
    TempRoot root;
    Settings s = before;
    // These three keys are added to each store to show that a reset drops what was there before,
    // and does not merely overwrite the keys that have defaults.
    s.push_back({"my_key", "x"});
    s.push_back({"ppp_passwd_1", "secret"});
    s.push_back({"wlan0_wds3_wsec", "k"});
    nrv::test::seed_store(s);
    ASSERT_EQ(start_row(root, "restore_defaults").status, 0);
    SCOPED_TRACE(before.front().first);
    EXPECT_EQ(stored("router_name"), dflt("router_name"));
    EXPECT_EQ(stored("lan_ipaddr"), "192.168.1.1");
    // The request flag must not stay at 1, or the next boot would reset the store again.
    EXPECT_EQ(stored("sv_restore_defaults"), "0");
    EXPECT_FALSE(stored("my_key"));
    EXPECT_FALSE(stored("product_name"));
    EXPECT_FALSE(stored("ppp_passwd_1"));
    EXPECT_FALSE(stored("wlan0_wds3_wsec"));
    EXPECT_EQ(stored("lan_ifname"), "br0");
    EXPECT_EQ(stored("wan_ifname"), "ixp1");
    // The login pair is expected to equal the separate factory entries of the defaults table, so
    // the test holds no copy of either value.
    EXPECT_EQ(stored("http_username"), dflt("http_factory_username"));
    EXPECT_EQ(stored("http_passwd"), dflt("http_factory_passwd"));
    // Committed: the saved copy exists.
    EXPECT_TRUE(root.exists("/nvram/nvram.bin"));
  }
}

// Board 10511 swaps the two ports of the common table: ixp1 joins the LAN and ixp0 becomes the
// WAN. Board 11023 adds eth0 to the LAN list and keeps ixp1 as WAN, so just those two keys are
// listed for it.
TEST(Defaults, BoardTablesWinAndDifferByBoard) {
  struct Case {
    const char* brand;
    Settings want;
  } cases[] = {
      {"0",
       {{"lan_ifname", "br0"},
        {"lan_ifnames", "ixp0 wlan0 wlan1 wlan2 wlan3"},
        {"wan_ifname", "ixp1"},
        {"wan_ifname2", "ixp1"},
        {"wan_default", "ixp1"},
        {"wan_ifnames", "ixp1"}}},
      {"10511",
       {{"lan_ifname", "br0"},
        {"lan_ifnames", "ixp1 wlan0 wlan1 wlan2 wlan3"},
        {"wan_ifname", "ixp0"},
        {"wan_ifname2", "ixp0"},
        {"wan_default", "ixp0"},
        {"wan_ifnames", "ixp0"}}},
      {"11023", {{"lan_ifnames", "ixp0 eth0 wlan0 wlan1 wlan2 wlan3"}, {"wan_ifname", "ixp1"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.brand);
    TempRoot root;
    root.write("/etc/board", std::string("brand=") + c.brand + "\n");
    // The odd WAN value proves the reset: on the filling-in path an existing "wan_ifname" would be
    // kept, and eth5 would survive.
    nrv::test::seed_store({{"wan_ifname", "eth5"}});  // no router_name: a full reset
    ASSERT_EQ(start_row(root, "restore_defaults").status, 0);
    for (const auto& [k, v] : c.want) EXPECT_EQ(stored(k), v) << k;
  }
}

// The first radio's keys are expected even with no radio described; the second and third sets
// appear only from counts of two and three. Brand 43797 with radios=1 is treated as two, so it
// gets wl1 keys but no wl2 keys.
TEST(Defaults, RadioKeysFollowTheRadioCount) {
  struct Case {
    const char* board;
    bool wl1, wl2;
  } cases[] = {
      {"radios=1\n", false, false},
      {"", false, false},  // no radio
      {"radios=2\n", true, false},
      {"radios=3\n", true, true},
      {"brand=43797\nradios=1\n", true, false},  // counts as two
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.board);
    TempRoot root;
    root.write("/etc/board", c.board);
    nrv::test::seed_store({});
    ASSERT_EQ(start_row(root, "restore_defaults").status, 0);
    EXPECT_TRUE(stored("wl0_br1_enable"));
    EXPECT_EQ(stored("wl1_br1_enable").has_value(), c.wl1);
    EXPECT_EQ(stored("wl2_br1_enable").has_value(), c.wl2);
  }
}

TEST(Defaults, DhcpStartWidenedOnlyFromANumber) {
  struct Case {
    const char* start;
    const char* lan;
    const char* want;
  } cases[] = {
      {"100", "10.1.2.3", "10.1.2.100"},
      {"7", "192.168.5.1", "192.168.5.7"},
      {"", "10.1.2.3", ""},
      {"abc", "10.1.2.3", "abc"},
      {"1;x", "10.1.2.3", "1;x"},
      {"300", "10.1.2.3", "300"},
      {"100", "not-an-ip", "100"},
      {"10.1.2.50", "10.1.2.3", "10.1.2.50"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    TempRoot root;
    // "router_name" is needed here, since a full reset would throw away the "dhcp_start" under
    // test.
    nrv::test::seed_store({{"router_name", "r"}, {"dhcp_start", c.start}, {"lan_ipaddr", c.lan}});
    ASSERT_EQ(start_row(root, "restore_defaults").status, 0);
    EXPECT_EQ(stored("dhcp_start"), c.want);
  }
}

// With the plain name "admin" stored, both name and password go back to the factory pair, so the
// old password is lost too. The second half stores a name in hashed form, and its password must
// stay untouched.
TEST(Defaults, CredentialsStyleAndClock) {
  TempRoot root;
  root.write("/www/style/pwc/style.css", "");
  root.write("/www/style/kromo/style.css", "");
  root.write("/www/style/elegant2/style.css", "");
  nrv::test::seed_store({{"router_name", "r"},
                         {"http_username", "admin"},
                         {"http_passwd", "old"},
                         {"router_style", "gone"},
                         {"clkfreq", "533,400,133"},
                         {"sysup", "1"},
                         {"flash_active", "1"},
                         {"cert_running", "1"}});
  ASSERT_EQ(start_row(root, "restore_defaults").status, 0);
  EXPECT_EQ(stored("http_username"), dflt("http_factory_username"));
  EXPECT_EQ(stored("http_passwd"), dflt("http_factory_passwd"));
  // The stored password is a crypt hash, so it is checked by matching the plain text against it,
  // not by comparing strings.
  EXPECT_TRUE(nrv::crypt_matches("admin", *stored("http_passwd")));
  EXPECT_EQ(stored("router_style"), "elegant2");  // the first that is not "pwc"
  // The first field of the comma-separated "clkfreq" is taken: 533 out of 533,400,133.
  EXPECT_EQ(stored("overclocking"), "533");
  EXPECT_EQ(stored("sysup"), "0");
  // These two markers are removed outright, whereas "sysup" above is kept and set to 0.
  EXPECT_FALSE(stored("flash_active"));
  EXPECT_FALSE(stored("cert_running"));

  // A user's own name and an existing style stay.
  nrv::test::seed_store({{"router_name", "r"},
                         {"http_username", "$1$abcdefgh$0123456789012345678901"},
                         {"http_passwd", "p"},
                         {"router_style", "kromo"}});
  ASSERT_EQ(start_row(root, "restore_defaults").status, 0);
  EXPECT_EQ(stored("http_passwd"), "p");
  EXPECT_EQ(stored("router_style"), "kromo");
}

TEST(Defaults, DefaultsRowResetsEverything) {
  TempRoot root;
  root.write("/etc/board", "brand=10511\n");
  // The store has a router name and no reset flag, so the reset seen below comes from the row
  // itself and not from one of the restore triggers.
  nrv::test::seed_store({{"router_name", "mine"}, {"my_key", "x"}, {"lan_ipaddr", "10.0.0.1"}});
  auto r = start_row(root, "defaults");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "restore nvram to defaults\n");
  EXPECT_FALSE(stored("my_key"));
  EXPECT_EQ(stored("router_name"), dflt("router_name"));
  EXPECT_EQ(stored("lan_ipaddr"), dflt("lan_ipaddr"));
  EXPECT_EQ(stored("wan_ifname"), "ixp0");
  // The whole key set is compared, so a leftover key fails the test as surely as a missing one.
  // Sets are used because a key may stand in both the built-in and the board table, and should
  // then count once.
  std::set<std::string> want, got;
  for (unsigned i = 0; i < nrv_builtin_defaults_count; ++i) want.insert(nrv_builtin_defaults[i].key);
  for (const auto& kv : nrv::boot::board_table(10511)) want.insert(kv.first);
  // The callback receives views, so emplace builds strings that own their text and outlive the
  // walk.
  nrv::nvram_foreach([&got](std::string_view k, std::string_view) { got.emplace(k); });
  EXPECT_EQ(got, want);
  EXPECT_TRUE(root.exists("/nvram/nvram.bin"));
}

// A reset reaches other processes in one step: while it is in progress they
// see the old store, never a cleared or half-filled one.
TEST(Defaults, ClearInsideABatchIsOneStep) {
  TempRoot root;
  nrv::test::seed_store({{"router_name", "old"}, {"keep", "1"}});
  // Reads through a separate process, because this one sees its own pending changes and could not
  // tell whether they had been published.
  auto peer = [&root](const char* key) {
    return nrv::test::run_service({"get", key}, {{"NRV_ROOT", root.path()}}, "nvram").out;
  };
  {
    // The inner block sets the batch's lifetime: the changes are published when it is destroyed at
    // the closing brace, so the checks inside see the old store from the peer and the new one
    // locally.
    nrv::NvramBatch batch;
    nvram_clear();
    nvram_set("router_name", "new");
    EXPECT_EQ(peer("router_name"), "old\n");
    EXPECT_EQ(peer("keep"), "1\n");
    EXPECT_STREQ(nvram_get("router_name"), "new");
    EXPECT_EQ(nvram_get("keep"), nullptr);
  }
  EXPECT_EQ(peer("router_name"), "new\n");
  // A missing key prints nothing at all, not even the newline that follows a found value.
  EXPECT_EQ(peer("keep"), "");
}

// The user's ".pf" scripts run on every restore; what they set survives a
// full reset (which clears everything else) unless a reset value wins.
TEST(Defaults, PfScriptsSettingsSurviveTheReset) {
  struct Case {
    Settings before;
    const char* lan;      // "lan_ipaddr" afterwards
    bool old_key_kept;    // "my_key" of the old store
  } cases[] = {
      {{{"router_name", "mine"}, {"my_key", "x"}}, "10.5.5.5", true},  // filling in
      {{{"my_key", "x"}}, "192.168.1.1", false},                     // full reset
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lan);
    TempRoot root;
    // Writing a file creates the directory that the symlink on the next line needs.
    root.write("/bin/.keep", "");
    ASSERT_EQ(symlink(nrv::test::service_bin().c_str(), root.at("/bin/nvram").c_str()), 0);
    root.write("/jffs/etc/config/site.pf",
               "\"$NRV_ROOT/bin/nvram\" set pf_key=1\n\"$NRV_ROOT/bin/nvram\" set lan_ipaddr=10.5.5.5\n");
    nrv::test::seed_store(c.before);
    ASSERT_EQ(start_row(root, "restore_defaults").status, 0);
    EXPECT_EQ(stored("pf_key"), "1");
    EXPECT_EQ(stored("lan_ipaddr"), c.lan);
    EXPECT_EQ(stored("my_key").has_value(), c.old_key_kept);
    EXPECT_EQ(stored("usb_mntpoint"), "mnt");
  }
}

TEST(Defaults, BoardTableOverlaysTheCommonOne) {
  auto t = nrv::boot::board_table(10511);
  // Stops the test before the indexing below could run past the end. Six entries also show that
  // board values replace common ones in place: "wan_ifname2" keeps its position and changes to
  // ixp0, with no second entry added.
  ASSERT_EQ(t.size(), 6u);
  EXPECT_EQ(t[0], (std::pair<std::string, std::string>{"lan_ifname", "br0"}));
  EXPECT_EQ(t[2], (std::pair<std::string, std::string>{"wan_ifname2", "ixp0"}));
  EXPECT_EQ(nrv::boot::board_table(1).size(), 6u);
}

}  // namespace
