// Running programs: argument vectors, redirects, time limits, shell quoting.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "platform/sys/exec.h"
#include "platform/sys/root.h"
#include "support/testenv.h"

namespace {

using nrv::test::TempRoot;

TEST(Exec, ArgumentsArriveUnchanged) {
  TempRoot root;
  // A value with every shell metacharacter stays one argument.
  const std::string hostile = "a b;$(touch " + root.at("/pwned") + ")'\"`|&\n";
  std::string out = root.at("/out");
  EXPECT_EQ(eval_va("sh", "-c", "printf '%s' \"$1\" > \"$2\"", "sh", hostile, out), 0);
  EXPECT_EQ(root.read("/out"), hostile);
  EXPECT_FALSE(root.exists("/pwned"));
}

// A spawn that cannot run the program (or open a redirect) fails with -1.
// qemu-user runs posix_spawn's child as a plain fork, so there the failure
// arrives as the child's exit status 127 instead.
int spawn_failed() { return nrv::test::emulated() ? 127 : -1; }

TEST(Exec, ExitStatusAndMissingProgram) {
  TempRoot root;
  EXPECT_EQ(eval_va("sh", "-c", "exit 3"), 3);
  EXPECT_EQ(eval_va("no-such-program-nrv"), spawn_failed());
  // Absolute paths are looked up under the root prefix.
  EXPECT_EQ(eval_va("/bin/true"), spawn_failed());
  root.write("/bin/true", "#!/bin/sh\nexit 0\n", 0755);
  EXPECT_EQ(eval_va("/bin/true"), 0);
}

TEST(Exec, RedirectsAndSilence) {
  TempRoot root;
  const char* argv[] = {"sh", "-c", "echo out; echo err >&2", nullptr};
  EXPECT_EQ(_evalpid(argv, ">/tmp.out", 0, nullptr), 0);
  EXPECT_EQ(root.read("/tmp.out"), "out\nerr\n");
  EXPECT_EQ(_evalpid(argv, ">>/tmp.out", 0, nullptr), 0);
  EXPECT_EQ(root.read("/tmp.out"), "out\nerr\nout\nerr\n");
  testing::internal::CaptureStdout();
  EXPECT_EQ(eval_va_silence("echo", "quiet"), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// Input from one file, output into another (private), errors left alone.
TEST(Exec, RunToFileTakesInputAndKeepsStderr) {
  TempRoot root;
  root.write("/in", "line\n");
  testing::internal::CaptureStderr();
  EXPECT_EQ(nrv::run_to_file({"sh", "-c", "cat; echo err >&2; exit 4"}, "/in", "/out"), 4);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "err\n");
  EXPECT_EQ(root.read("/out"), "line\n");
  struct stat st {};
  ASSERT_EQ(stat(root.at("/out").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(nrv::run_to_file({"cat"}, "/missing", "/out2"), spawn_failed());
}

// A detached body's buffered output reaches its file; the parent's buffered
// output is not written a second time by the child.
TEST(Exec, DetachedBodyFlushesItsOutput) {
  TempRoot root;
  testing::internal::CaptureStdout();
  std::printf("parent ");
  auto body = [](void*) {
    std::printf("child\n");
    return 0;
  };
  ASSERT_EQ(nrv::start_detached(body, nullptr), 0);
  int st = 0;
  wait(&st);
  std::fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "parent child\n");
}

TEST(Exec, TimeoutKillsAndBackgroundReturnsPid) {
  TempRoot root;
  const char* slow[] = {"sleep", "5", nullptr};
  EXPECT_EQ(_evalpid(slow, nullptr, 1, nullptr), -1);
  pid_t pid = 0;
  EXPECT_EQ(_log_evalpid(slow, nullptr, 0, &pid), 0);
  EXPECT_GT(pid, 0);
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  EXPECT_NE(root.log().find("sleep: started sleep"), std::string::npos);
}

TEST(Exec, ShellQuoteSurvivesTheShell) {
  TempRoot root;
  for (std::string v : {"", "plain", "it's", "a'b'c", "$(id)", "`x` \"y\" \\ \n;|&*?"}) {
    std::string file = root.at("/q");
    EXPECT_EQ(sysprintf("printf '%%s' %s > %s", nrv::sh_quote(v).c_str(), nrv::sh_quote(file).c_str()), 0);
    EXPECT_EQ(root.read("/q"), v);
  }
}

TEST(Exec, TooLongShellLineIsNotRun) {
  TempRoot root;
  std::string big(4096, 'x');
  EXPECT_EQ(sysprintf("touch %s # %s", root.at("/ran").c_str(), big.c_str()), -1);
  EXPECT_FALSE(root.exists("/ran"));
  EXPECT_EQ(nrv_system(("touch " + root.at("/ran")).c_str()), 0);
  EXPECT_TRUE(root.exists("/ran"));
}

TEST(Exec, RecordModeRecordsCommands) {
  TempRoot root;
  setenv("NRV_SYS", "record", 1);
  setenv("NRV_RECORD_COMMANDS", "1", 1);
  nrv::reset_environment_cache();
  EXPECT_EQ(eval_va("vconfig", "add", "eth0", "it's"), 0);
  unsetenv("NRV_RECORD_COMMANDS");
  unsetenv("NRV_SYS");
  nrv::reset_environment_cache();
  EXPECT_EQ(root.calls(), "exec vconfig add eth0 'it'\\''s'\n");
}

}  // namespace
