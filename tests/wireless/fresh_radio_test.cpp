// A router with a radio booted from the built-in defaults alone (record
// mode, in a namespace of its own): its access point is never open. With
// the passphrase printed on the board it runs WPA2 with that passphrase;
// without one it stays down, with a log line.
#include <gtest/gtest.h>

#include "support/netns.h"
#include "support/testenv.h"

namespace {

using nrv::test::TempRoot;

const char kRadio[] = "chip=ath9k\nhwaddr=00:11:22:33:44:50\nbands=2g\nchannels=2412 2437 2462\n";

std::string boot(const TempRoot& root) {
  const std::map<std::string, std::string> env{
      {"NRV_ROOT", root.path()}, {"NRV_SYS", "record"}, {"NRV_RECORD_COMMANDS", "1"}};
  nrv::test::run_service({"post_sysinit", "start"}, env);
  nrv::test::run_service({"init_start", "start"}, env);
  return root.read("/tmp/wlan0_hostap.conf");
}

bool has_line(const std::string& text, const std::string& line) {
  return text.find("\n" + line + "\n") != std::string::npos;
}

TEST(FreshRadio, NoOpenAccessPointFromTheDefaults) {
  if (!nrv::test::can_use_netns()) GTEST_SKIP() << "needs root and network namespaces";
  TempRoot root;
  root.write("/etc/board", "radios=1\n");
  root.write("/etc/radios/wlan0", kRadio);
  std::string conf;
  EXPECT_IN_NETNS([&] { conf = boot(root); });
  conf = root.read("/tmp/wlan0_hostap.conf");
  EXPECT_TRUE(has_line(conf, "start_disabled=1")) << conf;
  EXPECT_FALSE(has_line(conf, "ssid=norvane")) << conf;
  EXPECT_NE(root.log().find("wlan0_wpa_psk is not 8 to 63 printable characters or 64 hex digits: the access point "
                            "wlan0 stays down"),
            std::string::npos)
      << root.log();
  EXPECT_EQ(root.calls().find("exec hostapd"), std::string::npos) << "no BSS to run";
}

// A radio of the older family beacons once its interface is up: without a
// passphrase it ends the boot down, and no hostapd runs.
TEST(FreshRadio, AnOlderRadioWithoutAPassphraseEndsDown) {
  if (!nrv::test::can_use_netns()) GTEST_SKIP() << "needs root and network namespaces";
  TempRoot root;
  root.write("/etc/board", "radios=1\n");
  root.write("/etc/radios/wlan0", "chip=legacy\nhwaddr=00:11:22:33:44:70\n");
  EXPECT_IN_NETNS([&] { boot(root); });
  std::string calls = root.calls();
  size_t up = calls.rfind("ip link set dev wlan0 up"), down = calls.rfind("ip link set dev wlan0 down");
  ASSERT_NE(down, std::string::npos) << calls;
  EXPECT_TRUE(up == std::string::npos || up < down) << calls;
  EXPECT_EQ(calls.find("exec hostapd"), std::string::npos) << calls;
  EXPECT_EQ(calls.find("exec iwconfig wlan0 key off"), std::string::npos) << calls;
}

TEST(FreshRadio, TheBoardsPassphraseGivesWpa2) {
  if (!nrv::test::can_use_netns()) GTEST_SKIP() << "needs root and network namespaces";
  TempRoot root;
  root.write("/etc/board", "radios=1\nwifi_pass.0=printed on the label\n");
  root.write("/etc/radios/wlan0", kRadio);
  EXPECT_IN_NETNS([&] { boot(root); });
  std::string conf = root.read("/tmp/wlan0_hostap.conf");
  for (const char* line : {"ssid=norvane", "wpa=2", "wpa_passphrase=printed on the label", "wpa_key_mgmt=WPA-PSK ",
                           "wpa_pairwise=CCMP"})
    EXPECT_TRUE(has_line(conf, line)) << line << "\n" << conf;
  EXPECT_FALSE(has_line(conf, "start_disabled=1")) << conf;
  EXPECT_NE(root.calls().find("exec hostapd -B -P /var/run/wlan0_hostapd.pid /tmp/wlan0_hostap.conf"),
            std::string::npos);
}

}  // namespace
