// Settings of older versions through `service nvram start` and `service
// restore_defaults start`, and the conversions on their own.
#include "boot/migration.h"

#include <gtest/gtest.h>

#include "boot/store_fixture.h"

namespace {

using nrv::boot::rebuild_qos_list;
using nrv::boot::rename_ath;
using nrv::boot::rename_ath_key;
using nrv::boot::rename_ath_words;
using nrv::boot::rename_list_interfaces;
using nrv::boot::renumber_port_vlans;
using nrv::test::Settings;
using nrv::test::start_row;
using nrv::test::stored;
using nrv::test::TempRoot;

// This text stands for a missing key twice: as the expected value in a case, and as the fallback
// in the comparison, so a key that vanished by mistake shows up in the failure message as
// "<unset>".
constexpr const char* kGone = "<unset>";

// One store before and after the migration. "after" is not the whole store: a key left out of it
// is not looked at, so list each key whose value the case is meant to pin, unchanged ones included
// (as "ath9k_debug" in the first case).
struct MigrationCase {
  const char* name;
  Settings before;
  Settings after;  // kGone: the key must not exist
};

// Every store is an existing router's ("router_name" set), so the defaults
// only fill in what is missing.
const MigrationCase kMigrations[] = {
    {"version 4",
     {{"router_name", "old"},
      {"nvram_ver", "4"},
      {"ath0_mode", "sta"},
      {"ath0.1_ssid", "guest"},
      {"bat_ath1_enable", "1"},
      {"ath9k_debug", "3"},
      {"lan_ifnames", "ixp0 ath0 ath9k"},
      {"port2vlans", "1 2 16 18"},
      {"dhcp_start", "100"},
      {"lan_ipaddr", "10.1.2.3"},
      {"bridgesif", "br1>ath0>63 br2>ath1>10>1>0>50"},
      {"static_route", "10.0.0.0:255.0.0.0:0.0.0.0:1:ath1:"},
      {"vlan_tags", "ath0>10>0"}},
     {{"wlan0_mode", "sta"},
      {"ath0_mode", kGone},
      {"wlan0.1_ssid", "guest"},
      {"bat_wlan1_enable", "1"},
      {"ath9k_debug", "3"},
      {"lan_ifnames", "ixp0 wlan0 ath9k"},
      {"nvram_ver", "10"},
      {"port2vlans", kGone},
      {"dhcp_start", "10.1.2.100"},
      {"block_multicast", "1"},
      {"bridgesif", "br1>wlan0>63>0>1>100 br2>wlan1>10>1>0>50"},
      {"static_route", "10.0.0.0:255.0.0.0:0.0.0.0:1:wlan1:"},
      {"vlan_tags", "wlan0>10>0"},
      {"vlans", "0"},
      {"wifi_display", "wlan0"}}},
    {"version 5: port flags, then the VLAN keys go",
     {{"router_name", "old"}, {"nvram_ver", "5"}, {"port2vlans", "1 2 16 18"}, {"ath0_txpwr", "10"}},
     {{"port2vlans", kGone},
      {"portvlan_count", "16"},
      {"portvlanlist", "0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15"},
      {"ath0_txpwr", "10"},
      {"wlan0_txpwr", kGone},
      {"nvram_ver", "10"},
      {"vlans", "0"}}},
    {"version 8",
     {{"router_name", "old"}, {"nvram_ver", "8"}, {"port0vlans", "0 1"}, {"vlans", "1"}},
     {{"nvram_ver", "10"}, {"port0vlans", kGone}, {"vlans", "0"}, {"wifi_display", "wlan0"}}},
    {"current version: only run-time state",
     {{"router_name", "old"},
      {"nvram_ver", "10"},
      {"port2vlans", "1 16"},
      {"vlans", "1"},
      {"forward_port7", "x"},
      {"filter_id", "9"},
      {"svqos_port1bw", "full"},
      {"openvpn_lzo", "0"},
      {"openvpncl_lzo", "1"},
      {"svqos_aqd", "red"},
      {"hopseq", ""},
      {"action_service", "lan"},
      {"wifi_display", "wlan1"},
      {"svqos_macs", "00:11:22:33:44:55 100 200 hostapd | 66:77:88:99:AA:BB 1 2 user 5 |"}},
     {{"port2vlans", "1 16"},
      {"vlans", "1"},
      {"nvram_ver", "10"},
      {"forward_port7", kGone},
      {"filter_id", "1"},
      {"svqos_port1bw", "FULL"},
      {"openvpn_lzo", "no"},
      {"openvpncl_lzo", "adaptive"},
      {"svqos_aqd", "sfq"},
      {"hopseq", "0"},
      {"hopdwell", "1000"},
      {"action_service", kGone},
      {"wifi_display", "wlan1"},
      {"svqos_macs", "66:77:88:99:AA:BB 1 2 user 5 0 |"}}},
};

// Each case seeds a store under its own root, runs the rows "nvram" and "restore_defaults" in that
// order and checks only the end state. A value can therefore come from either row: a case does not
// tell which of them wrote it.
TEST(Migration, OldStoresThroughTheRealBinary) {
  for (const MigrationCase& c : kMigrations) {
    SCOPED_TRACE(c.name);
    TempRoot root;
    nrv::test::seed_store(c.before);
    ASSERT_EQ(start_row(root, "nvram").status, 0);
    ASSERT_EQ(start_row(root, "restore_defaults").status, 0);
    for (const auto& [key, want] : c.after) {
      auto got = stored(key);
      // Wrapping the value in a string makes this a comparison of text, not of pointers. The two
      // branches are needed because an absent key and a key with an empty value are different
      // results.
      if (std::string(want) == kGone)
        EXPECT_FALSE(got) << key << " = " << *got;
      else
        EXPECT_EQ(got.value_or(kGone), want) << key;
    }
  }
}

// The name must start the string, and digits must follow "ath" directly. After the digits comes
// the end, ".", "_" or ">" in the cases that change. So "ath0.1_ssid" becomes "wlan0.1_ssid",
// while "ath9k" (a letter after the digit) and "bath0" (something before the name) give no value.
TEST(Migration, AthNamesOnlyWhereTheyNameAnInterface) {
  struct Case {
    const char* in;
    const char* out;  // null: unchanged
  } cases[] = {
      {"ath0", "wlan0"},
      {"ath12", "wlan12"},
      {"ath0.1", "wlan0.1"},
      {"ath0_mode", "wlan0_mode"},
      {"ath0.1_ssid", "wlan0.1_ssid"},
      {"ath0>10>0", "wlan0>10>0"},
      {"ath9k", nullptr},
      {"ath0x", nullptr},
      {"ath", nullptr},
      {"athx0", nullptr},
      {"bath0", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    // The result is empty when nothing was renamed, so a caller can tell "unchanged" from
    // "renamed". The failure message below dereferences it only after the check has failed, which
    // means there is a value to print.
    auto r = rename_ath(c.in);
    if (c.out)
      EXPECT_EQ(r.value_or("<none>"), c.out) << c.in;
    else
      EXPECT_FALSE(r) << c.in << " -> " << *r;
  }
  // For keys the name may also stand behind the prefix "bat_", which the plain conversion would
  // leave alone. The rule about digits still holds behind it, and a key that already says "wlan0"
  // gives no value.
  EXPECT_EQ(rename_ath_key("bat_ath0_gw").value_or(""), "bat_wlan0_gw");
  EXPECT_FALSE(rename_ath_key("bat_ath9k"));
  EXPECT_FALSE(rename_ath_key("wlan0_mode"));
  // The separators come through exactly as they were: two blanks, a tab and a line break are
  // neither merged nor replaced. Each word is judged on its own, so "ath9k" stays between two
  // renamed neighbours.
  EXPECT_EQ(rename_ath_words("ath0  ath1\tath9k\nath2.3"), "wlan0  wlan1\tath9k\nwlan2.3");
}

// Entries are separated by blanks and their fields by ">" or ":". A short but readable entry is
// filled up: "br1>ath0>63" lacks three fields and gets ">0>1>100", "br1>ath0>63>5" lacks two and
// gets ">1>100". An entry too short to read keeps even its old interface name, as "ath1>1" in the
// last case, and the other entries are still converted.
TEST(Migration, FieldListsKeepWhatTheyCannotRead) {
  std::string long_name(40, 'b');  // longer than any fixed field width
  struct Case {
    const char* key;
    std::string in, out;
    int bad;
  } cases[] = {
      {"bridgesif", "br1>ath0>63", "br1>wlan0>63>0>1>100", 0},
      {"bridgesif", "br1>ath0>63>5", "br1>wlan0>63>5>1>100", 0},
      {"bridgesif", "br1 br2>ath1>1>1>1>1", "br1 br2>wlan1>1>1>1>1", 1},  // a bad entry keeps the rest
      {"bridgesif", long_name + ">ath0>1>1>1>1", long_name + ">wlan0>1>1>1>1", 0},
      {"vlan_tags", "ath0>10>0 eth0>5>1", "wlan0>10>0 eth0>5>1", 0},
      {"static_route", "1.0.0.0:255.0.0.0:0.0.0.0:1:ath0", "1.0.0.0:255.0.0.0:0.0.0.0:1:wlan0:", 0},
      {"static_route", "1.0.0.0:255.0.0.0:0.0.0.0:1:ath0:name", "1.0.0.0:255.0.0.0:0.0.0.0:1:wlan0:name", 0},
      {"static_route", "1.0.0.0:255.0.0.0 2.0.0.0:255.0.0.0:0.0.0.0:1:ath2:",
       "1.0.0.0:255.0.0.0 2.0.0.0:255.0.0.0:0.0.0.0:1:wlan2:", 1},
      {"mdhcpd", "ath0>On>100>50>3600", "wlan0>On>100>50>3600", 0},
      {"olsrd_interfaces", "ath0>1>2>3>4>5>6>7>8>9 ath1>1", "wlan0>1>2>3>4>5>6>7>8>9 ath1>1", 1},
  };
  for (const Case& c : cases) {
    // Set to 0 for each list, so that the number compared below belongs to this list alone and not
    // to the one before it.
    int bad = 0;
    EXPECT_EQ(rename_list_interfaces(c.key, c.in, &bad), c.out) << c.key << ": " << c.in;
    EXPECT_EQ(bad, c.bad) << c.key << ": " << c.in;
  }
}

// Entries end with "|" and have their fields separated by blanks. Missing fields at the end are
// filled with "0": with 6 fields, "m1 1 2 user 5" gets one zero and "m2 1 2 user" gets two.
TEST(Migration, ShapingListsRebuiltEntryByEntry) {
  std::string long_mac(40, 'a');
  struct Case {
    std::string in;
    size_t fields;
    bool drop;
    std::string out;
    int bad;
  } cases[] = {
      {"m1 1 2 user 5 6 | m2 1 2 user |", 6, true, "m1 1 2 user 5 6 | m2 1 2 user 0 0 |", 0},
      {"m1 1 2 user 5 |", 6, true, "m1 1 2 user 5 0 |", 0},
      {"m1 1 2 hostapd 5 6 | m2 1 2 pppd | m3 1 2 user 3 4 |", 6, true, "m3 1 2 user 3 4 |", 0},
      {long_mac + " 1 2 user 5 6 |", 6, true, long_mac + " 1 2 user 5 6 |", 0},
      // A broken entry stays as it was and the entries after it are still read.
      {"m1 1 | m2 1 2 user |", 6, true, "m1 1 | m2 1 2 user 0 0 |", 1},
      {"m1 1 2 user 5 6 | m2 1 2", 6, true, "m1 1 2 user 5 6 | m2 1 2", 1},
      {"10.0.0.1 1 2 | 10.0.0.2 1 2 3 4 |", 5, false, "10.0.0.1 1 2 0 0 | 10.0.0.2 1 2 3 4 |", 0},
      {"10.0.0.1 1 2 hostapd |", 5, false, "10.0.0.1 1 2 hostapd 0 |", 0},
      {"", 6, true, "", 0},
  };
  for (const Case& c : cases) {
    int bad = 0;
    EXPECT_EQ(rebuild_qos_list(c.in, c.fields, c.drop, &bad), c.out) << c.in;
    EXPECT_EQ(bad, c.bad) << c.in;
  }
}

TEST(Migration, PortVlanFlagsRenumbered) {
  // Numbers below 16 pass through; 16 is multiplied by 1000, and 18 also moves up by one place, to
  // 19000.
  EXPECT_EQ(renumber_port_vlans("1 2 16 18"), "1 2 16000 19000");
  // The flags 18 to 21 change places in a ring before they are multiplied: 18, 19 and 20 go up by
  // one and 21 goes back to 18000. 22 and 31 keep their number, as 22000 and 31000. 32 and 15 lie
  // just outside the range and stay, as does a word that is no number.
  EXPECT_EQ(renumber_port_vlans("18 19 20 21 22 31 32 15 tagged"), "19000 20000 21000 18000 22000 31000 32 15 tagged");
}

}  // namespace
