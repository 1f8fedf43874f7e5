/*
 * Leaves a crash report when the process takes a fatal signal. airbag_init fills fixed buffers
 * with the program name and the output paths while allocating is still allowed, then installs the
 * handler; airbag_setpostinfo replaces the step text as the program moves on. The handler builds
 * one line from those buffers, appends it with a backtrace to the crash file and the optional log,
 * sends the line alone to syslog when there is no root prefix, and raises the signal again.
 */
#include "platform/sys/airbag.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/sys/root.h"

// Weak, so that a static program without this symbol still links and sees a null address.
extern "C" [[gnu::weak]] const char _DYNAMIC[];

namespace {

// Everything the handler needs is prepared here: it may only use
// async-signal-safe calls.
char g_prog[64] = "service";
char g_step[128] = "";
char g_crash_path[512] = "";
char g_log_path[512] = "";
bool g_syslog = false;
alignas(16) char g_altstack[64 * 1024];

// Appends s at offset at and returns the new end, so calls can be chained. Text that does not fit
// is cut, with one byte kept for the NUL.
size_t put(char* buf, size_t at, size_t size, const char* s) {
  while (*s && at + 1 < size) buf[at++] = *s++;
  buf[at] = '\0';
  return at;
}

size_t put_num(char* buf, size_t at, size_t size, long n) {
  char tmp[24];
  int i = 0;
  bool neg = n < 0;
  // Negated as unsigned, because -n would overflow for the smallest long.
  unsigned long u = neg ? -static_cast<unsigned long>(n) : static_cast<unsigned long>(n);
  // Digits come out lowest first, so 139 is stored as "931" and copied backwards below. The do
  // loop gives 0 its one digit.
  do tmp[i++] = static_cast<char>('0' + u % 10); while ((u /= 10) && i < 22);
  if (neg) tmp[i++] = '-';
  while (i > 0 && at + 1 < size) buf[at++] = tmp[--i];
  buf[at] = '\0';
  return at;
}

void write_report(int fd, const char* line, void* const* frames, int nframes) {
  if (fd < 0) return;
  ssize_t n = write(fd, line, strlen(line));
  (void)n;
  backtrace_symbols_fd(frames, nframes, fd);
}

void crash_handler(int sig) {
  char line[256];
  size_t at = put(line, 0, sizeof line, g_prog);
  at = put(line, at, sizeof line, ": crash, signal ");
  at = put_num(line, at, sizeof line, sig);
  at = put(line, at, sizeof line, ", pid ");
  at = put_num(line, at, sizeof line, getpid());
  at = put(line, at, sizeof line, ", step ");
  at = put(line, at, sizeof line, g_step[0] ? g_step : "(none)");
  put(line, at, sizeof line, "\n");

  void* frames[32];
  int nframes = backtrace(frames, 32);
  if (g_crash_path[0]) {
    int fd = open(g_crash_path, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
    write_report(fd, line, frames, nframes);
    if (fd >= 0) close(fd);
  }
  if (g_log_path[0]) {
    int fd = open(g_log_path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    write_report(fd, line, frames, nframes);
    if (fd >= 0) close(fd);
  }
  if (g_syslog) {
    int s = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s >= 0) {
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      std::strcpy(addr.sun_path, "/dev/log");
      char msg[300];
      size_t m = put(msg, 0, sizeof msg, "<10>");  // daemon facility, critical
      put(msg, m, sizeof msg, line);
      sendto(s, msg, strlen(msg), 0, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
      close(s);
    }
  }
  // The signal stays blocked while its handler runs, so the raised one is pending until the return
  // and then ends the process by the default action.
  signal(sig, SIG_DFL);
  raise(sig);
}

}  // namespace

void airbag_init(int argc, char** argv) {
  if (argc > 0 && argv && argv[0]) {
    const char* base = std::strrchr(argv[0], '/');
    put(g_prog, 0, sizeof g_prog, base ? base + 1 : argv[0]);
  }
  // rooted() yields a std::string, which the handler could not build, so the finished path is
  // copied to a plain buffer here.
  std::string crash = nrv::rooted("/tmp/crash.log");
  put(g_crash_path, 0, sizeof g_crash_path, crash.c_str());
  if (const char* log = std::getenv("NRV_LOG")) put(g_log_path, 0, sizeof g_log_path, log);
  g_syslog = nrv::root().empty();

  // In a dynamic build backtrace() loads its unwinder on first use: do that
  // now, not in the handler. A static build has it linked in (and the first
  // call would cost more than the rest of a start-up).
  if (&_DYNAMIC != nullptr) {
    void* warm[1];
    backtrace(warm, 1);
  }

  // A stack overflow leaves no room to run a handler on the normal stack, so it gets its own. The
  // setting holds for the calling thread only.
  stack_t ss{};
  ss.ss_sp = g_altstack;
  ss.ss_size = sizeof g_altstack;
  sigaltstack(&ss, nullptr);
  struct sigaction sa{};
  sa.sa_handler = crash_handler;
  sa.sa_flags = SA_ONSTACK | SA_RESETHAND;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGSEGV, SIGBUS, SIGABRT, SIGFPE}) sigaction(sig, &sa, nullptr);
}

void airbag_setpostinfo(const char* label) { put(g_step, 0, sizeof g_step, label ? label : ""); }
