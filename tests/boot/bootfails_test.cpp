// The boot-failure counter as a table, the reset over two simulated boots,
// and a real init (a shell as pid 1 of its own pid namespace) that a reset
// under a root prefix never signals.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "boot/boot.h"
#include "boot/boot_fixture.h"
#include "platform/sys/root.h"
#include "store/nvram.h"

namespace {

using namespace nrv::test;

constexpr const char* kReset = "init: boot failed 5 times, do reset and reboot\n";

TEST(BootFails, Counter) {
  struct Case {
    const char* before;
    std::vector<std::string> extra;
    const char* after;
    const char* last_fail;
    std::string log;
    bool terminates_init;
  };
  const Case cases[] = {
      {"0", {}, "1", "", "init: no previous bootfails detected! (all ok)\n", false},
      {"", {}, "1", "", "init: no previous bootfails detected! (all ok)\n", false},
      {"1", {}, "2", "2", "init: boot failed 1 times, will reset after 5 attempts\n", false},
      {"3", {}, "4", "4", "init: boot failed 3 times, will reset after 5 attempts\n", false},
      {"4", {}, "6", "6", std::string("init: boot failed 4 times, will reset after 5 attempts\n") + kReset, true},
      {"5", {}, "6", "6", kReset, true},
      {"6", {}, "6", "", "init: boot still failed after reset. hopeless. do not alter count anymore\n", false},
      {"-1", {}, "-1", "", "init: boot still failed after reset. hopeless. do not alter count anymore\n", false},
      {"3", {"no_bootfails=1"}, "3", "", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("boot_fails=") + c.before);
    TempRoot root;
    setenv("NRV_SYS", "record", 1);
    nrv::reset_environment_cache();
    nvram_set("boot_fails", c.before);
    for (const auto& kv : c.extra) nvram_set(kv.substr(0, kv.find('=')), kv.substr(kv.find('=') + 1));
    start_check_bootfails();
    EXPECT_EQ(std::string(nvram_safe_get("boot_fails")), c.after);
    EXPECT_EQ(std::string(nvram_safe_get("boot_last_fail")), c.last_fail);
    EXPECT_EQ(root.log(), c.log);
    // A recorded signal brings no reboot to wait for.
    EXPECT_EQ(root.calls(), c.terminates_init ? "kill 1 15\n" : "");
  }
}

// Boot 1 resets; boot 2 (the live store gone, seeded from flash) counts and
// fills in the settings as every boot does. What the reset kept is still
// there after it, and nothing starts counting towards a second reset.
TEST(BootFails, ResetLastsThroughTheNextBoot) {
  struct Case {
    const char* open;
    const char* keepip;
    bool radios_disabled;
    const char* lan_ipaddr;
    const char* lan_netmask;
  };
  const Case cases[] = {{"0", "1", true, "10.9.8.7", "255.255.0.0"},
                        {"1", "0", false, "192.168.1.1", "255.255.255.0"},
                        {"", "", true, "192.168.1.1", "255.255.255.0"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("open=") + c.open + " keepip=" + c.keepip);
    TempRoot root;
    seed(root, {"boot_fails=5", std::string("boot_fail_open=") + c.open, std::string("boot_fail_keepip=") + c.keepip,
                "lan_ipaddr=10.9.8.7", "lan_netmask=255.255.0.0", "wan_proto=pppoe", "router_name=gw"});
    auto reboot = [&root] { std::filesystem::remove_all(root.at("/tmp/nvram")); };
    ASSERT_EQ(run_recorded(root, {"check_bootfails", "start"}).status, 0);
    EXPECT_NE(root.log().find("init: boot failed 5 times, do reset and reboot\n"), std::string::npos);
    reboot();
    ASSERT_EQ(run_recorded(root, {"check_bootfails", "start"}).status, 0);
    ASSERT_EQ(run_recorded(root, {"post_sysinit", "start"}).status, 0);
    EXPECT_NE(root.log().find("init: boot still failed after reset. hopeless. do not alter count anymore\n"),
              std::string::npos);
    EXPECT_EQ(setting(root, "boot_fails"), "6");
    EXPECT_EQ(setting(root, "boot_last_fail"), "6");
    EXPECT_EQ(setting(root, "lan_ipaddr"), c.lan_ipaddr);
    EXPECT_EQ(setting(root, "lan_netmask"), c.lan_netmask);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(setting(root, "wlan" + std::to_string(i) + "_net_mode") == "disabled", c.radios_disabled) << i;
      EXPECT_EQ(setting(root, "wl" + std::to_string(i) + "_net_mode") == "disabled", c.radios_disabled) << i;
    }
    // The rest is back to the defaults.
    EXPECT_EQ(setting(root, "wan_proto"), "dhcp");
    EXPECT_EQ(setting(root, "router_name"), "Norvane");
  }
}

TEST(BootFails, ResetClearsTheCount) {
  TempRoot root;
  nvram_set("boot_fails", "3");
  start_reset_bootfails();
  EXPECT_EQ(std::string(nvram_safe_get("boot_fails")), "0");
}

// init is a shell that traps TERM; the counter runs as its child in real
// mode under a root prefix. The init of a test or virtual router is not the
// router's: the signal is recorded, never sent.
TEST(BootFails, InitUnderARootPrefixIsNeverSignalled) {
  if (!can_use_netns()) GTEST_SKIP() << "needs root for a pid namespace";
  struct Case {
    const char* before;
    const char* calls;
    const char* after;
  };
  const Case cases[] = {{"4", "kill 1 15\n", "6"}, {"5", "kill 1 15\n", "6"}, {"3", "", "4"}};
  for (const Case& c : cases) {
    TempRoot root;
    nvram_set("boot_fails", c.before);
    const char* init =
        "trap 'echo TERM > \"$NRV_ROOT/init\"; exit 0' TERM\n"
        "\"$SVC\" check_bootfails start &\n"
        "wait\n"
        "echo 'no signal' > \"$NRV_ROOT/init\"\n";
    auto r = run_program({"unshare", "-pf", "--mount-proc", "/bin/sh", "-c", init},
                         {{"SVC", service_bin()}, {"NRV_ROOT", root.path()}});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(root.read("/init"), "no signal\n") << c.before;
    EXPECT_EQ(root.calls(), c.calls) << c.before;
    nrv::nvram_reset_for_tests();
    EXPECT_EQ(std::string(nvram_safe_get("boot_fails")), c.after) << c.before;
  }
}

}  // namespace
