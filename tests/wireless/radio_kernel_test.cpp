// The radio set-up for real in a throwaway network namespace: stand-ins on
// PATH for the radio tools log their arguments, and "iw" (and hostapd for
// the BSSes it would make) create veth interfaces where a radio would have
// made wireless ones, listed under the phy in the root's /sys, so that the
// bridging, the own addresses and the teardown run against kernel state.
#include <gtest/gtest.h>

#include "lan/lan_fixture.h"
#include "store/nvram.h"

namespace {

using lantest::addrs;
using lantest::ports_of;

const char kAth9k[] = "chip=ath9k\nhwaddr=00:11:22:33:44:50\nbands=2g\nantennas=3 3\n"
                      "channels=2412 2417 2422 2427 2432 2437 2442 2447 2452 2457 2462\n";
const char kMt76[] = "chip=mt76\nphy=1\nhwaddr=00:11:22:33:44:60\nbands=5g\nantennas=3 3\ncaps=ac\n"
                     "channels=5180 5200 5220 5240\n";

// Each stand-in logs "name args..." to $NRV_ROOT/cmds.log. Paths in the
// arguments are the router's: the stand-ins look for them under the root.
void write_radio_stand_ins(const nrv::test::TempRoot& root) {
  const std::string log = "#!/bin/sh\necho \"$(basename \"$0\") $*\" >> \"$NRV_ROOT/cmds.log\"\n";
  const std::string make = "mk() { /usr/sbin/ip link add \"$2\" type veth peer name \"$2p\" && "
                           "mkdir -p \"$NRV_ROOT/sys/class/ieee80211/$1/device/net/$2\"; }\n";
  root.write("/bin/iw", log + make +
                            "if [ \"$1 $3 $4\" = 'phy interface add' ]; then mk \"$2\" \"$5\"; fi\n"
                            "if [ \"$1 $3\" = 'dev del' ]; then /usr/sbin/ip link del \"$2\";"
                            " rm -rf \"$NRV_ROOT\"/sys/class/ieee80211/*/device/net/\"$2\"; fi\n"
                            "exit 0\n",
             0755);
  root.write("/bin/iwconfig", log, 0755);
  // hostapd makes the interfaces of the appended BSSes itself.
  root.write("/bin/hostapd", log + make +
                                 "while [ $# -gt 1 ]; do [ \"$1\" = -P ] && echo $$ > \"$NRV_ROOT$2\"; shift; done\n"
                                 "main=$(sed -n 's/^interface=//p' \"$NRV_ROOT$1\")\n"
                                 "for d in \"$NRV_ROOT\"/sys/class/ieee80211/*; do"
                                 " [ -d \"$d/device/net/$main\" ] && phy=${d##*/}; done\n"
                                 "for b in $(sed -n 's/^bss=//p' \"$NRV_ROOT$1\"); do mk \"$phy\" \"$b\"; done\n"
                                 "exit 0\n",
             0755);
  root.write("/bin/wpa_supplicant", log + "exit 0\n", 0755);
  root.write("/bin/startservice", log, 0755);
  // Modules are the board's: nothing is loaded on this machine.
  root.write("/bin/insmod", "#!/bin/sh\nexit 0\n", 0755);
  root.write("/bin/rmmod", "#!/bin/sh\nexit 0\n", 0755);
  root.write("/tmp/.keep", "");
  root.write("/var/run/.keep", "");
}

class RadioKernelTest : public NetKernelTest {
 protected:
  void SetUp() override {
    NetKernelTest::SetUp();
    if (IsSkipped()) return;
    write_radio_stand_ins(root_);
  }
  nrv::test::RunResult service(const std::vector<std::string>& args) { return lantest::service(root_, args); }
  std::string cmds() const { return root_.read("/cmds.log"); }
};

// Two radios: an access point with a bridged vif and one with its own
// address; a client with an access point vif (a repeater) on the other.
TEST_F(RadioKernelTest, TwoRadiosBridgedAddressedAndTornDown) {
  root_.write("/etc/board", "radios=2\n");
  root_.write("/etc/radios/wlan0", kAth9k);
  root_.write("/etc/radios/wlan1", kMt76);
  lantest::set({{"lan_ifname", "br0"},
                {"lan_hwaddr", "02:00:00:00:00:01"},
                {"wlan0_mode", "ap"},
                {"wlan0_ssid", "home"},
                {"wlan0_akm", "disabled"},
                {"wlan0_channel", "2437"},
                {"wlan0_vifs", "wlan0.1 wlan0.2"},
                {"wlan0.1_mode", "ap"},
                {"wlan0.1_ssid", "guest"},
                {"wlan0.1_akm", "disabled"},
                {"wlan0.2_mode", "ap"},
                {"wlan0.2_ssid", "lab"},
                {"wlan0.2_akm", "disabled"},
                {"wlan0.2_bridged", "0"},
                {"wlan0.2_ipaddr", "192.168.9.1"},
                {"wlan0.2_netmask", "255.255.255.0"},
                {"wlan1_mode", "sta"},
                {"wlan1_ssid", "upstream"},
                {"wlan1_akm", "psk2"},
                {"wlan1_ccmp", "1"},
                {"wlan1_wpa_psk", "upstream passphrase"},
                {"wlan1_vifs", "wlan1.1"},
                {"wlan1.1_mode", "ap"},
                {"wlan1.1_ssid", "repeated"},
                {"wlan1.1_akm", "disabled"}});
  const std::string expected =
      // radio 1 first: the client, its access point vif made by iw, hostapd
      // before the supplicant
      "iw reg set 00\n"
      "iw reg set US\n"
      "iw phy phy1 set antenna 3 3\n"
      "iw phy phy1 interface add wlan1 type managed\n"
      "iw phy phy1 set distance 500\n"
      "iw dev wlan1 set power_save off\n"
      "iwconfig wlan1 rts off\n"
      "iw phy phy1 interface add wlan1.1 type managed\n"
      "iw dev wlan1.1 set compr off\n"
      "iwconfig wlan1.1 rts off\n"
      "iw dev wlan1 set compr off\n"
      "iw phy phy1 set txpower fixed 1600\n"
      "hostapd -B -P /var/run/wlan1_hostapd.pid /tmp/wlan1_hostap.conf\n"
      "wpa_supplicant -P /var/run/wlan1_wpa_supplicant.pid -B -Dnl80211 -iwlan1 -H /var/run/hostapd/wlan1.1 "
      "-c /tmp/wlan1_wpa_supplicant.conf\n"
      "iw dev wlan1 set txpower fixed 1600\n"
      // radio 0: the access point and its two BSSes
      "iw phy phy0 set antenna 3 3\n"
      "iw phy phy0 interface add wlan0 type managed\n"
      "iw phy phy0 set distance 500\n"
      "iw dev wlan0 set power_save off\n"
      "iwconfig wlan0 rts off\n"
      "iw dev wlan0.1 set compr off\n"
      "iwconfig wlan0.1 rts off\n"
      "iw dev wlan0.2 set compr off\n"
      "iwconfig wlan0.2 rts off\n"
      "iw dev wlan0 set compr off\n"
      "iw phy phy0 set txpower fixed 1600\n"
      "hostapd -B -P /var/run/wlan0_hostapd.pid /tmp/wlan0_hostap.conf\n"
      "iw dev wlan0 set txpower fixed 1600\n"
      "iw reg set 00\n"
      "iw reg set US\n"
      "iw phy phy0 set txpower fixed 1600\n"
      "iw phy phy1 set txpower fixed 1600\n";
  EXPECT_IN_NETNS([&] {
    nrv::test::sh("ip link add br0 type bridge && ip link set br0 up");
    for (int run = 1; run <= 2; ++run) {
      root_.write("/cmds.log", "");
      auto r = service({"configurewifi", "start"});
      NS_CHECK_EQ(r.status, 0);
      std::string log = cmds();
      if (run == 2) {
        // The second run first removes what the first one made.
        const std::string del = "iw dev wlan0 del\niw dev wlan0.1 del\niw dev wlan0.2 del\n"
                                "iw dev wlan1 del\niw dev wlan1.1 del\n";
        NS_CHECK_EQ(log.substr(0, del.size()), del);
        log = log.substr(std::min(del.size(), log.size()));
      }
      NS_CHECK_EQ(log, expected);
      NS_CHECK_EQ(ports_of("br0"), "wlan1.1 wlan0 wlan0.1");  // in the order they were made
      NS_CHECK_EQ(addrs("wlan0.2"), "192.168.9.1/24 brd 192.168.9.255");
      NS_CHECK(lantest::up("wlan0.2"));
      NS_CHECK_EQ(addrs("wlan1"), "");
      NS_CHECK_EQ(lantest::mac("br0"), "02:00:00:00:00:01");
      NS_CHECK(root_.exists("/tmp/wlan0_configured") && root_.exists("/tmp/wlan1_configured"));
      NS_CHECK(root_.read("/tmp/wlan0_hostap.conf").find("\nbss=wlan0.2\n") != std::string::npos);
      NS_CHECK(root_.read("/tmp/wlan1_hostap.conf").find("\ninterface=wlan1.1\n") != std::string::npos);
      NS_CHECK(root_.read("/tmp/wlan1_wpa_supplicant.conf").find("ssid=\"upstream\"") != std::string::npos);
      NS_CHECK(root_.log().find("net:") == std::string::npos);
    }

    auto r = service({"deconfigurewifi", "start"});
    NS_CHECK_EQ(r.status, 0);
    NS_CHECK_EQ(ports_of("br0"), "");
    for (const char* i : {"wlan0", "wlan0.1", "wlan0.2", "wlan1", "wlan1.1"})
      NS_CHECK(nrv::test::sh(std::string("ip link show ") + i + " 2>/dev/null || true").empty());
    for (const char* f : {"/tmp/wlan0_configured", "/tmp/wlan1_configured", "/tmp/wlan0_hostap.conf",
                          "/tmp/wlan1_hostap.conf", "/tmp/wlan1_wpa_supplicant.conf"})
      NS_CHECK(!root_.exists(f));
  });
}

// A radio that does not start: hostapd refusing its file is reported, and
// the rest of the set-up goes on.
TEST_F(RadioKernelTest, AFailedDaemonStartIsLogged) {
  root_.write("/etc/board", "radios=1\n");
  root_.write("/etc/radios/wlan0", kAth9k);
  root_.write("/bin/hostapd", "#!/bin/sh\necho \"hostapd $*\" >> \"$NRV_ROOT/cmds.log\"\nexit 1\n", 0755);
  lantest::set({{"lan_ifname", "br0"},
                {"wlan0_mode", "ap"},
                {"wlan0_ssid", "home"},
                {"wlan0_akm", "disabled"},
                {"wlan0_channel", "2437"}});
  EXPECT_IN_NETNS([&] {
    nrv::test::sh("ip link add br0 type bridge && ip link set br0 up");
    auto r = service({"configurewifi", "start"});
    NS_CHECK_EQ(r.status, 0);
    NS_CHECK(root_.log().find("hostapd: failed to start on wlan0 (exit 1)") != std::string::npos);
    NS_CHECK_EQ(ports_of("br0"), "wlan0");
    NS_CHECK(root_.exists("/tmp/wlan0_configured"));
  });
}

// The LAN bring-up takes the radios down before it builds the bridge and
// sets them up after: the access point joins br0 beside the wired port, and
// a second start leaves the same ports.
TEST_F(RadioKernelTest, LanStartBringsTheRadiosIntoTheBridge) {
  lantest::write_stand_ins(root_);
  write_radio_stand_ins(root_);
  root_.write("/etc/board", "radios=1\n");
  root_.write("/etc/radios/wlan0", kAth9k);
  lantest::set({{"lan_ipaddr", "192.168.77.1"}, {"lan_netmask", "255.255.255.0"}, {"wlan0_mode", "ap"},
                {"wlan0_ssid", "home"}, {"wlan0_akm", "disabled"}, {"wlan0_channel", "2437"}});
  EXPECT_IN_NETNS([&] {
    nrv::test::sh("ip link add ixp0 type veth peer name ixp0p && ip link add ixp1 type veth peer name ixp1p");
    for (int run = 1; run <= 2; ++run) {
      auto r = service({"lan", "start"});
      NS_CHECK_EQ(r.status, 0);
      NS_CHECK_EQ(ports_of("br0"), "ixp0 wlan0");
      NS_CHECK(root_.exists("/tmp/wlan0_configured"));
      NS_CHECK(cmds().find("hostapd -B -P /var/run/wlan0_hostapd.pid /tmp/wlan0_hostap.conf\n") != std::string::npos);
    }
    NS_CHECK(cmds().find("iw dev wlan0 del\n") != std::string::npos);
    std::string mac = lantest::mac("wlan0");
    for (auto& ch : mac) ch = static_cast<char>(toupper(ch));
    NS_CHECK(!mac.empty());
    NS_CHECK_EQ(std::string(nvram_safe_get("wl0_hwaddr")), mac);
  });
}

// Without radios the set-up does nothing at all.
TEST_F(RadioKernelTest, NoRadiosNothingDone) {
  lantest::set({{"wlan0_mode", "ap"}});
  EXPECT_IN_NETNS([&] {
    auto r = service({"configurewifi", "start"});
    NS_CHECK_EQ(r.status, 0);
    NS_CHECK_EQ(cmds(), "");
    NS_CHECK(!root_.exists("/tmp/wlan0_configured"));
  });
}

}  // namespace
