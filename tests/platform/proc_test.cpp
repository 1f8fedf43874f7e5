// Finding and signalling processes by name, confined to the root prefix.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "platform/sys/exec.h"
#include "platform/sys/proc.h"
#include "platform/sys/root.h"
#include "support/testenv.h"

extern char** environ;

namespace {

using nrv::test::TempRoot;

// Starts `name` (a copy of sleep) with the given NRV_ROOT in its environment.
pid_t spawn_named(const std::string& dir, const std::string& name, const std::string& root_env) {
  std::string bin = dir + "/" + name;
  if (!std::filesystem::exists(bin)) std::filesystem::copy_file("/bin/sleep", bin);
  pid_t pid = fork();
  if (pid == 0) {
    if (root_env.empty())
      unsetenv("NRV_ROOT");
    else
      setenv("NRV_ROOT", root_env.c_str(), 1);
    execl(bin.c_str(), name.c_str(), "30", static_cast<char*>(nullptr));
    _exit(127);
  }
  for (int i = 0; i < 400; ++i) {
    std::error_code ec;
    auto target = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
    if (!ec && target == bin) break;
    usleep(5000);
  }
  return pid;
}

void reap(pid_t pid) {
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

TEST(Proc, PidofSeesOnlyItsOwnRoot) {
  TempRoot root;
  const std::string other = root.path() + "-other";  // a foreign root

  pid_t mine = spawn_named(root.path(), "nrvprocd", root.path());
  pid_t foreign = spawn_named(root.path(), "nrvprocd", other);
  pid_t host = spawn_named(root.path(), "nrvprocd", "");

  EXPECT_EQ(pidof("nrvprocd"), mine);
  EXPECT_EQ(pids_of("nrvprocd"), std::vector<pid_t>{mine});
  EXPECT_EQ(killall("nrvprocd", SIGTERM), 0);
  int st = 0;
  waitpid(mine, &st, 0);
  EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGTERM);
  // The foreign and host processes were never signalled.
  EXPECT_TRUE(process_alive(foreign));
  EXPECT_TRUE(process_alive(host));
  EXPECT_EQ(pidof("nrvprocd"), -1);
  EXPECT_EQ(killall("nrvprocd", SIGTERM), -1);
  reap(foreign);
  reap(host);
}

TEST(Proc, LongNamesZombiesAndSelf) {
  TempRoot root;
  // Longer than the 15 characters the kernel keeps in comm.
  pid_t longp = spawn_named(root.path(), "nrv-very-long-daemon-name", root.path());
  EXPECT_EQ(pidof("nrv-very-long-daemon-name"), longp);
  EXPECT_EQ(pidof("nrv-very-long-d"), longp);  // comm itself
  // A zombie does not count as running.
  kill(longp, SIGKILL);
  for (int i = 0; i < 200 && process_alive(longp); ++i) usleep(5000);
  EXPECT_EQ(pidof("nrv-very-long-daemon-name"), -1);
  waitpid(longp, nullptr, 0);
  // The caller never finds itself.
  EXPECT_EQ(pidof("nrv_tests"), -1);
  EXPECT_EQ(pidof(""), -1);
}

// One reading of the process table serves the lookups of an invocation. A
// process another program starts meanwhile is found all the same (only it is
// read); a start of this process's own, a fork or a signal make the next
// lookup read the whole table again; a process that ended since is never
// found, also from the same reading.
TEST(Proc, OneReadingServesLookupsUntilAStartOrSignal) {
  // The emulator stands between the test and the kernel's process table.
  if (nrv::test::emulated()) GTEST_SKIP() << "reads the host's process table (not under the emulator)";
  TempRoot root;
  std::filesystem::copy_file("/bin/sleep", root.at("/nrvsnapd"));
  const unsigned before = process_table_stats().readings;
  EXPECT_EQ(pidof("nrvsnapd"), -1);
  EXPECT_EQ(pidof("nrvsnapx"), -1);
  EXPECT_EQ(killall("nrvsnapy", SIGTERM), -1);
  EXPECT_EQ(process_table_stats().readings - before, 1u);

  // Started by another program (the test's own spawn, past the platform).
  const std::string bin = root.at("/nrvsnapd");
  char* args[] = {const_cast<char*>(bin.c_str()), const_cast<char*>("30"), nullptr};
  pid_t other = 0;
  ASSERT_EQ(posix_spawn(&other, args[0], nullptr, nullptr, args, environ), 0);
  EXPECT_EQ(pidof("nrvsnapd"), other);
  EXPECT_EQ(process_table_stats().readings - before, 1u);
  // Ended without a signal of ours: gone at the next lookup.
  kill(other, SIGKILL);
  waitpid(other, nullptr, 0);
  EXPECT_EQ(pidof("nrvsnapd"), -1);
  EXPECT_EQ(process_table_stats().readings - before, 1u);

  pid_t started = 0;
  ASSERT_EQ(nrv::run_argv({"/nrvsnapd", "30"}, nullptr, 0, &started, false), 0);
  EXPECT_EQ(pidof("nrvsnapd"), started);
  EXPECT_EQ(process_table_stats().readings - before, 2u);
  EXPECT_EQ(killall("nrvsnapd", SIGTERM), 0);
  int st = 0;
  waitpid(started, &st, 0);
  EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGTERM);

