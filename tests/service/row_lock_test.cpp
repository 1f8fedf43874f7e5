// Starts, stops and restarts of one row run one at a time; other rows run
// beside them; a wait that expires is logged; a row that starts itself
// again through a detached child does not wait for itself. And the real
// thing: twenty concurrent starts of a daemon and of a row that adds
// firewall rules, then one stop of each.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/sys/exec.h"
#include "platform/sys/proc.h"
#include "service/dispatcher.h"
#include "store/nvram.h"
#include "support/netns.h"
#include "support/testenv.h"

namespace {

using nrv::test::run_program;
using nrv::test::service_bin;
using nrv::test::TempRoot;

std::string g_root;

bool exists(const std::string& rel) { return std::filesystem::exists(g_root + rel); }
void touch(const std::string& rel) { std::ofstream(g_root + rel) << "x"; }

int start_held() {
  touch("/held.ran");
  return 0;
}
int start_selfie();

// clang-format off
const ServiceEntry kRows[] = {
    // name     start         deps     proc     stop     main     restart
    {"held",    start_held,   nullptr, nullptr, nullptr, nullptr, nullptr},
    {"selfie",  start_selfie, nullptr, nullptr, nullptr, nullptr, nullptr},
};
// clang-format on

int dispatch_start(const char* name) {
  std::vector<std::string> words{"service", name, "start"};
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  return nrv::dispatch(kRows, static_cast<int>(words.size()), argv.data());
}

// The first run starts the row again in a detached child and then goes on a
// while; the child's run must follow once this one ends.
int start_selfie() {
  if (exists("/selfie.first")) {
    touch("/selfie.second");
    return 0;
  }
  touch("/selfie.first");
  nrv::start_detached([](void*) { return dispatch_start("selfie"); }, nullptr);
  usleep(200000);
  return 0;
}

bool wait_for(const std::string& rel, int ms) {
  for (int i = 0; i < ms / 20 && !exists(rel); ++i) usleep(20000);
  return exists(rel);
}

TEST(RowLock, ExpiredWaitIsLoggedAndTheRunGoesOn) {
  TempRoot root;
  g_root = root.path();
  std::filesystem::create_directories(root.at("/var/lock/service"));
  ASSERT_EQ(run_program({"/bin/sh", "-c", "flock " + root.at("/var/lock/service/held") +
                                              " sleep 3 >/dev/null 2>&1 & sleep 0.2"})
                .status,
            0);
  const int saved = nrv::row_lock_wait_ms;
  nrv::row_lock_wait_ms = 1000;
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(dispatch_start("held"), 0);
  nrv::row_lock_wait_ms = saved;
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(900));
  EXPECT_TRUE(exists("/held.ran"));
  EXPECT_NE(root.log().find("service: held: an earlier start or stop still runs after 1 s, going on\n"),
            std::string::npos)
      << root.log();
}

TEST(RowLock, RowStartingItselfThroughADetachedChildDoesNotWaitForItself) {
  TempRoot root;
  g_root = root.path();
  EXPECT_EQ(dispatch_start("selfie"), 0);
  EXPECT_TRUE(wait_for("/selfie.second", 3000)) << "the detached run waited for its own parent's lock";
  EXPECT_EQ(root.log(), "");
}

// Each run of a row's user script notes when another run is inside it.
constexpr const char* kInside =
    "if [ -e \"$NRV_ROOT/inside\" ]; then echo overlap >> \"$NRV_ROOT/overlap\"; fi\n"
    ": > \"$NRV_ROOT/inside\"; sleep 0.2; rm -f \"$NRV_ROOT/inside\"; echo x >> \"$NRV_ROOT/count\"\n";

// Each of two rows waits (up to 3 s) for the other to have begun.
std::string meets(const char* mine, const char* other) {
  return std::string(": > \"$NRV_ROOT/") + mine + "\"; i=0; while [ ! -e \"$NRV_ROOT/" + other +
         "\" ] && [ $i -lt 30 ]; do sleep 0.1; i=$((i+1)); done; [ -e \"$NRV_ROOT/" + other +
         "\" ] && echo met >> \"$NRV_ROOT/met\"; true\n";
}

