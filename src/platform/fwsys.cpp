#include "platform/fwsys.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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
namespace {

std::string joined(const std::vector<std::string>& argv) {
  std::string s;
  for (const auto& w : argv) s += (s.empty() ? "" : " ") + w;
  return s;
}

// Child side: stdin and stdout as asked, then exec; never returns.
[[noreturn]] void exec_child(const std::vector<std::string>& argv, const std::string& in, const std::string& out,
                             bool quiet) {
  if (!in.empty()) {
    int fd = open(in.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || dup2(fd, 0) < 0) _exit(127);
  }
  if (!out.empty() || quiet) {
    int fd = open(out.empty() ? "/dev/null" : out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || dup2(fd, 1) < 0) _exit(127);
    if (quiet) dup2(fd, 2);
  }
  std::vector<char*> args;
  for (const auto& w : argv) args.push_back(const_cast<char*>(w.c_str()));
  args.push_back(nullptr);
  std::string prog = argv[0][0] == '/' ? rooted(argv[0]) : argv[0];
  execvp(prog.c_str(), args.data());
  _exit(127);
}

int wait_status(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int run_to_file(const std::vector<std::string>& argv, std::string_view in_path, std::string_view out_path) {
  if (argv.empty() || argv[0].empty()) return -1;
  if (record_commands()) {
    record_call("exec " + joined(argv) + (in_path.empty() ? "" : " <" + std::string(in_path)) + " >" +
                std::string(out_path));
    return 0;
  }
  std::string in = in_path.empty() ? "" : rooted(in_path), out = rooted(out_path);
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) exec_child(argv, in, out, false);
  return wait_status(pid);
}

int run_in_new_netns(const std::vector<std::string>& argv, std::string_view in_path) {
  if (argv.empty() || argv[0].empty()) return -1;
  if (record_commands()) {
    record_call("exec-netns " + joined(argv) + (in_path.empty() ? "" : " <" + std::string(in_path)));
    return 0;
  }
  std::string in = in_path.empty() ? "" : rooted(in_path);
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (unshare(CLONE_NEWNET) < 0) _exit(126);
    exec_child(argv, in, "", true);
  }
  return wait_status(pid);
}

}  // namespace nrv
