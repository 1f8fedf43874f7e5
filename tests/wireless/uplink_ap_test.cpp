// hostapdwan and wlconf in record mode: the access point of the radio that
// is the uplink station started alone, on boards with and without one; the
// radios configured by wlconf as by configurewifi.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "store/nvram.h"
#include "support/netns.h"
#include "support/testenv.h"
#include "wireless/radio_fixture.h"

namespace {

using nrv::test::run_service;
using nrv::test::TempRoot;

struct UplinkApCase {
  const char* name;
  const char* board;
  const char* chip;  // of /etc/radios/wlan0 and wlan1
  std::vector<std::pair<const char*, const char*>> keys;
  std::vector<const char*> files;  // under /tmp
  const char* calls;
  const char* err;
  bool hostapd_fails = false;  // a stand-in hostapd that exits 1 runs
};

const std::vector<std::pair<const char*, const char*>> kRepeater{
    {"wan_proto", "dhcp"}, {"wlan0_mode", "sta"}, {"wlan0_vifs", "wlan0.1 wlan0.2 wlan0.3"},
    {"wlan0.1_mode", "ap"}, {"wlan0.2_mode", "ap"}, {"wlan0.2_bridged", "0"},
    {"wlan0.2_ipaddr", "192.168.7.1"}, {"wlan0.2_netmask", "255.255.255.0"},
    {"wlan0.3_mode", "disabled"}, {"wlan0.3_bridged", "0"}};

std::string hostapd(const std::string& ifname) {
  return "exec hostapd -B -P /var/run/" + ifname + "_hostapd.pid /tmp/" + ifname + "_hostap.conf\n";
}

// The unbridged access point gets its own address back.
const std::string kOwnAddress =
    "ip link set dev wlan0.2 up\nip -4 addr flush dev wlan0.2 label wlan0.2\n"
    "ip addr add 192.168.7.1/24 broadcast 192.168.7.255 dev wlan0.2\n";
const std::string kRadioFile = hostapd("wlan0") + kOwnAddress;
const std::string kVifFiles = hostapd("wlan0.1") + hostapd("wlan0.2") + kOwnAddress;

TEST(HostapdWan, StartsTheUplinkRadiosAccessPointAlone) {
  const std::vector<std::pair<const char*, const char*>> second{
      {"wan_proto", "dhcp"}, {"wlan0_mode", "ap"}, {"wlan1_mode", "sta"}, {"wlan1_vifs", "wlan1.1"},
      {"wlan1.1_mode", "ap"}};
  std::vector<std::pair<const char*, const char*>> disabled = kRepeater;
  disabled.push_back({"wlan0_net_mode", "disabled"});
  std::vector<std::pair<const char*, const char*>> no_uplink = kRepeater;
  no_uplink.push_back({"wan_proto", "disabled"});
  const std::string second_file = hostapd("wlan1");
  const std::vector<const char*> vif_files{"/tmp/wlan0.1_hostap.conf", "/tmp/wlan0.2_hostap.conf"};
  const UplinkApCase cases[] = {
      {"repeater", "radios=1\n", "ath9k", kRepeater, {"/tmp/wlan0_hostap.conf"}, kRadioFile.c_str(), ""},
      {"older_family_file_per_interface", "radios=1\n", "legacy", kRepeater, vif_files, kVifFiles.c_str(), ""},
      // The other radio's access point is left alone.
      {"second_radio", "radios=2\n", "ath9k", second, {"/tmp/wlan0_hostap.conf", "/tmp/wlan1_hostap.conf"},
       second_file.c_str(), ""},
      // A hostapd that does not start: no address; the older family's
      // interface goes down rather than beacon open.
      {"hostapd_fails", "radios=1\n", "ath9k", kRepeater, {"/tmp/wlan0_hostap.conf"}, "", "", true},
      {"hostapd_fails_older_family", "radios=1\n", "legacy", kRepeater, vif_files,
       "ip link set dev wlan0.1 down\nip link set dev wlan0.2 down\n", "", true},
      {"no_station_radio", "radios=2\n", "ath9k", {{"wlan0_mode", "ap"}, {"wlan1_mode", "ap"}},
       {"/tmp/wlan0_hostap.conf"}, "", "hostapdwan: no radio serves as the uplink\n"},
      {"no_radios", "name=Wired board\n", nullptr, kRepeater, {}, "", "hostapdwan: no radio serves as the uplink\n"},
      {"uplink_disabled", "radios=1\n", "ath9k", no_uplink, {"/tmp/wlan0_hostap.conf"}, "",
       "hostapdwan: no radio serves as the uplink\n"},
      {"radio_disabled", "radios=1\n", "ath9k", disabled, {"/tmp/wlan0_hostap.conf"}, "",
       "hostapdwan: wlan0 is disabled\n"},
      {"no_access_point", "radios=1\n", "ath9k", kRepeater, {}, "", "hostapdwan: wlan0 has no access point set up\n"},
      {"no_access_point_older_family", "radios=1\n", "legacy", kRepeater, {"/tmp/wlan0.3_hostap.conf"}, "",
       "hostapdwan: wlan0 has no access point set up\n"},
  };
  for (const UplinkApCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempRoot root;
    root.write("/etc/board", c.board);
    if (c.chip)
      for (const char* radio : {"wlan0", "wlan1"})
        root.write(std::string("/etc/radios/") + radio, std::string("chip=") + c.chip + "\n");
    for (auto [k, v] : c.keys) nvram_set(k, v);
    for (const char* f : c.files) root.write(f, "interface=x\n");
    std::map<std::string, std::string> env{{"NRV_ROOT", root.path()}, {"NRV_SYS", "record"}};
    if (c.hostapd_fails) {
      root.write("/stand-in/hostapd", "#!/bin/sh\nexit 1\n", 0755);
      env["PATH"] = root.at("/stand-in") + ":/usr/bin:/bin";
    } else {
      env["NRV_RECORD_COMMANDS"] = "1";
    }
    auto r = run_service({"hostapdwan", "start"}, env);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(root.calls(), c.calls);
    EXPECT_EQ(r.err, c.err);
  }
}

const std::map<std::string, std::string> record_env(const TempRoot& root) {
  return {{"NRV_ROOT", root.path()}, {"NRV_SYS", "record"}, {"NRV_RECORD_COMMANDS", "1"}};
}

radiotest::RadioCase repeater_case() {
  return radiotest::read_case(std::string(NRV_SOURCE_DIR) + "/tests/wireless/radio_golden/repeater.txt");
}

// After the radio set-up of a repeater whose station is the uplink, the
// access point comes up again on the very file the set-up wrote.
TEST(HostapdWan, AfterTheRadioSetUp) {
  if (!nrv::test::can_use_netns()) GTEST_SKIP() << "needs root and network namespaces";
  TempRoot root;
  radiotest::lay_out(root, repeater_case());
  nvram_set("wlan0_mode", "sta");
  nvram_set("wan_proto", "dhcp");
  EXPECT_IN_NETNS([&] {
    NS_CHECK_EQ(run_service({"configurewifi", "start"}, record_env(root)).status, 0);
    root.write("/.calls", "");
    NS_CHECK_EQ(run_service({"hostapdwan", "start"}, record_env(root)).status, 0);
  });
  EXPECT_TRUE(root.exists("/tmp/wlan0_hostap.conf"));
  EXPECT_EQ(radiotest::without_root(root.calls(), root.path()),
            "exec hostapd -B -P /var/run/wlan0_hostapd.pid /tmp/wlan0_hostap.conf\n");
}

// wlconf start is the radio set-up: the same calls as configurewifi, on a
// board with a radio (the whole golden sequence) and on one without.
TEST(Wlconf, ConfiguresTheRadios) {
  if (!nrv::test::can_use_netns()) GTEST_SKIP() << "needs root and network namespaces";
  radiotest::RadioCase with_radio = repeater_case();
  radiotest::RadioCase without = with_radio;
  without.board = "name=Wired board\n";
  without.radios.clear();
  for (const radiotest::RadioCase* c : {&with_radio, &without}) {
    SCOPED_TRACE(c->board);
    std::string calls[2];
    const char* rows[2] = {"wlconf", "configurewifi"};
    for (int i = 0; i < 2; ++i) {
      TempRoot root;
      radiotest::lay_out(root, *c);
      EXPECT_IN_NETNS([&] { NS_CHECK_EQ(run_service({rows[i], "start"}, record_env(root)).status, 0); });
      calls[i] = radiotest::without_root(root.calls(), root.path());
    }
    EXPECT_EQ(calls[0], calls[1]);
    if (c == &with_radio) {
      EXPECT_EQ(calls[0], c->calls);
    }
  }
}

}  // namespace
