// The boot-failure counter as a table, and the reset that signals a real
// init: a shell as pid 1 of its own pid namespace that traps TERM.
#include <gtest/gtest.h>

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
    EXPECT_EQ(root.calls(), c.terminates_init ? "kill 1 15\nsleep 20\n" : "");
  }
}

TEST(BootFails, ResetKeepsLanAddressAndOpensRadiosOnRequest) {
  struct Case {
    const char* open;
    const char* keepip;
    bool radios_disabled;
    bool lan_kept;
  };
  const Case cases[] = {{"0", "1", true, true}, {"1", "0", false, false}, {"", "", true, false}};
  for (const Case& c : cases) {
    TempRoot root;
    setenv("NRV_SYS", "record", 1);
    nrv::reset_environment_cache();
    nvram_set("boot_fails", "5");
    nvram_set("boot_fail_open", c.open);
    nvram_set("boot_fail_keepip", c.keepip);
    nvram_set("lan_ipaddr", "10.1.2.3");
    nvram_set("lan_netmask", "255.255.0.0");
    nvram_set("lan_gateway", "10.1.0.254");
    nvram_set("wan_proto", "pppoe");
    start_check_bootfails();
    EXPECT_FALSE(nvram_get("wan_proto")) << "the store is cleared";
    EXPECT_FALSE(nvram_get("boot_fail_open"));
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(nvram_nmatch("disabled", "wlan%d_net_mode", i), c.radios_disabled) << i;
      EXPECT_EQ(nvram_nmatch("disabled", "wl%d_net_mode", i), c.radios_disabled) << i;
    }
    EXPECT_EQ(std::string(nvram_safe_get("lan_ipaddr")), c.lan_kept ? "10.1.2.3" : "");
    EXPECT_EQ(std::string(nvram_safe_get("lan_netmask")), c.lan_kept ? "255.255.0.0" : "");
    EXPECT_EQ(std::string(nvram_safe_get("lan_gateway")), c.lan_kept ? "10.1.0.254" : "");
    // Committed before init is told to reboot.
    EXPECT_NE(root.read("/nvram/nvram.bin").find("boot_fails"), std::string::npos);
  }
}

TEST(BootFails, ResetClearsTheCount) {
  TempRoot root;
  nvram_set("boot_fails", "3");
  start_reset_bootfails();
  EXPECT_EQ(std::string(nvram_safe_get("boot_fails")), "0");
}

// init is a shell that traps TERM; the counter runs as its child in real mode.
TEST(BootFails, RealInitGetsTerm) {
  if (!can_use_netns()) GTEST_SKIP() << "needs root for a pid namespace";
  struct Case {
    const char* before;
    const char* init_saw;
    const char* after;
  };
  const Case cases[] = {{"4", "TERM\n", "6"}, {"5", "TERM\n", "6"}, {"3", "no signal\n", "4"}};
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
    EXPECT_EQ(root.read("/init"), c.init_saw) << c.before;
    nrv::nvram_reset_for_tests();
    EXPECT_EQ(std::string(nvram_safe_get("boot_fails")), c.after) << c.before;
  }
}

}  // namespace
