// The small wireless rows: the mesh parameters, the virtual interfaces up
// and down, radios switched off and on, the dual link's tables and mark
// (also kept by the firewall's rebuild), and the VHT capability string.
#include <gtest/gtest.h>

#include <map>

#include "firewall/rules.h"
#include "platform/sys/root.h"
#include "store/nvram.h"
#include "support/fw_support.h"
#include "support/netns.h"
#include "support/testenv.h"
#include "wireless/radio_setup.h"

namespace {

using nrv::test::TempRoot;

void set(const std::map<std::string, std::string>& kv) {
  for (const auto& [k, v] : kv) nvram_set(k, v);
}

std::map<std::string, std::string> record_env(const TempRoot& root) {
  return {{"NRV_ROOT", root.path()}, {"NRV_SYS", "record"}, {"NRV_RECORD_COMMANDS", "1"}};
}

// The 28 parameters in their order, with their defaults.
std::string mesh_lines(const std::string& ifname, const std::map<std::string, std::string>& own = {}) {
  static const char* const kParams[][2] = {
      {"mesh_fwding", "1"}, {"mesh_retry_timeout", "100"}, {"mesh_confirm_timeout", "100"},
      {"mesh_holding_timeout", "100"}, {"mesh_max_peer_links", "3"}, {"mesh_max_retries", "3"}, {"mesh_ttl", "5"},
      {"mesh_element_ttl", "3"}, {"mesh_auto_open_plinks", "1"}, {"mesh_hwmp_max_preq_retries", "2"},
      {"mesh_path_refresh_time", "1000"}, {"mesh_min_discovery_timeout", "100"},
      {"mesh_hwmp_active_path_timeout", "5000"}, {"mesh_hwmp_preq_min_interval", "10"},
      {"mesh_hwmp_net_diameter_traversal_time", "50"}, {"mesh_hwmp_rootmode", "0"},
      {"mesh_hwmp_rann_interval", "5000"}, {"mesh_gate_announcements", "0"}, {"mesh_sync_offset_max_neighor", "10"},
      {"mesh_rssi_threshold", "-80"}, {"mesh_hwmp_active_path_to_root_timeout", "6000"},
      {"mesh_hwmp_confirmation_interval", "5000"}, {"mesh_power_mode", "active"}, {"mesh_awake_window", "10"},
      {"mesh_plink_timeout", "0"}, {"mesh_nolearn", "0"}, {"mesh_connected_to_gate", "0"},
      {"mesh_connected_to_as", "0"}};
  std::string out;
  for (const auto& p : kParams) {
    auto it = own.find(p[0]);
    out += "exec iw dev " + ifname + " set mesh_param " + p[0] + " " + (it == own.end() ? p[1] : it->second) + "\n";
  }
  return out;
}

// A mesh vif on an access point radio gets its parameters, the access point
// does not; a mesh radio gets them on its main interface; a value that is
// not a number falls back to its default; a radio without mesh points is
// not waited for.
TEST(MeshParams, EveryMeshInterfaceAndNoOther) {
  TempRoot root;
  root.write("/etc/board", "radios=3\n");
  set({{"wlan0_mode", "ap"},
       {"wlan0_vifs", "wlan0.1 wlan0.2"},
       {"wlan0.1_mode", "mesh"},
       {"wlan0.1_mesh_ttl", "9"},
       {"wlan0.1_mesh_rssi_threshold", "-70; reboot"},
       {"wlan0.2_mode", "ap"},
       {"wlan1_mode", "mesh"},
       {"wlan1_mesh_power_mode", "deep"},
       {"wlan2_mode", "ap"}});
  auto r = nrv::test::run_service({"mesh_params", "main"}, record_env(root));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(root.calls(), "sleep 3\n" + mesh_lines("wlan0.1", {{"mesh_ttl", "9"}}) + "sleep 3\n" +
                              mesh_lines("wlan1", {{"mesh_power_mode", "deep"}}));
  EXPECT_NE(root.log().find("wlan0.1_mesh_rssi_threshold does not check out"), std::string::npos);
}

// vifs: up into their bridge or with their own address (a station vif is
// left to its supplicant), the older family's MAC filter first; down.
TEST(Vifs, UpAndDown) {
  if (!nrv::test::can_use_netns()) GTEST_SKIP() << "needs root and network namespaces";
  TempRoot root;
  root.write("/etc/board", "radios=2\n");
  root.write("/etc/radios/wlan1", "chip=legacy\n");
  set({{"lan_ifname", "br0"},
       {"wlan0_vifs", "wlan0.1 wlan0.2 wlan0.3"},
       {"wlan0.1_mode", "ap"},
       {"wlan0.2_mode", "ap"},
       {"wlan0.2_bridged", "0"},
       {"wlan0.2_ipaddr", "192.168.9.1"},
       {"wlan0.2_netmask", "255.255.255.0"},
       {"wlan0.3_mode", "sta"},
       {"wlan1_vifs", "wlan1.1"},
       {"wlan1.1_mode", "ap"},
       {"wlan1.1_macmode", "deny"},
       {"wlan1.1_maclist", "00:11:22:33:44:55"}});
  EXPECT_IN_NETNS([&] {
    NS_CHECK_EQ(nrv::test::run_service({"vifs", "start"}, record_env(root)).status, 0);
    NS_CHECK_EQ(root.calls(),
                "ip link set dev wlan0.1 up\nip -4 addr flush dev wlan0.1 label wlan0.1\n"
                "ip link set dev wlan0.1 master br0\n"
                "ip link set dev wlan0.2 up\nip -4 addr flush dev wlan0.2 label wlan0.2\n"
                "ip addr add 192.168.9.1/24 broadcast 192.168.9.255 dev wlan0.2\n"
                "exec iwpriv wlan1.1 maccmd 3\nexec iwpriv wlan1.1 maccmd 2\n"
                "exec iwpriv wlan1.1 addmac 00:11:22:33:44:55\n"
                "ip link set dev wlan1.1 up\nip -4 addr flush dev wlan1.1 label wlan1.1\n"
                "ip link set dev wlan1.1 master br0\n");
    root.write("/.calls", "");
    NS_CHECK_EQ(nrv::test::run_service({"vifs", "stop"}, record_env(root)).status, 0);
    NS_CHECK_EQ(root.calls(),
                "ip link set dev wlan0.1 down\nip link set dev wlan0.2 down\nip link set dev wlan0.3 down\n"
                "ip link set dev wlan1.1 down\n");
  });
}

bool is_up(const std::string& dev) {
  return nrv::test::sh("ip -o link show " + dev).find("<") != std::string::npos &&
         nrv::test::sh("ip -o link show " + dev).find(",UP") != std::string::npos;
}

// Radios off and on again: the interfaces of a mac80211 radio's phy, and
// the main and virtual interfaces of an older radio, go down; on again,
// exactly those come up: a WDS link the set-up left down stays down.
TEST(RadioSwitch, OffAndOnAgain) {
  if (!nrv::test::can_use_netns()) GTEST_SKIP() << "needs root and network namespaces";
  TempRoot root;
  root.write("/etc/board", "radios=2\n");
  root.write("/etc/radios/wlan1", "chip=legacy\n");
  for (const char* i : {"wlan0", "wlan0.1", "wds0.1"}) root.write(std::string("/sys/class/ieee80211/phy0/device/net/") + i + "/.keep", "");
  root.write("/tmp/.keep", "");
  set({{"wlan1_vifs", "wlan1.1"}, {"wlan1.1_mode", "ap"}});
  std::map<std::string, std::string> env{{"NRV_ROOT", root.path()}};
  EXPECT_IN_NETNS([&] {
    for (const char* i : {"wlan0", "wlan0.1", "wds0.1", "wlan1", "wlan1.1"})
      nrv::test::sh(std::string("ip link add ") + i + " type veth peer name " + i + "p");
    nrv::test::sh("for i in wlan0 wlan0.1 wlan1 wlan1.1; do ip link set $i up; done");

    nrv::test::run_service({"radio_off_0", "start"}, env);
    NS_CHECK(!is_up("wlan0") && !is_up("wlan0.1") && is_up("wlan1") && is_up("wlan1.1"));
    NS_CHECK_EQ(root.read("/tmp/wlan0_radio_off"), "wlan0 wlan0.1\n");
    nrv::test::run_service({"radio_off", "start"}, env);
    NS_CHECK(!is_up("wlan1") && !is_up("wlan1.1"));
    NS_CHECK_EQ(root.read("/tmp/wlan0_radio_off"), "wlan0 wlan0.1\n");

    nrv::test::run_service({"radio_on_1", "start"}, env);
    NS_CHECK(is_up("wlan1") && is_up("wlan1.1") && !is_up("wlan0"));
    nrv::test::run_service({"radio_on", "start"}, env);
    NS_CHECK(is_up("wlan0") && is_up("wlan0.1") && !is_up("wds0.1"));
    NS_CHECK(!root.exists("/tmp/wlan0_radio_off") && !root.exists("/tmp/wlan1_radio_off"));

    // On again while on: nothing changes; a radio the board lacks: logged.
    nrv::test::run_service({"radio_on", "start"}, env);
    NS_CHECK(!is_up("wds0.1"));
    nrv::test::run_service({"radio_off_2", "start"}, env);
    NS_CHECK(root.log().find("there is no radio 2") != std::string::npos);
    NS_CHECK(is_up("wlan0") && is_up("wlan1"));
  });
}

// The dual link for real: both tables, one rule and one mark rule however
// often it runs, and a change of role leaves no rule of the other.
TEST(DualLink, TablesRuleAndMark) {
  if (!nrv::test::can_use_netns()) GTEST_SKIP() << "needs root and network namespaces";
  TempRoot root;
  set({{"duallink", "master"},
       {"wlan0_ipaddr", "10.0.0.2"},
       {"wlan0_netmask", "255.255.255.0"},
       {"wlan0_duallink_parent", "10.0.0.1"},
       {"wlan1_ipaddr", "10.1.0.2"},
       {"wlan1_netmask", "255.255.255.0"},
       {"wlan1_duallink_parent", "10.1.0.1"}});
  std::map<std::string, std::string> env{{"NRV_ROOT", root.path()}};
  EXPECT_IN_NETNS([&] {
    nrv::test::sh("ip link add wlan0 type veth peer name wlan0p && ip link add wlan1 type veth peer name wlan1p");
    nrv::test::sh("ip addr add 10.0.0.2/24 dev wlan0 && ip addr add 10.1.0.2/24 dev wlan1");
    nrv::test::sh("ip link set wlan0 up && ip link set wlan1 up && ip link set wlan0p up && ip link set wlan1p up");
    nrv::test::sh("iptables -t mangle -A PREROUTING -i wan0 -j MARK --set-mark 0x100000");  // the firewall's own
    for (int run = 0; run < 2; ++run) NS_CHECK_EQ(nrv::test::run_service({"duallink", "start"}, env).status, 0);
    NS_CHECK_EQ(nrv::test::sh("ip route show table 100"),
                "default via 10.0.0.1 dev wlan0 \n10.0.0.0/24 dev wlan0 scope link src 10.0.0.2 \n");
    NS_CHECK_EQ(nrv::test::sh("ip route show table 200"),
                "default via 10.1.0.1 dev wlan1 \n10.1.0.0/24 dev wlan1 scope link src 10.1.0.2 \n");
    NS_CHECK_EQ(nrv::test::sh("ip rule show fwmark 1"), "32765:\tfrom all fwmark 0x1 lookup 200\n");
    NS_CHECK_EQ(nrv::test::sh("iptables -t mangle -S PREROUTING"),
                "-P PREROUTING ACCEPT\n-A PREROUTING -i wan0 -j MARK --set-xmark 0x100000/0xffffffff\n"
                "-A PREROUTING -i br0 -j MARK --set-xmark 0x1/0xffffffff\n");
    nvram_set("duallink", "slave");
    NS_CHECK_EQ(nrv::test::run_service({"duallink", "start"}, env).status, 0);
    NS_CHECK_EQ(nrv::test::sh("ip rule show fwmark 1"), "32765:\tfrom all fwmark 0x1 lookup 100\n");
  });
  EXPECT_EQ(root.log().find("duallink:"), std::string::npos) << root.log();
}

// The firewall's rebuild after it keeps the mark: the mangle table holds it,
// and iptables-restore loads it.
TEST(DualLink, TheFirewallKeepsTheMark) {
  TempRoot root;
  set({{"wan_proto", "dhcp"}, {"wan_ifname", "eth0"}, {"lan_ifname", "br0"}, {"lan_ipaddr", "192.168.1.1"},
       {"lan_netmask", "255.255.255.0"}, {"duallink", "master"}});
  nrv::fw::Rules r = nrv::fw::generate(nrv::test::fw::env_of({{"ifaces", "eth0 br0"}, {"wan", "eth0"}}));
  size_t mangle = r.text.find("*mangle"), nat = r.text.find("*nat");
  size_t mark = r.text.find("-A PREROUTING -i br0 -j MARK --set-mark 1\n");
  EXPECT_TRUE(mangle < mark && mark < nat) << r.text;
  if (nrv::test::can_use_netns()) {
    auto load = nrv::test::fw::load_in_netns(nrv::test::fw::kBackends[0], r.text);
    EXPECT_EQ(load.status, 0) << load.err;
    EXPECT_NE(load.save.find("-A PREROUTING -i br0 -j MARK --set-xmark 0x1/0xffffffff"), std::string::npos);
  }
  nvram_set("duallink", "0");
  EXPECT_EQ(nrv::fw::generate(nrv::test::fw::env_of({{"ifaces", "eth0 br0"}, {"wan", "eth0"}})).text.find("--set-mark 1\n"),
            std::string::npos);
}

// vhtcaps: the string the access point file would carry.
TEST(VhtCaps, PrintsTheCapabilities) {
  TempRoot root;
  root.write("/etc/board", "radios=1\n");
  root.write("/etc/radios/wlan0", "chip=mt76\nbands=5g\ncaps=ac\nvht_capab=RXLDPC SHORT-GI-80 SHORT-GI-160 VHT160 SU-BEAMFORMER\n");
  set({{"wlan0_channelbw", "160"}, {"wlan0_subf", "1"}});
  auto r = nrv::test::run_service({"vhtcaps", "main", "wlan0"}, {{"NRV_ROOT", root.path()}});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("vhtcaps: caps = [", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("[SHORT-GI-160]"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("[SU-BEAMFORMER]"), std::string::npos) << r.out;
  EXPECT_NE(nrv::test::run_service({"vhtcaps", "main"}, {{"NRV_ROOT", root.path()}}).status, 0);
}

}  // namespace

namespace {

// The older family's minimum rate: set back to 0 where the width does not
// allow it, and then not given to the driver.
TEST(LegacyRates, AnUnfitMinimumIsSetBackToZero) {
  TempRoot root;
  setenv("NRV_SYS", "record", 1);
  setenv("NRV_RECORD_COMMANDS", "1", 1);
  nrv::reset_environment_cache();
  struct Case {
    const char* bw;
    const char* xr;
    const char* min;
    const char* kept;
  } cases[] = {{"20", "0", "27", "0"},  {"20", "1", "27", "27"}, {"40", "0", "13.5", "0"}, {"10", "0", "36", "0"},
               {"10", "0", "6", "6"},   {"5", "0", "18", "0"},   {"2", "0", "6.75", "6.75"}, {"2", "0", "9", "0"},
               {"20", "0", "x1", "0"}};
  for (const Case& c : cases) {
    set({{"wlan0_channelbw", c.bw}, {"wlan0_xr", c.xr}, {"wlan0_minrate", c.min}});
    root.write("/.calls", "");
    nrv::wl::set_legacy_rates("wlan0", "wlan0");
    std::string want = std::string(c.kept) == "0" ? "" : std::string("exec iwpriv wlan0 minrate ") + c.kept + "\n";
    EXPECT_EQ(root.calls(), want) << c.bw << " " << c.min;
    if (std::string(c.min) != "x1") {
      EXPECT_STREQ(nvram_safe_get("wlan0_minrate"), c.kept) << c.bw << " " << c.min;
    }
  }
  unsetenv("NRV_RECORD_COMMANDS");
}

}  // namespace
