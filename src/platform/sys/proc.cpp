#include "platform/sys/proc.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/sys/root.h"
#include "text/text.h"

namespace {

// Reads a small /proc file whole; empty on failure.
std::string read_proc(pid_t pid, const char* what, size_t limit = 65536) {
  char path[64];
  nrv_snprintf(path, sizeof path, "/proc/%d/%s", pid, what);
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string out;
  char buf[4096];
  ssize_t n;
  while (out.size() < limit && (n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, n);
  ::close(fd);
  return out;
}

char proc_state(pid_t pid) {
  // "pid (comm) S ...": the state follows the last ')'.
  std::string stat = read_proc(pid, "stat", 1024);
  auto paren = stat.rfind(')');
  if (paren == std::string::npos || paren + 2 >= stat.size()) return '?';
  return stat[paren + 2];
}

bool same_root(pid_t pid) {
  const std::string& root = nrv::root();
  if (root.empty()) return true;
  std::string env = read_proc(pid, "environ", 1 << 20);
  std::string want = "NRV_ROOT=" + root;
  size_t pos = 0;
  while (pos < env.size()) {
    size_t end = env.find('\0', pos);
    if (end == std::string::npos) end = env.size();
    std::string_view entry(env.data() + pos, end - pos);
    if (nrv::starts_with(entry, "NRV_ROOT=")) {
      std::string_view v = entry.substr(9);
      while (v.size() > 1 && v.back() == '/') v.remove_suffix(1);
      return v == root;
    }
    pos = end + 1;
  }
  return false;
}

// The start of a /proc file of the process, with one read.
std::string_view read_head(pid_t pid, const char* what, char* buf, size_t size) {
  char path[64];
  nrv_snprintf(path, sizeof path, "/proc/%d/%s", pid, what);
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  ssize_t n = ::read(fd, buf, size);
  ::close(fd);
  return n > 0 ? std::string_view(buf, static_cast<size_t>(n)) : std::string_view();
}

// The command line first: a kernel thread (and a zombie) has none and never
// matches, which spares a scan of every process a second read for each of
// them. Then the base name of argv[0], then comm.
bool name_matches(pid_t pid, std::string_view name) {
  char buf[4096];
  std::string_view cmd = read_head(pid, "cmdline", buf, sizeof buf);
  std::string_view argv0 = cmd.substr(0, cmd.find('\0'));
  if (cmd.empty()) return false;
  auto slash = argv0.rfind('/');
  if (slash != std::string_view::npos) argv0.remove_prefix(slash + 1);
  if (argv0 == name) return true;
  // The command line may name another program (a renamed or interpreted
  // one); comm is what the process runs as.
  std::string_view comm = read_head(pid, "comm", buf, 64);
  if (!comm.empty() && comm.back() == '\n') comm.remove_suffix(1);
  return comm == name;
}

}  // namespace

std::vector<pid_t> pids_of(std::string_view name) {
  std::vector<pid_t> out;
  if (name.empty()) return out;
  DIR* d = opendir("/proc");
  if (!d) return out;
  pid_t self = getpid();
  while (dirent* e = readdir(d)) {
    char* end = nullptr;
    long pid = std::strtol(e->d_name, &end, 10);
    if (*end || pid <= 0 || pid == self) continue;
    if (!name_matches(pid, name)) continue;
    if (proc_state(pid) == 'Z') continue;
    if (!same_root(pid)) continue;
    out.push_back(static_cast<pid_t>(pid));
  }
  closedir(d);
  std::sort(out.begin(), out.end());
  return out;
}

pid_t pidof(std::string_view name) {
  auto pids = pids_of(name);
  return pids.empty() ? -1 : pids.front();
}

int killall(std::string_view name, int sig) {
  int hit = -1;
  for (pid_t pid : pids_of(name))
    if (nrv_kill(pid, sig) == 0) hit = 0;
  return hit;
}

int nrv_kill(pid_t pid, int sig) {
  if (pid <= 0) return -1;
  if (pid == 1) return nrv_signal_init(sig) < 0 ? -1 : 0;
  return ::kill(pid, sig);
}

int nrv_signal_init(int sig) {
  if (nrv::record_mode() || !nrv::root().empty()) {
    nrv::record_call(nrv::format("kill 1 %d", sig));
    return 1;
  }
  return ::kill(1, sig) == 0 ? 0 : -1;
}

bool process_alive(pid_t pid) {
  if (pid <= 0) return false;
  if (::kill(pid, 0) != 0 && errno == ESRCH) return false;
  char st = proc_state(pid);
  return st != 'Z' && st != '?';
}
