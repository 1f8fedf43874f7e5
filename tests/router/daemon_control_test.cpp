// Stopping, reloading and key files, with real processes under the root.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>

#include "platform/sys/proc.h"
#include "router/daemon_control.h"
#include "store/nvram.h"
#include "support/testenv.h"

namespace {

using nrv::test::TempRoot;

// ExecAway: on SIGTERM the process becomes `sleep 0.35` (same pid, another
// name), as a daemon on its way out no longer shows its command line while
// it still holds its sockets.
enum class OnTerm { ExitAfter350ms, Ignore, ExecAway };

// A stand-in daemon: a script named `name` under the root (so the kernel
// names the process after it), started with this environment. It reacts to
// SIGTERM as asked and appends "hup" to `hup_file` on SIGHUP.
pid_t start_fake_daemon(const TempRoot& root, const std::string& name, OnTerm mode,
                        const std::string& hup_file = "/dev/null") {
  std::string script = "#!/bin/sh\n";
  script += mode == OnTerm::Ignore     ? "trap '' TERM\n"
            : mode == OnTerm::ExecAway ? "trap 'exec sleep 0.35' TERM\n"
                                       : "trap 'sleep 0.35; exit 0' TERM\n";
  script += "trap 'echo hup >> " + hup_file + "' HUP\n";
  script += "echo up > " + root.at("/" + name + ".up") + "\n";
  script += "while :; do sleep 0.05; done\n";
  root.write("/" + name, script, 0755);
  std::string bin = root.at("/" + name);
  pid_t pid = fork();
  if (pid == 0) {
    execl(bin.c_str(), name.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  for (int i = 0; i < 400 && !root.exists("/" + name + ".up"); ++i) usleep(5000);
  return pid;
}

int reap(pid_t pid) {
  int st = 0;
  waitpid(pid, &st, 0);
  return st;
}

TEST(StopDaemon, ExitsOnTermWithoutKill) {
  TempRoot root;
  pid_t pid = start_fake_daemon(root, "nrvtermd", OnTerm::ExitAfter350ms);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(stop_daemon("nrvtermd", "test daemon"), 1);
  auto waited = std::chrono::steady_clock::now() - t0;
  // It went on waiting while the daemon wound down, and stopped polling once
  // it was gone: far from the 2 s limit.
  EXPECT_GE(waited, std::chrono::milliseconds(350));
  EXPECT_LT(waited, std::chrono::milliseconds(1500));
  int st = reap(pid);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  EXPECT_EQ(root.log(), "nrvtermd: test daemon successfully stopped\n");
}

TEST(StopDaemon, WaitsForThePidItSignalledNotTheName) {
  TempRoot root;
  pid_t pid = start_fake_daemon(root, "nrvexecd", OnTerm::ExecAway);
  EXPECT_EQ(stop_daemon("nrvexecd", "daemon"), 1);
  // Gone (a zombie here, as our child) when the stop returns.
  EXPECT_FALSE(process_alive(pid));
  int st = reap(pid);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
}

TEST(StopDaemon, HangingDaemonGetsKilledAndIsGoneAfter) {
  TempRoot root;
  pid_t pid = start_fake_daemon(root, "nrvhangd", OnTerm::Ignore);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(stop_daemon("nrvhangd", "daemon"), 1);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
  // Reported stopped only once it is gone (a zombie here, as our child).
  EXPECT_EQ(pidof("nrvhangd"), -1);
  int st = reap(pid);
  EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL);
  EXPECT_EQ(root.log(),
            "nrvhangd: daemon hanging, send SIGKILL\n"
            "nrvhangd: daemon successfully stopped\n");
}

TEST(StopDaemon, NothingRunningAndConsoleDebug) {
  TempRoot root;
  EXPECT_EQ(stop_daemon("nrvnoned", "daemon"), 0);
  EXPECT_EQ(root.log(), "");
  nvram_set("console_debug", "1");
  EXPECT_EQ(stop_daemon_timeout("nrvnoned", "ssh daemon", 10), 0);
  EXPECT_EQ(root.log(), "nrvnoned: ssh daemon trying to stop\n");
}

TEST(ReloadDaemon, SighupOnlyWhenRunning) {
  TempRoot root;
  EXPECT_EQ(reload_daemon("nrvhupd"), -1);
  std::string hups = root.at("/hups");
  pid_t pid = start_fake_daemon(root, "nrvhupd", OnTerm::ExitAfter350ms, hups);
  EXPECT_EQ(reload_daemon("nrvhupd"), 0);
  for (int i = 0; i < 200 && root.read("/hups").empty(); ++i) usleep(5000);
  EXPECT_EQ(root.read("/hups"), "hup\n");
  EXPECT_EQ(root.log(), "nrvhupd: config reloaded\n");
  kill(pid, SIGKILL);
  reap(pid);
}

TEST(WriteKeyFile, ValueNewlineAndMode) {
  TempRoot root;
  root.write("/tmp/.keep", "");
  struct Case {
    const char* value;
    const char* want;
  } cases[] = {{"ssh-ed25519 AAAA", "ssh-ed25519 AAAA\n"}, {"line1\nline2\n", "line1\nline2\n"}};
  for (const Case& c : cases) {
    nvram_set("sshd_authorized_keys", c.value);
    ASSERT_EQ(write_key_file("sshd_authorized_keys", "/tmp/keys"), 0);
    EXPECT_EQ(root.read("/tmp/keys"), c.want);
    struct stat st;
    ASSERT_EQ(stat(root.at("/tmp/keys").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  nvram_set("empty_key", "");
  EXPECT_EQ(write_key_file("empty_key", "/tmp/none"), -1);
  EXPECT_FALSE(root.exists("/tmp/none"));
  EXPECT_EQ(write_key_file("sshd_authorized_keys", "/no/such/dir/keys"), -1);
}

}  // namespace
