/*
 * Gives tests a throwaway root directory and a way to run programs with captured output. A
 * TempRoot points the process environment at its directory and drops the cached state on both
 * construction and destruction. The service, nobody and namespace-probe helpers all go through
 * run_program(), which spawns the child with three pipes, feeds its input, collects both outputs
 * and turns the wait status into one number.
 */
#include "support/testenv.h"

#include <signal.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string_view>

#include "platform/sys/root.h"
#include "store/nvram.h"

extern char** environ;

namespace nrv::test {
namespace fs = std::filesystem;

// The variables are set before the two resets, so that nothing is cached again from the old
// environment. They belong to the whole process, so only one TempRoot should live at a time.
TempRoot::TempRoot() {
  std::string tmpl = (fs::temp_directory_path() / "nrvroot.XXXXXX").string();
  // mkdtemp() replaces the X's in the string's own buffer.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
  setenv("NRV_ROOT", path_.c_str(), 1);
  setenv("NRV_LOG", (path_ + "/.log").c_str(), 1);
  unsetenv("NRV_SYS");
  nrv::reset_environment_cache();
  nrv::nvram_reset_for_tests();
}

// Variables are unset, not restored to earlier values. The error code keeps remove_all() from
// throwing in a destructor.
TempRoot::~TempRoot() {
  std::error_code ec;
  fs::remove_all(path_, ec);
  unsetenv("NRV_ROOT");
  unsetenv("NRV_LOG");
  unsetenv("NRV_SYS");
  nrv::reset_environment_cache();
  nrv::nvram_reset_for_tests();
}

// Plain joining keeps "/tmp/x" under the root; the path operator "/" would drop the root before an
// absolute path.
std::string TempRoot::at(const std::string& rel) const {
  if (!rel.empty() && rel[0] == '/') return path_ + rel;
  return path_ + "/" + rel;
}

std::string TempRoot::read(const std::string& rel) const {
  std::ifstream in(at(rel), std::ios::binary);
  if (!in) return {};
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void TempRoot::write(const std::string& rel, const std::string& content, int mode) const {
  fs::path p = at(rel);
  fs::create_directories(p.parent_path());
  {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << content;
  }
  // Set after the stream is closed, because the mode given at creation is subject to the umask.
  chmod(p.c_str(), mode);
}

// lstat() does not follow links, so a dangling link exists.
bool TempRoot::exists(const std::string& rel) const {
  struct stat st;
  return lstat(at(rel).c_str(), &st) == 0;
}

std::string service_bin() { return NRV_SERVICE_BIN; }


// A failed spawn returns status -1 with the reason in `err`; failing to make the pipes throws.
RunResult run_program(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                      const std::string& input) {
  std::map<std::string, std::string> merged;
  for (char** e = environ; *e; ++e) {
    const char* eq = std::strchr(*e, '=');
    if (eq) merged[std::string(*e, static_cast<size_t>(eq - *e))] = eq + 1;
  }
  for (auto& [k, v] : env) merged[k] = v;
  std::vector<std::string> envs;
  for (auto& [k, v] : merged) envs.push_back(k + "=" + v);
  // Pointers are taken only once `envs` is full, since growing it could move the strings.
  std::vector<char*> envp, args;
  for (auto& s : envs) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argcopy = argv;
  for (auto& s : argcopy) args.push_back(s.data());
  args.push_back(nullptr);

  int outp[2], errp[2], inp[2];
  // Close-on-exec leaves the child only its copies at 0, 1 and 2. If it kept the write end of its
  // own stdin, it would never see end of input.
  if (pipe2(outp, O_CLOEXEC) || pipe2(errp, O_CLOEXEC) || pipe2(inp, O_CLOEXEC)) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, inp[0], 0);
  posix_spawn_file_actions_adddup2(&fa, outp[1], 1);
  posix_spawn_file_actions_adddup2(&fa, errp[1], 2);
  // A child that ends without reading all its input must not kill this
  // process with SIGPIPE; the child itself gets the default action back.
  signal(SIGPIPE, SIG_IGN);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t deflt;
  sigemptyset(&deflt);
  sigaddset(&deflt, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &deflt);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
  pid_t pid;
  int rc = posix_spawnp(&pid, args[0], &fa, &attr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  // The child's ends must be closed here, or the reads below would never reach end of file.
  close(inp[0]);
  close(outp[1]);
  close(errp[1]);
  RunResult r;
  if (rc != 0) {
    close(inp[1]);
    close(outp[0]);
    close(errp[0]);
    r.err = "spawn failed: " + std::string(strerror(rc));
    return r;
  }
  for (size_t done = 0; done < input.size();) {
    ssize_t n = ::write(inp[1], input.data() + done, input.size() - done);
    if (n <= 0) break;  // the child stopped reading
    done += static_cast<size_t>(n);
  }
  close(inp[1]);
  // Read both pipes without deadlocking on a full one.
  pollfd fds[2] = {{outp[0], POLLIN, 0}, {errp[0], POLLIN, 0}};
  int open_fds = 2;
  char buf[4096];
  // Ends when both pipes reach end of file, not when the child exits; a background process holding
  // them keeps this waiting.
  while (open_fds > 0) {
    if (poll(fds, 2, -1) < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        close(fds[i].fd);
        // poll() ignores negative descriptors, so the other pipe can be read on alone.
        fds[i].fd = -1;
        --open_fds;
      } else {
        (i == 0 ? r.out : r.err).append(buf, n);
      }
    }
  }
  int st = 0;
  waitpid(pid, &st, 0);
  // Exit 3 gives 3, while death by SIGKILL (9) gives 137.
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return r;
}

RunResult run_service(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                      const std::string& argv0, const std::string& input) {
  std::string bin = service_bin();
  std::string exe = bin;
  if (argv0 != "service") {
    exe = fs::path(bin).parent_path() / argv0;
    std::error_code ec;
    // symlink_status() does not follow the link, so a dangling one is left alone. The error code
    // keeps this from throwing when a parallel test has just made the same link.
    if (!fs::exists(fs::symlink_status(exe, ec))) fs::create_symlink(bin, exe, ec);
  }
  std::vector<std::string> argv{exe};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_program(argv, env, input);
}

// Clearing the supplementary groups keeps root's group rights from leaking into the shell.
RunResult run_as_nobody(const std::string& line) {
  return run_program({"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "/bin/sh", "-c", line});
}

bool can_plant_as_nobody() { return geteuid() == 0 && !emulated(); }

// Unset, empty and "0" mean no; any other value means yes.
bool emulated() {
  const char* e = getenv("NRV_TEST_EMULATED");
  return e && *e && std::string_view(e) != "0";
}

bool can_use_netns() {
  if (emulated()) {
    std::fprintf(stderr, "kernel-tier test skipped: runs under an emulator (qemu-user), whose netlink "
                         "translation and user namespace cannot give true kernel results\n");
    return false;
  }
  if (geteuid() != 0) return false;
  // The probe runs once per process and its result is kept. It unshares in a child, so this
  // process stays in its own namespace.
  static int ok = -1;
  if (ok < 0) {
    RunResult r = run_program({"unshare", "-n", "true"});
    ok = r.status == 0;
  }
  return ok == 1;
}

}  // namespace nrv::test