  pid_t forked = spawn_named(root.path(), "nrvsnapd", root.path());
  EXPECT_EQ(pids_of("nrvsnapd"), std::vector<pid_t>{forked});
  EXPECT_EQ(process_table_stats().readings - before, 3u);
  reap(forked);
  EXPECT_EQ(pidof("nrvsnapd"), -1);
}

// Kernel threads take no signal and are never a daemon: they never match,
// also without a root prefix (kthreadd, pid 2 where the kernel has it).
TEST(Proc, KernelThreadsNeverMatch) {
  const std::string comm = nrv::test::run_program({"cat", "/proc/2/comm"}).out;
  if (comm != "kthreadd\n") GTEST_SKIP() << "no kthreadd at pid 2 here";
  unsetenv("NRV_ROOT");
  nrv::reset_environment_cache();
  EXPECT_EQ(pidof("kthreadd"), -1);
  EXPECT_EQ(killall("kthreadd", 0), -1);
  // A process of a user does, by comm.
  pid_t self = getpid();
  pid_t child = fork();
  if (child == 0) {
    execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
    _exit(127);
  }
  for (int i = 0; i < 400 && nrv::test::run_program({"cat", "/proc/" + std::to_string(child) + "/comm"}).out != "sleep\n"; ++i)
    usleep(5000);
  auto pids = pids_of("sleep");
  EXPECT_NE(std::find(pids.begin(), pids.end(), child), pids.end());
  EXPECT_NE(self, child);
  reap(child);
}

// A pid handed out again after the numbers wrapped is a new process, whatever
// the table knew of that number before.
TEST(Proc, PidsMadeSinceTheLastLookWrapAround) {
  struct Case {
    long before, last, pid;
    bool made;
  } cases[] = {
      {100, 200, 150, true},  {100, 200, 100, false}, {100, 200, 200, true},
      {100, 200, 50, false},  {100, 200, 250, false}, {32000, 40, 32500, true},
      {32000, 40, 10, true},  {32000, 40, 40, true},  {32000, 40, 1000, false},
      {32000, 40, 32000, false}, {-1, 40, 10, true},  {100, -1, 10, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(pid_made_between(c.before, c.last, c.pid), c.made) << c.before << " " << c.last << " " << c.pid;
}

TEST(Proc, SignalToInitIsRecorded) {
  TempRoot root;
  setenv("NRV_SYS", "record", 1);
  nrv::reset_environment_cache();
  EXPECT_EQ(nrv_kill(1, SIGTERM), 0);
  unsetenv("NRV_SYS");
  nrv::reset_environment_cache();
  EXPECT_EQ(root.calls(), "kill 1 15\n");
}

}  // namespace