TEST(RowLock, SameRowOneAtATimeOtherRowsAlongside) {
  {
    TempRoot root;
    nvram_set("rc_startup", kInside);
    auto r = run_program({"/bin/sh", "-c",
                          "for i in 1 2 3 4 5 6; do \"$SVC\" run_rc_startup start >/dev/null 2>&1 & done; wait"},
                         {{"SVC", service_bin()}});
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(root.read("/count"), "x\nx\nx\nx\nx\nx\n");
    EXPECT_EQ(root.read("/overlap"), "") << "two runs of the row at once";
  }
  {
    TempRoot root;
    nvram_set("rc_startup", meets("a", "b"));
    nvram_set("rc_usb", meets("b", "a"));
    auto r = run_program(
        {"/bin/sh", "-c", "\"$SVC\" run_rc_startup start & \"$SVC\" run_rc_usb start & wait"}, {{"SVC", service_bin()}});
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(root.read("/met"), "met\nmet\n") << "two rows kept from running at once";
  }
}

// Twenty concurrent starts of snmp (a stand-in snmpd that stays up and
// takes SIGHUP as a reload) and of privoxy (whose transparent mode adds two
// NAT rules; its stand-in stays up, and each start stops the running one
// first), in a namespace with real iptables: one snmpd, one privoxy and two
// rules; then one stop each leaves no daemon and no rule.
TEST(RowLock, TwentyConcurrentStartsThenOneStop) {
  if (!nrv::test::can_use_netns()) GTEST_SKIP() << "needs root and network namespaces";
  TempRoot root;
  root.write("/bin/snmpd", "#!/bin/sh\nexec >/dev/null 2>&1\ntrap '' HUP\nwhile :; do sleep 0.1; done\n", 0755);
  root.write("/bin/privoxy", "#!/bin/sh\nexec >/dev/null 2>&1\nwhile :; do sleep 0.1; done\n", 0755);
  root.write("/tmp/.keep", "");
  for (auto [k, v] : {std::pair{"snmpd_enable", "1"}, {"snmpd_rocommunity", "public"}, {"privoxy_enable", "1"},
                      {"privoxy_transp_enable", "1"}, {"lan_ipaddr", "192.168.1.1"}, {"http_lanport", "80"}})
    nvram_set(k, v);
  const std::map<std::string, std::string> env = {
      {"SVC", service_bin()}, {"PATH", root.at("/bin") + ":" + std::string(getenv("PATH"))}};
  EXPECT_IN_NETNS([&] {
    using nrv::test::sh;
    auto rules = [] { return sh("iptables -t nat -S PREROUTING | grep -c -e ':8118' -e '--dport 80 -j ACCEPT' || true"); };
    auto r = run_program({"/bin/sh", "-c",
                          "for i in $(seq 20); do \"$SVC\" snmp start >/dev/null 2>&1 &"
                          " \"$SVC\" privoxy start >/dev/null 2>&1 & done; wait"},
                         env);
    NS_CHECK_EQ(r.status, 0);
    NS_CHECK_EQ(pids_of("snmpd").size(), 1u);
    NS_CHECK_EQ(rules(), "2\n");
    NS_CHECK_EQ(pids_of("privoxy").size(), 1u);
    NS_CHECK_EQ(run_program({service_bin(), "privoxy", "stop"}, env).status, 0);
    NS_CHECK_EQ(rules(), "0\n");
    NS_CHECK_EQ(pids_of("privoxy").size(), 0u);
    NS_CHECK_EQ(run_program({service_bin(), "snmp", "stop"}, env).status, 0);
    NS_CHECK_EQ(pids_of("snmpd").size(), 0u);
  });
  EXPECT_EQ(root.log().find("still runs after"), std::string::npos) << root.log();
}

}  // namespace
