/*
 * Starts child programs and turns their endings into simple result codes. Most entry points check
 * argv, write a record and return early in record mode, then describe the child's streams and hand
 * over to one posix_spawn routine. That routine either gives back the pid or waits, with an
 * optional time limit. Calls that feed or read a pipe take the pid, move the data first and wait
 * afterwards. Two cases use fork directly, because they run code in the child: a detached function
 * and a program in its own network namespace.
 */
#include "platform/sys/exec.h"

#include <fcntl.h>
#include <sched.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/sys/lockfile.h"
#include "platform/sys/log.h"
#include "platform/sys/proc.h"
#include "platform/sys/root.h"

extern char** environ;

namespace nrv {
namespace {

// Size of the buffer with its terminating NUL, so the longest line that runs has 2047 characters.
constexpr size_t kShellLineMax = 2048;

// Keeps what follows the last slash, so "/usr/sbin/crond" gives "crond"; a name without a slash
// comes back whole.
std::string base_name(std::string_view p) {
  auto slash = p.rfind('/');
  return std::string(slash == std::string_view::npos ? p : p.substr(slash + 1));
}

}  // namespace

std::string command_line(const std::vector<std::string>& argv) {
  std::string out;
  for (const auto& w : argv) {
    if (!out.empty()) out.push_back(' ');
    // An empty word counts as not plain, so it shows up as '' instead of vanishing: the words ip,
    // "a b" and "" become ip 'a b' ''.
    bool plain = !w.empty() && w.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-./:=,+@%") ==
                                   std::string::npos;
    out += plain ? w : sh_quote(w);
  }
  return out;
}

namespace {

// Paths that stay as they are under a root prefix.
std::string redirect_target(std::string_view path) {
  if (path == "/dev/null") return std::string(path);
  return rooted(path);
}

// Waits up to `ms` for `pid` to end: true with its wait status when it did.
bool ended_within(pid_t pid, long ms, int& status) {
  // A pidfd turns readable when the process ends, so poll can sleep until then. Where the call
  // fails the descriptor is negative and the loop checks every 10 ms instead.
  int pfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  struct timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  bool ended = true;
  for (;;) {
    // Checked before the clock, so a child that has already ended is reaped even when no time is
    // left. The call also collects the wait status, so the caller must not wait for this pid again
    // after a true result.
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid || (r < 0 && errno != EINTR)) break;
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // The nanosecond difference may be negative and still comes out right: from 10.9 s to 12.1 s
    // is 2000 - 800 = 1200 ms, which leaves 3800 of 5000. The monotonic clock keeps wall-clock
    // changes out of the limit.
    long left = ms - ((now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000);
    if (left <= 0) {
      ended = false;
      break;
    }
    if (pfd >= 0) {
      pollfd p{pfd, POLLIN, 0};
      // The result is not looked at: whether poll saw the end, ran out of time or was interrupted,
      // the next turn asks waitpid and the clock again.
      poll(&p, 1, static_cast<int>(left));
    } else {
      usleep(10000);
    }
  }
  if (pfd >= 0) close(pfd);
  return ended;
}

// Waits for `pid` at most `timeout` seconds (0: no limit); kills it when the
// time is up. Returns the wait status, or -1 when killed.
int wait_child(pid_t pid, int timeout) {
  int status = 0;
  if (timeout <= 0) {
    // A signal handled by this process can interrupt the wait; only that error repeats it.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
  }
  if (ended_within(pid, timeout * 1000L, status)) return status;
  ::kill(pid, SIGKILL);
  // SIGKILL does not remove the process entry; this wait reaps it so that no zombie stays behind.
  waitpid(pid, &status, 0);
  return -1;
}

// Reduces a wait status to 0..255 for a normal exit. Both the -1 of a timed-out child and an end
// by signal become -1, so callers that must tell a signal apart have to look at the raw status
// first.
int status_result(int status) {
  if (status < 0) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return -1;
}

}  // namespace

// Nothing is special to the shell inside single quotes except the closing quote. Each quote in the
// value therefore closes the string, adds an escaped quote and opens it again.
std::string sh_quote(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'')
      out += "'\\''";
    else
      out.push_back(c);
  }
  out.push_back('\'');
  return out;
}

