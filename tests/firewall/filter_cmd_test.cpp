// `filter add|del N` and `filtersync` through the real binary: bad input,
// the record of "/tmp/.rule", the jump moved under the firewall lock (also
// with real iptables and many at once), and `filtersync` against a
// controlled clock.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "firewall/firewall.h"
#include "store/nvram.h"
#include "support/netns.h"
#include "support/testenv.h"

namespace {

using nrv::test::run_service;
using nrv::test::TempRoot;

// Environment for a child run against this root. With "NRV_SYS" set to "record", the commands show
// up in root.calls() as text to compare, such as "exec iptables -D lan2wan -j grp_3". An empty
// `now` leaves "NRV_NOW" unset, so a test whose result depends on the time has to pass one.
std::map<std::string, std::string> record_env(const TempRoot& root, const std::string& now = "") {
  std::map<std::string, std::string> env{{"NRV_ROOT", root.path()}, {"NRV_LOG", root.at("/.log")},
                                         {"NRV_SYS", "record"}, {"NRV_RECORD_COMMANDS", "1"}};
  if (!now.empty()) env["NRV_NOW"] = now;
  return env;
}

// The search resumes one character after each hit, so overlapping matches count too: "aa" occurs
// twice in "aaa". It matches plain text, so "-j grp_3" would also be found within "-j grp_30".
size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Twenty fields, each closed by a comma, the last one included. Rule N sits in field N, counted
// from 1, and the tests compare the whole string, so a lost trailing comma fails them.
const char* kNoneOn = "0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,";

TEST(FilterCommand, BadInput) {
  TempRoot root;
  root.write("/tmp/.rule", kNoneOn);
  auto r = run_service({}, record_env(root), "filter");
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err, "usage: filter [add|del] number\n");
  // 21 is the first number past the twenty fields. It is refused with a message and status 255,
  // unlike the inputs in the loop below, which end with status 0.
  r = run_service({"add", "21"}, record_env(root), "filter");
  EXPECT_EQ(r.status, 255);
  EXPECT_NE(r.err.find("no rule 21"), std::string::npos) << r.err;
  for (std::vector<std::string> args : {std::vector<std::string>{"add", "0"}, {"add", "-3"}, {"add", "x"},
                                        {"toggle", "3"}}) {
    r = run_service(args, record_env(root), "filter");
    EXPECT_EQ(r.status, 0) << args[0] << " " << args[1];
  }
  // The call record gathers over all the runs in this root, so one look at the end covers every
  // bad input above.
  EXPECT_EQ(root.calls().find("iptables"), std::string::npos) << root.calls();
  EXPECT_EQ(root.read("/tmp/.rule"), kNoneOn);
}

TEST(FilterCommand, MovesTheJumpAndRecordsIt) {
  TempRoot root;
  // Before the firewall was built: the lock, nothing else.
  auto r = run_service({"add", "3"}, record_env(root), "filter");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(root.calls(), "");
  EXPECT_EQ(root.read("/tmp/.fw_lock"), "L");

  root.write("/tmp/.rule", kNoneOn);
  r = run_service({"add", "3"}, record_env(root), "filter");
  EXPECT_EQ(r.status, 0) << r.err;
  // The delete comes before the insert, so a jump that is already there is replaced and not
  // doubled.
  EXPECT_EQ(root.calls(), "exec iptables -D lan2wan -j grp_3\nexec iptables -I lan2wan -j grp_3\n");
  EXPECT_EQ(root.read("/tmp/.rule"), "0,0,1,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,");
  // Emptied so that the exact comparison below sees the delete alone.
  root.write("/.calls", "");
  r = run_service({"del", "3"}, record_env(root), "filter");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(root.calls(), "exec iptables -D lan2wan -j grp_3\n");
  EXPECT_EQ(root.read("/tmp/.rule"), kNoneOn);
  // The service's own name works too.
  r = run_service({"filter", "main", "add", "20"}, record_env(root));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(root.read("/tmp/.rule"), "0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,1,");
}

// The firewall lock serialises `filter` with the other writers.
TEST(FilterCommand, WaitsForTheFirewallLock) {
  TempRoot root;
  root.write("/tmp/.rule", kNoneOn);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  // The child plays the other writer. It sends its byte after taking the lock, and the parent
  // blocks on that byte, so `filter` is started once the lock is held and not before.
  pid_t pid = fork();
  if (pid == 0) {
    lock_firewall();
    if (write(ready[1], "x", 1) != 1) _exit(1);
    usleep(400000);
    root.write("/.calls", "holder done\n");
    unlock_firewall();
    // Ends the child here, so that it neither goes on to the parent's checks nor runs the exit
    // handlers copied from the test process.
    _exit(0);
  }
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  auto r = run_service({"add", "3"}, record_env(root), "filter");
  EXPECT_EQ(r.status, 0) << r.err;
  waitpid(pid, nullptr, 0);
  close(ready[0]);
  close(ready[1]);
  EXPECT_EQ(root.calls().rfind("holder done\n", 0), 0u) << "filter ran while the lock was held\n" << root.calls();
}

