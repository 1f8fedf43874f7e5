#include "platform/sys/proc.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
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
std::string read_proc_file(const char* path, size_t limit = 65536) {
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string out;
  char buf[4096];
  ssize_t n;
  while (out.size() < limit && (n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, n);
  ::close(fd);
  return out;
}

// The same of a process: /proc/PID/<what>.
std::string read_proc(pid_t pid, const char* what, size_t limit = 65536) {
  char path[64];
  nrv_snprintf(path, sizeof path, "/proc/%d/%s", pid, what);
  return read_proc_file(path, limit);
}

// The state and start time of a process, from one read of its stat file;
// state '?' when it is gone.
struct Stat {
  char state = '?';
  unsigned long long start = 0;
};

Stat proc_stat(pid_t pid) {
  // "pid (comm) S ppid ...": the fields follow the last ')'; the start time
  // is the 22nd field, the 20th after the state.
  std::string stat = read_proc(pid, "stat", 1024);
  Stat out;
  auto paren = stat.rfind(')');
  if (paren == std::string::npos || paren + 2 >= stat.size()) return out;
  out.state = stat[paren + 2];
  const char* p = stat.c_str() + paren + 2;
  for (int field = 0; field < 19 && p; ++field) {
    p = std::strchr(p, ' ');
    if (p) ++p;
  }
  if (p) out.start = std::strtoull(p, nullptr, 10);
  return out;
}

// Whether the kernel marks the process as one of its threads (PF_KTHREAD in
// the flags, the sixth field after the state).
bool kernel_thread(pid_t pid) {
  std::string stat = read_proc(pid, "stat", 1024);
  auto paren = stat.rfind(')');
  if (paren == std::string::npos) return true;
  const char* p = stat.c_str() + paren + 1;
  for (int field = 0; field < 6 && p; ++field) {
    p = std::strchr(p + 1, ' ');
  }
  if (!p) return true;
  return (std::strtoul(p + 1, nullptr, 10) & 0x00200000UL) != 0;
}

bool environ_has_root(pid_t pid, const std::string& root) {
  std::string env = read_proc(pid, "environ", 1 << 20);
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

// One process of the table. What is read of it is read once, when first
// needed: most are only ever asked their names.
struct Proc {
  pid_t pid = 0;
  bool have_comm = false, have_cmdline = false;
  bool no_cmdline = false;  // a kernel thread (or a zombie)
  std::string comm;   // /proc/PID/comm
  std::string argv0;  // the base name of argv[0]
  signed char in_root = -1;          // -1: not read yet
  unsigned long long start = 0;      // 0: not read yet
};

// The process table of this invocation. The names (and root) of each
// process are read once and serve every pidof and killall; the list of
// processes is brought up to date at each lookup, but only when a process was
// made since the last look (the kernel's last pid moved), and then only the
// new ones are added. After this process starts, forks, signals or sleeps
// (or its root prefix changes) the whole table is read again. Whether a
// process that matches still runs is read at each lookup from its stat file,
// whose start time also tells that the pid still names the same process.
struct Table {
  bool fresh = false;
  std::string root;  // the root prefix it was read under
  std::vector<Proc> procs;  // ascending pid
  long last_pid = -1;       // the kernel's last pid at the last look
  ProcessTableStats stats;
};

Table& table() {
  static auto* t = new Table;  // never destroyed: nothing to do at exit
  return *t;
}

void forked() { table().fresh = false; }

const std::string& comm_of(Proc& p) {
  if (!p.have_comm) {
    p.have_comm = true;
    p.comm = read_proc(p.pid, "comm", 64);
    if (!p.comm.empty() && p.comm.back() == '\n') p.comm.pop_back();
  }
  return p.comm;
}

const std::string& argv0_of(Proc& p) {
  if (!p.have_cmdline) {
    p.have_cmdline = true;
    std::string cmd = read_proc(p.pid, "cmdline", 4096);
    p.no_cmdline = cmd.empty();
    std::string_view argv0(cmd.c_str());
    auto slash = argv0.rfind('/');
    if (slash != std::string_view::npos) argv0.remove_prefix(slash + 1);
    p.argv0 = argv0;
  }
  return p.argv0;
}

// The command line first: a kernel thread (and a zombie) has none and never
// matches, which spares a reading of every process a second read for each of
// them. Then the base name of argv[0], then comm: the command line may name
// another program (a renamed or interpreted one); comm is what the process
// runs as.
bool name_matches(Proc& p, std::string_view name) {
  const std::string& argv0 = argv0_of(p);
  // A process caught inside its exec has its new comm but no command line
  // yet: only the flags in its stat file tell it from a kernel thread.
  if (p.no_cmdline) return comm_of(p) == name && !kernel_thread(p.pid);
  if (argv0 == name) return true;
  return comm_of(p) == name;
}

// Matches by name and still runs (not gone, not a zombie). A pid that names
// another process than the one first read (its start time differs) is read
// afresh.
bool matches(Proc& p, std::string_view name) {
  if (!name_matches(p, name)) return false;
  Stat st = proc_stat(p.pid);
  if (st.state == '?' || st.state == 'Z') return false;
  if (p.start != 0 && st.start != p.start) {
    const pid_t pid = p.pid;
    p = Proc{};
    p.pid = pid;
    if (!name_matches(p, name)) return false;
  }
  p.start = st.start;
  return true;
}

bool in_root(Proc& p, const std::string& root) {
  if (root.empty()) return true;
  if (p.in_root < 0) p.in_root = environ_has_root(p.pid, root) ? 1 : 0;
  return p.in_root == 1;
}

// The pid the kernel gave last (the fifth field of /proc/loadavg), -1 when
// it cannot be read.
long last_pid() {
  std::string text = read_proc_file("/proc/loadavg");
  auto space = text.rfind(' ');
  if (space == std::string::npos) return -1;
  char* end = nullptr;
  long pid = std::strtol(text.c_str() + space + 1, &end, 10);
  return end != text.c_str() + space + 1 ? pid : -1;
}

// The pids of /proc, ascending, without this process.
std::vector<pid_t> list_pids() {
  std::vector<pid_t> out;
  DIR* d = opendir("/proc");
  if (!d) return out;
  pid_t self = getpid();
  while (dirent* e = readdir(d)) {
    char* end = nullptr;
    long pid = std::strtol(e->d_name, &end, 10);
    if (*end || pid <= 0 || pid == self) continue;
    out.push_back(static_cast<pid_t>(pid));
  }
  closedir(d);
  std::sort(out.begin(), out.end());
  return out;
}

Table& current_table() {
  Table& t = table();
  const std::string& root = nrv::root();
  if (t.fresh && t.root == root) {
    // Processes made since the last look join the table; those gone leave it.
    long last = last_pid();
    if (last >= 0 && last == t.last_pid) return t;
    // The kernel hands out pids cyclically after the last one: a pid in
    // (previous last, last], wrapping past the largest, names a process made
    // since the last look even where the table holds an older one of the
    // same number (pids wrap soon where the largest is 32768).
    const long before = t.last_pid;
    t.last_pid = last;
    std::vector<Proc> merged;
    size_t old = 0;
    for (pid_t pid : list_pids()) {
      while (old < t.procs.size() && t.procs[old].pid < pid) ++old;
      if (old < t.procs.size() && t.procs[old].pid == pid && !pid_made_between(before, last, pid)) {
        merged.push_back(std::move(t.procs[old++]));
      } else {
        merged.emplace_back();
        merged.back().pid = pid;
      }
    }
    t.procs = std::move(merged);
    return t;
  }
  static bool watching_forks = false;
  if (!watching_forks) {
    // A fork of this process (a child it starts by itself, the child's own
    // view) makes the table stale in both.
    watching_forks = pthread_atfork(nullptr, forked, forked) == 0;
  }
  t.root = root;
  t.fresh = true;
  ++t.stats.readings;
  t.last_pid = last_pid();
  t.procs.clear();
  for (pid_t pid : list_pids()) {
    t.procs.emplace_back();
    t.procs.back().pid = pid;
  }
  return t;
}

}  // namespace

bool pid_made_between(long before, long last, long pid) {
  if (last < 0 || before < 0) return true;
  return before <= last ? pid > before && pid <= last : pid > before || pid <= last;
}

std::vector<pid_t> pids_of(std::string_view name) {
  std::vector<pid_t> out;
  if (name.empty()) return out;
  Table& t = current_table();
  ++t.stats.lookups;
  for (Proc& p : t.procs)
    if (matches(p, name) && in_root(p, t.root)) out.push_back(p.pid);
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

void processes_changed() { table().fresh = false; }

ProcessTableStats process_table_stats() { return table().stats; }

pid_t fork_worker() {
  const bool fresh = table().fresh;
  pid_t pid = ::fork();
  if (pid > 0) table().fresh = fresh;  // the child's own view is stale (atfork)
  return pid;
}

int nrv_kill(pid_t pid, int sig) {
  if (pid <= 0) return -1;
  if (pid == 1) return nrv_signal_init(sig) < 0 ? -1 : 0;
  if (sig != 0) processes_changed();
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
  char st = proc_stat(pid).state;
  return st != 'Z' && st != '?';
}
