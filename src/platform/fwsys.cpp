/*
 * Answers questions about mode, uplink and interfaces from settings, /proc and interface
 * addresses, and runs a program in a child process with its own network namespace.
 */
#include "platform/fwsys.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/exec.h"
#include "platform/files.h"
#include "platform/ifaddr.h"
#include "platform/nvram.h"
#include "platform/root.h"
#include "platform/text.h"
#include "platform/validate.h"

bool has_gateway() {
  const char* mode = nvram_safe_get("wk_mode");
  return !*mode || std::strcmp(mode, "gateway") == 0;
}

bool wanactive(std::string_view addr) {
  if (nvram_match("wan_proto", "disabled")) return false;
  auto a = nrv::parse_ipv4(addr);
  return a && a->s_addr != 0;
}

int doMultiCast() { return nvram_matchi("block_multicast", 0) ? 1 : 0; }

bool isvlan(std::string_view name) {
  if (!nrv::valid_ifname(name)) return false;
  return f_exists(("/proc/net/vlan/" + std::string(name)).c_str());
}

std::string get_ipv4_of(std::string_view name) { return getifaddr(name, AF_INET); }

namespace nrv {

int run_in_new_netns(const std::vector<std::string>& argv, std::string_view in_path) {
  if (argv.empty() || argv[0].empty()) return -1;
  // Recording reports success without forking.
  if (record_commands()) {
    record_call("exec-netns " + command_line(argv) + (in_path.empty() ? "" : " <" + std::string(in_path)));
    return 0;
  }
  // Paths and the argument array are made before fork(), so the child has only system calls left
  // to do.
  std::string in = in_path.empty() ? "" : rooted(in_path);
  std::string prog = argv[0][0] == '/' ? rooted(argv[0]) : argv[0];
  std::vector<char*> args;
  for (const auto& w : argv) args.push_back(const_cast<char*>(w.c_str()));
  args.push_back(nullptr);
  // A new namespace is made in the child between fork and exec, which
  // posix_spawn cannot do; hence the plain fork here.
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    // The child's own failures come back as exit statuses: 126 when the namespace cannot be made,
    // 127 when redirection or exec fails. The caller cannot tell them from the same status given
    // by the program.
    if (unshare(CLONE_NEWNET) < 0) _exit(126);
    int fd = in.empty() ? -1 : open(in.c_str(), O_RDONLY | O_CLOEXEC);
    if (!in.empty() && (fd < 0 || dup2(fd, 0) < 0)) _exit(127);
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null < 0 || dup2(null, 1) < 0 || dup2(null, 2) < 0) _exit(127);
    execvp(prog.c_str(), args.data());
    _exit(127);
  }
  int status = 0;
  // A signal can interrupt the wait; without the retry the child would stay unreaped.
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  // A program killed by a signal has no exit status and gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace nrv