// With real iptables: adding twice, or twenty times at once, leaves one jump.
TEST(FilterCommand, OneJumpWithRealIptables) {
  if (!nrv::test::can_use_netns()) GTEST_SKIP() << "needs root and network namespaces";
  TempRoot root;
  root.write("/tmp/.rule", kNoneOn);
  // The chain starts with the jump in place although the record says 0, so even the first add has
  // to cope with an existing one.
  root.write("/tmp/rules", "*filter\n:lan2wan - [0:0]\n:grp_3 - [0:0]\n-A lan2wan -j grp_3\nCOMMIT\n");
  // No recording here, unlike record_env(): the commands must reach the namespace's iptables.
  std::map<std::string, std::string> env{{"NRV_ROOT", root.path()}, {"NRV_LOG", root.at("/.log")}};
  EXPECT_IN_NETNS([&] {
    NS_CHECK_EQ(nrv::test::run_program({"sh", "-c", "iptables-restore < " + root.at("/tmp/rules")}).status, 0);
    auto jumps = [] { return count(nrv::test::run_program({"iptables", "-S", "lan2wan"}).out, "-j grp_3"); };
    for (int i = 0; i < 2; ++i) NS_CHECK_EQ(run_service({"add", "3"}, env, "filter").status, 0);
    NS_CHECK_EQ(jumps(), 1u);
    std::vector<pid_t> kids;
    // Each add is a delete followed by an insert. If two of them interleaved as delete, delete,
    // insert, insert, two jumps would remain; holding the lock across the pair prevents that.
    for (int i = 0; i < 20; ++i) {
      pid_t pid = fork();
      // The service's status becomes the child's own exit status, which the parent collects below.
      if (pid == 0) _exit(run_service({"add", "3"}, env, "filter").status);
      kids.push_back(pid);
    }
    for (pid_t pid : kids) {
      int st = 0;
      waitpid(pid, &st, 0);
      NS_CHECK_EQ(WEXITSTATUS(st), 0);
    }
    NS_CHECK_EQ(jumps(), 1u);
    NS_CHECK_EQ(run_service({"del", "3"}, env, "filter").status, 0);
    NS_CHECK_EQ(jumps(), 0u);
  });
}

// `filtersync` at Wednesday 12:00: a rule inside its window gets its jump
// and mark, one outside loses them, one always on or without a schedule
// keeps its jump whatever a stale mark says; the accelerator is stopped
// around the changes.
TEST(Filtersync, FollowsTheClockAndLeavesAlwaysOnRulesAlone) {
  TempRoot root;
  root.write("/tmp/.rule", "0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,");
  // What is due follows from window against mark. Rule 3 is inside 8:00 to 17:00 without a mark,
  // so it is added; rule 4 is outside 18:00 to 20:00 with a mark, so it is removed; rule 5 is
  // inside and marked, so nothing changes. Rules 1 (all day, every day) and 2 (no "filter_tod2")
  // carry stale marks.
  for (auto [k, v] : std::initializer_list<std::pair<const char*, const char*>>{
           {"filter_rule1", "$STAT:1$$"}, {"filter_tod1", "0:0 23:59 0-6"}, {"tod1_enabled", "1"},
           {"filter_rule2", "$STAT:1$$"}, {"tod2_enabled", "1"},
           {"filter_rule3", "$STAT:1$$"}, {"filter_tod3", "8:00 17:00 1-5"},
           {"filter_rule4", "$STAT:1$$"}, {"filter_tod4", "18:00 20:00 0-6"}, {"tod4_enabled", "1"},
           {"filter_rule5", "$STAT:1$$"}, {"filter_tod5", "8:00 17:00 1-5"}, {"tod5_enabled", "1"},
           {"sfe", "1"}})
    nvram_set(k, v);
  auto r = run_service({"filtersync", "main"}, record_env(root, "2026-12-23 12:00"));
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string calls = root.calls();
  EXPECT_EQ(calls.find("grp_1"), std::string::npos) << "always on\n" << calls;
  EXPECT_EQ(calls.find("grp_2"), std::string::npos) << "no schedule\n" << calls;
  EXPECT_EQ(calls.find("grp_5"), std::string::npos) << "inside and marked already\n" << calls;
  // Commands are recorded in the order they were issued, so a smaller position in the text means
  // an earlier command.
  size_t stop = calls.find("rmmod fast-classifier"), add3 = calls.find("exec iptables -I lan2wan -j grp_3"),
         del4 = calls.find("exec iptables -D lan2wan -j grp_4"), start = calls.find("insmod shortcut-fe");
  EXPECT_TRUE(stop < add3 && add3 < del4 && del4 < start) << calls;
  EXPECT_EQ(calls.find("exec iptables -I lan2wan -j grp_4"), std::string::npos) << calls;
  // The stale marks of rules 1 and 2 are cleared although their jumps are not touched.
  EXPECT_STREQ(nvram_safe_get("tod1_enabled"), "");
  EXPECT_STREQ(nvram_safe_get("tod2_enabled"), "");
  EXPECT_STREQ(nvram_safe_get("tod3_enabled"), "1");
  EXPECT_STREQ(nvram_safe_get("tod4_enabled"), "");
  // Field 3 alone changes. Rule 5 is inside its window too, but its jump was not moved, so its
  // field stays as it was written above.
  EXPECT_EQ(root.read("/tmp/.rule"), "0,0,1,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,");

  // Nothing due: the accelerator is left alone.
  root.write("/.calls", "");
  // Same minute, with the marks the first run left: rule 3 is now marked and rule 4 is not, so
  // window and mark agree for both.
  r = run_service({"filtersync", "main"}, record_env(root, "2026-12-23 12:00"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(root.calls(), "");
}

// Rule 3 is due exactly as in the test above, but "/tmp/.rule" does not exist. The mark must stay
// unset as well: set without a jump, it would make a later run take the rule as already in place.
TEST(Filtersync, NothingBeforeTheFirewallWasBuilt) {
  TempRoot root;
  nvram_set("filter_rule3", "$STAT:1$$");
  nvram_set("filter_tod3", "8:00 17:00 1-5");
  auto r = run_service({}, record_env(root, "2026-12-23 12:00"), "filtersync");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(root.calls(), "");
  EXPECT_STREQ(nvram_safe_get("tod3_enabled"), "");
}

}  // namespace
