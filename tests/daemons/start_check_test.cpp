// The dispatcher's start check with real members and the real binary: a
// member whose process is gone starts again although its keys are
// unchanged, and a restart of a member without a native restart runs its
// (empty) stop, then its start.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>

#include "platform/sys/proc.h"
#include "store/nvram.h"
#include "support/testenv.h"

namespace {

using nrv::test::run_service;
using nrv::test::TempRoot;

size_t count(const std::string& s, const std::string& what) {
  size_t n = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

TEST(StartCheck, NotifierStartsAgainOnceItsProcessIsGone) {
  TempRoot root;
  const std::string r = root.path();
  // A stand-in notifier that stays up until SIGTERM and counts its starts.
  root.write("/bin/notifier",
             "#!/bin/sh\nexec </dev/null >/dev/null 2>&1\necho run >> " + r + "/notifier.runs\n"
             "trap 'exit 0' TERM\nwhile :; do sleep 0.05; done\n",
             0755);
  const std::map<std::string, std::string> env{{"PATH", r + "/bin:" + std::string(getenv("PATH"))}};
  nvram_set("warn_enabled", "1");
  auto runs = [&] {
    for (int i = 0; i < 100; ++i) {
      usleep(20000);
      if (pidof("notifier") > 0) break;
    }
    return count(root.read("/notifier.runs"), "run");
  };
  EXPECT_EQ(run_service({"notifier", "start"}, env).status, 0);
  EXPECT_EQ(runs(), 1u);
  // Unchanged keys, process running: nothing.
  EXPECT_EQ(run_service({"notifier", "start"}, env).status, 0);
  usleep(200000);
  EXPECT_EQ(runs(), 1u);
  // The stop keeps the key states, yet the start runs: the process is gone.
  EXPECT_EQ(run_service({"notifier", "stop"}, env).status, 0);
  EXPECT_EQ(pidof("notifier"), -1);
  EXPECT_EQ(run_service({"notifier", "start"}, env).status, 0);
  EXPECT_EQ(runs(), 2u);
  run_service({"notifier", "stop"}, env);
  EXPECT_EQ(pidof("notifier"), -1);
  EXPECT_NE(root.log().find("notifier: conntrack notifier successfully stopped"), std::string::npos);
}

TEST(StartCheck, HwmonRestartRunsTheEmptyStopThenTheStart) {
  TempRoot root;
  nvram_set("hwmon_temp_max", "70");
  nvram_set("hwmon_temp_hyst", "65");
  auto r = run_service({"hwmon", "restart"}, {{"NRV_SYS", "record"}, {"NRV_DEBUG", "1"}});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(root.log().substr(root.log().find("hwmon: ")), "hwmon: successfully started\n");
  EXPECT_EQ(count(root.calls(), "_max 7000\n"), 2u) << root.calls();
  EXPECT_EQ(count(root.calls(), "_max_hyst 6500\n"), 2u) << root.calls();
}

}  // namespace
