// What the portal members do beyond their files: the operator's per-router
// key is random and kept, a portal file that cannot be written is named on
// the error output, and disabling a running portal stops it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <string>

#include "platform/sys/proc.h"
#include "store/nvram.h"
#include "support/testenv.h"

namespace {

using nrv::test::run_service;
using nrv::test::TempRoot;

// Environment for a start that only records: the commands it would run land in root.calls() as
// "exec ..." lines, which the tests search.
std::map<std::string, std::string> record_env(const TempRoot& root) {
  return {{"NRV_ROOT", root.path()}, {"NRV_LOG", root.at("/.log")}, {"NRV_SYS", "record"}, {"NRV_RECORD_COMMANDS", "1"}};
}

void operator_settings() {
  // Only the first entry spells out std::pair; the list's element type is deduced from it, and the
  // other braces convert to it.
  for (auto [k, v] : {std::pair{"hotss_enable", "1"}, {"hotss_interface", "br0"}, {"hotss_net", "192.168.182.0/24"},
                      {"hotss_operatorid", "op42"}, {"hotss_locationid", "7"}, {"hotss_uamhost", "portal.hotspot.example"},
                      {"hotss_radius1", "radius1.hotspot.example"}, {"hotss_radiussecret", "s1"},
                      {"hotss_uamsecret", "s2"}, {"wan_proto", "dhcp"}, {"wan_ifname", "eth1"}})
    nvram_set(k, v);
}

TEST(Portals, OperatorKeyIsRandomAndKept) {
  std::string keys[2];
  // Each pass has a root of its own, so the two keys come from separate first starts and can be
  // compared after the loop.
  for (std::string& key : keys) {
    TempRoot root;
    root.write("/tmp/.keep", "");
    operator_settings();
    ASSERT_EQ(run_service({"chilli", "start"}, record_env(root)).status, 0);
    key = nvram_safe_get("hotss_remotekey");
    EXPECT_EQ(key.size(), 32u);
    // The set holds 64 characters: two marks, ten digits and 52 letters.
    EXPECT_EQ(key.find_first_not_of("./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"), std::string::npos)
        << key;
    // A second start keeps it, and reports the installation only once.
    ASSERT_EQ(run_service({"chilli", "start"}, record_env(root)).status, 0);
    EXPECT_EQ(nvram_safe_get("hotss_remotekey"), key);
    const std::string calls = root.calls();
    // First and last match at the same position means that no second wget was recorded over both
    // starts.
    EXPECT_EQ(calls.find("exec wget"), calls.rfind("exec wget")) << calls;
  }
  EXPECT_NE(keys[0], keys[1]);
}

TEST(Portals, SplashFileThatCannotBeWrittenIsNamed) {
  TempRoot root;
  // Opening a directory for writing fails even for root, whom permission bits would not stop.
  root.write("/tmp/nodogsplash.conf/.keep", "");  // a directory where the file goes
  nvram_set("ND_enable", "1");
  nvram_set("lan_ifname", "br0");
  auto r = run_service({"splashd", "start"}, record_env(root));
  EXPECT_NE(r.err.find("/tmp/nodogsplash.conf"), std::string::npos) << r.err;
  EXPECT_EQ(root.calls().find("exec nodogsplash"), std::string::npos) << root.calls();
}

TEST(Portals, DisablingARunningPortalStopsIt) {
  TempRoot root;
  root.write("/bin/chilli", "#!/bin/sh\nexec >/dev/null 2>&1\ntrap '' HUP\ntrap 'exit 0' TERM\nwhile :; do sleep 0.1; done\n", 0755);
  root.write("/bin/insmod", "#!/bin/sh\nexit 0\n", 0755);
  root.write("/tmp/.keep", "");
  for (auto [k, v] : {std::pair{"chilli_enable", "1"}, {"chilli_interface", "wlan0"}, {"chilli_net", "192.168.182.0/24"},
                      {"chilli_radius", "10.0.0.2"}, {"chilli_pass", "secret"}, {"chilli_url", "https://p.example.org/"},
                      {"wan_proto", "dhcp"}, {"wan_ifname", "eth1"}})
    nvram_set(k, v);
  const std::map<std::string, std::string> env = {{"PATH", root.at("/bin") + ":" + std::string(getenv("PATH"))}};
  ASSERT_EQ(run_service({"chilli", "start"}, env).status, 0);
  EXPECT_GT(pidof("chilli"), 0);
  // A restart is a reload: the same daemon runs on.
  const int pid = pidof("chilli");
  ASSERT_EQ(run_service({"chilli", "restart"}, env).status, 0);
  EXPECT_EQ(pidof("chilli"), pid);
  nvram_set("chilli_enable", "0");
  ASSERT_EQ(run_service({"chilli", "restart"}, env).status, 0);
  // The restart with the setting at 0 must end the process that the previous restart left running;
  // pidof gives -1 when none is found.
  EXPECT_EQ(pidof("chilli"), -1);
  EXPECT_FALSE(root.exists("/tmp/chilli/chilli.conf"));
}

}  // namespace