namespace {

// Where a child's standard streams go: paths under the root prefix, empty
// for inherited.
struct Streams {
  std::string in;
  std::string out;
  bool append = false;
  bool err_too = true;  // stderr goes where stdout goes
  mode_t mode = 0644;   // of a created output file
  int in_fd = -1;       // stdin from this descriptor (a pipe) instead of `in`
  const std::vector<std::string>* env = nullptr;  // "NAME=value" set for the child
  int out_fd = -1;      // stdout to this descriptor (closed in the child)
};

// This process's environment with `set` put in place of same-named entries.
std::vector<char*> child_environment(const std::vector<std::string>& set) {
  // The result holds pointers into environ and into `set`, not copies, so both must stay unchanged
  // until the child has been spawned. The closing null is required by the exec family.
  std::vector<char*> out;
  // Compares whole names up to '=', so setting "PATH=/bin" replaces PATH but leaves PATHX alone.
  auto name_of = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
  for (char** e = environ; *e; ++e) {
    bool replaced = false;
    for (const auto& s : set) replaced = replaced || name_of(s) == name_of(*e);
    if (!replaced) out.push_back(*e);
  }
  for (const auto& s : set) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

// ">FILE", ">>FILE" (stdout and stderr) or "<FILE".
void set_redirect(Streams& io, const char* redirect) {
  if (!redirect || !*redirect) return;
  std::string_view r = redirect;
  // Tested before the single '>', which would match as well and take the second '>' as part of the
  // file name. Text starting with any other character leaves the streams inherited.
  if (r.substr(0, 2) == ">>") {
    io.out = redirect_target(r.substr(2));
    io.append = true;
  } else if (r[0] == '>') {
    io.out = redirect_target(r.substr(1));
  } else if (r[0] == '<') {
    io.in = redirect_target(r.substr(1));
  }
}

// Common path of the posix_spawn callers, which must have ruled out an empty argv or program name,
// since argv[0][0] is read at once. With `ppid` set it returns 0 as soon as the child exists and
// the caller owns the waiting; otherwise it waits and returns the exit status.
int spawn(const std::vector<std::string>& argv, const Streams& io, int timeout, pid_t* ppid, bool log) {
  // The shell is the system's own, also under a root prefix.
  std::string prog = argv[0][0] == '/' && argv[0] != "/bin/sh" ? rooted(argv[0]) : argv[0];
  // Only the path to execute gets the root prefix; the child still sees the unprefixed argv[0].
  // The pointers borrow from `argv`, which outlives the spawn call.
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& w : argv) args.push_back(const_cast<char*>(w.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // File actions run in the child in the order they are added. A given descriptor takes precedence
  // over a path.
  if (io.in_fd >= 0)
    posix_spawn_file_actions_adddup2(&fa, io.in_fd, 0);
  else if (!io.in.empty())
    posix_spawn_file_actions_addopen(&fa, 0, io.in.c_str(), O_RDONLY, 0);
  if (io.out_fd >= 0) {
    posix_spawn_file_actions_adddup2(&fa, io.out_fd, 1);
    posix_spawn_file_actions_addclose(&fa, io.out_fd);
  } else if (!io.out.empty()) {
    posix_spawn_file_actions_addopen(&fa, 1, io.out.c_str(), O_WRONLY | O_CREAT | (io.append ? O_APPEND : O_TRUNC),
                                     io.mode);
    // Must follow the open of descriptor 1. Duplicating it gives both streams one file offset, so
    // their output does not overwrite each other.
    if (io.err_too) posix_spawn_file_actions_adddup2(&fa, 1, 2);
  }
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  // Blocked and ignored signals are inherited across exec. The child starts with nothing blocked
  // and with SIGPIPE and SIGCHLD at their defaults, whatever this process has set.
  posix_spawnattr_setsigmask(&attr, &none);
  sigset_t deflt;
  sigemptyset(&deflt);
  sigaddset(&deflt, SIGPIPE);
  sigaddset(&deflt, SIGCHLD);
  posix_spawnattr_setsigdefault(&attr, &deflt);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> env;
  if (io.env) env = child_environment(*io.env);
  char** envp = io.env ? env.data() : environ;
  pid_t pid = -1;
  // An absolute path is executed as it is, while any other name goes through the PATH search of
  // posix_spawnp.
  int rc = argv[0][0] == '/' ? posix_spawn(&pid, prog.c_str(), &fa, &attr, args.data(), envp)
                             : posix_spawnp(&pid, prog.c_str(), &fa, &attr, args.data(), envp);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  processes_changed();
  if (rc != 0) {
    nrv_loginfo("service", "cannot run %s: %s", argv[0].c_str(), std::strerror(rc));
    return -1;
  }
  if (log) nrv_loginfo(base_name(argv[0]).c_str(), "started %s (pid %d)", argv[0].c_str(), pid);
  if (ppid) {
    *ppid = pid;
    return 0;
  }
  return status_result(wait_child(pid, timeout));
}

}  // namespace

int run_argv(const std::vector<std::string>& argv, const char* redirect, int timeout, pid_t* ppid, bool log) {
  if (argv.empty() || argv[0].empty()) return -1;
  if (record_commands()) {
    // The file a command reads is part of what it does: "exec iptables-restore </tmp/.ipt".
    bool reads = redirect && redirect[0] == '<';
    // Only an input redirect is recorded here; output redirects are left out of the call log.
    record_call("exec " + command_line(argv) + (reads ? " " + std::string(redirect) : ""));
    // No child exists in record mode, so the pid is given a defined value of 0.
    if (ppid) *ppid = 0;
    return 0;
  }
  Streams io;
  set_redirect(io, redirect);
  return spawn(argv, io, timeout, ppid, log);
}

int start_daemon(const std::vector<std::string>& argv, std::string_view process, const std::vector<std::string>& env) {
  if (argv.empty() || argv[0].empty()) return -1;
  pid_t pid = 0;
  if (record_commands()) {
    std::string words;
    // Each setting is quoted by itself and followed by a space, so the record reads like a shell
    // line with assignments before the command.
    for (const auto& e : env) words += command_line({e}) + " ";
    record_call("exec " + words + command_line(argv));
    return 0;
  }
  Streams io;
  if (!env.empty()) io.env = &env;
  if (spawn(argv, io, 0, &pid, true) != 0) return -1;
  const std::string name = base_name(argv[0]);
  int status = 0;
  // A true result means the started process has ended and been reaped; the checks below then
  // decide between a failed start and one that put itself in the background.
  if (!ended_within(pid, kDaemonSettleMs, status)) return 0;  // still running
  if (WIFSIGNALED(status)) {
    nrv_loginfo(name.c_str(), "%s ended right after its start (signal %d)", name.c_str(), WTERMSIG(status));
    return -1;
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
    nrv_loginfo(name.c_str(), "%s ended right after its start (exit status %d)", name.c_str(), WEXITSTATUS(status));
    return -1;
  }
  // It went to the background: its daemon must be there.
  if (pidof(process) > 0) return 0;
  nrv_loginfo(name.c_str(), "%s ended right after its start: no %.*s runs", name.c_str(),
              static_cast<int>(process.size()), process.data());
  return -1;
}

int Argv::start_daemon(std::string_view process) const { return nrv::start_daemon(words_, process); }

int run_with_input(const std::vector<std::string>& argv, std::string_view input) {
  if (argv.empty() || argv[0].empty()) return -1;
  if (record_commands()) {
    record_call("exec " + command_line(argv) + " <(input)");
    return 0;
  }
  int fds[2];
  // Close-on-exec keeps the child from inheriting the write end. If it held that end itself, it
  // would never see the end of its input.
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  Streams io;
  io.in_fd = fds[0];
  io.out = "/dev/null";
  pid_t pid = -1;
  // Asking for the pid makes spawn return without waiting. The input has to be written first,
  // because a child reading to the end of the pipe would otherwise never finish.
  int rc = spawn(argv, io, 0, &pid, false);
  // With the parent's read end closed, a child that exits early makes the write fail rather than
  // block on a full pipe.
  close(fds[0]);
  if (rc != 0) {
    close(fds[1]);
    return -1;
  }
  // A program that does not read all of it ends the write with EPIPE, not a
  // signal: SIGPIPE is ignored around the write.
  struct sigaction ign {}, old {};
  ign.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ign, &old);
  for (size_t done = 0; done < input.size();) {
    // A pipe may take only part of the data, so the loop goes on from `done`.
    ssize_t n = write(fds[1], input.data() + done, input.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  // Closing the write end is what signals end of input; it has to come before the wait below.
  close(fds[1]);
  sigaction(SIGPIPE, &old, nullptr);
  return status_result(wait_child(pid, 0));
}

int run_to_file(const std::vector<std::string>& argv, std::string_view in_path, std::string_view out_path) {
  if (argv.empty() || argv[0].empty() || out_path.empty()) return -1;
  if (record_commands()) {
    record_call("exec " + command_line(argv) + (in_path.empty() ? "" : " <" + std::string(in_path)) + " >" +
                std::string(out_path));
    return 0;
  }
  Streams io;
  if (!in_path.empty()) io.in = redirect_target(in_path);
  io.out = redirect_target(out_path);
  // Keeps error messages out of the output file. The mode set next applies only when the file is
  // created; an existing file keeps its permissions.
  io.err_too = false;
  io.mode = 0600;
  return spawn(argv, io, 0, nullptr, false);
}

int run_with_env(const std::vector<std::string>& argv, const std::vector<std::string>& env, const char* redirect) {
  if (argv.empty() || argv[0].empty()) return -1;
  if (record_commands()) {
    record_call("exec " + command_line(env) + " " + command_line(argv) +
                (redirect && *redirect ? std::string(" ") + redirect : ""));
    return 0;
  }
  Streams io;
  // Only the address is stored, so `env` must live until spawn returns, which it does as the
  // caller's argument.
  io.env = &env;
  set_redirect(io, redirect);
  return spawn(argv, io, 0, nullptr, false);
}

int run_capture(const std::vector<std::string>& argv, std::string& out, size_t max_bytes) {
  out.clear();
  if (argv.empty() || argv[0].empty()) return -1;
  if (record_commands()) {
    record_call("exec " + command_line(argv));
    return 0;
  }
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  Streams io;
  io.out_fd = fds[1];
  pid_t pid = -1;
  if (spawn(argv, io, 0, &pid, false) != 0) {
    close(fds[0]);
    close(fds[1]);
    return -1;
  }
  // The parent's copy of the write end must go before reading, or read would never report the end
  // of the output.
  close(fds[1]);
  char buf[4096];
  for (;;) {
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // Reading goes on after the limit so that the child does not block on a full pipe. With a
    // limit of 65536 and 65000 bytes held, a read of 4096 keeps 536; later reads keep 0.
    size_t room = max_bytes > out.size() ? max_bytes - out.size() : 0;
    out.append(buf, std::min(room, static_cast<size_t>(n)));
  }
  close(fds[0]);
  int status = wait_child(pid, 0);
  // Checked before status_result, which would turn an end by signal into the -1 that stands for a
  // failed start.
  if (WIFSIGNALED(status)) return -2;
  return status_result(status);
}

int start_detached(int (*body)(void*), void* arg) {
  // Nothing buffered before the fork is written twice; what the body prints
  // is written before the child ends (_exit flushes nothing).
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid > 0) return 0;
  // A new session detaches the child from the caller's terminal and process group, so signals sent
  // to that group do not reach it.
  setsid();
  forget_locks_in_child();
  int rc = body(arg);
  std::fflush(nullptr);
  // Only the low eight bits reach the parent: a body result of -1 ends as 255, and 256 as 0.
  _exit(rc & 0xff);
}

}  // namespace nrv

int _evalpid(const char* const argv[], const char* redirect, int timeout, pid_t* ppid) {
  std::vector<std::string> words;
  // A null argv gives an empty list, which run_argv answers with -1.
  for (int i = 0; argv && argv[i]; ++i) words.emplace_back(argv[i]);
  return nrv::run_argv(words, redirect, timeout, ppid, false);
}

int _log_evalpid(const char* const argv[], const char* redirect, int timeout, pid_t* ppid) {
  std::vector<std::string> words;
  for (int i = 0; argv && argv[i]; ++i) words.emplace_back(argv[i]);
  pid_t dummy = 0;
  // Without `ppid`, the timeout chooses the mode: above 0 the null pointer makes the call wait,
  // while 0 passes the dummy and leaves the program running in the background.
  return nrv::run_argv(words, redirect, timeout, ppid ? ppid : (timeout > 0 ? nullptr : &dummy), true);
}

int nrv_system(const char* cmd) {
  if (!cmd || !*cmd) return -1;
  return nrv::run_argv({"/bin/sh", "-c", cmd}, nullptr, 0, nullptr, false);
}

int sysprintf(const char* fmt, ...) {
  char line[nrv::kShellLineMax];
  va_list ap;
  va_start(ap, fmt);
  int n = std::vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  // vsnprintf returns the length the full text needs, so a result of 2048 or more means the line
  // was cut. Running a cut command could do something else than intended, so it is refused.
  if (n < 0 || static_cast<size_t>(n) >= sizeof line) {
    nrv_loginfo("service", "shell line too long, not run");
    return -1;
  }
  return nrv_system(line);
}

namespace nrv {

int run_in_new_netns(const std::vector<std::string>& argv, std::string_view in_path) {
  if (argv.empty() || argv[0].empty()) return -1;
  if (record_commands()) {
    record_call("exec-netns " + command_line(argv) + (in_path.empty() ? "" : " <" + std::string(in_path)));
    return 0;
  }
  // Paths and argument pointers are prepared before the fork, so the child has only system calls
  // and the exec left to do.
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
    // Must come before the exec so that the program starts inside the new namespace. Exit status
    // 126 marks a failure here; 127 marks a failed redirect or exec, and the caller receives
    // either as an ordinary exit status.
    if (unshare(CLONE_NEWNET) < 0) _exit(126);
    int fd = in.empty() ? -1 : open(in.c_str(), O_RDONLY | O_CLOEXEC);
    // dup2 clears close-on-exec on the copy, so descriptor 0 survives the exec while the original
    // closes.
    if (!in.empty() && (fd < 0 || dup2(fd, 0) < 0)) _exit(127);
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null < 0 || dup2(null, 1) < 0 || dup2(null, 2) < 0) _exit(127);
    execvp(prog.c_str(), args.data());
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace nrv
