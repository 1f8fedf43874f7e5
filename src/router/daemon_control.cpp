#include "router/daemon_control.h"

#include <signal.h>
#include <time.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/sys/files.h"
#include "platform/sys/log.h"
#include "platform/sys/proc.h"
#include "store/nvram.h"

namespace {

void sleep_ms(long ms) {
  timespec ts{ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) != 0) {
  }
}

}  // namespace

int stop_daemon_timeout(const char* process, const char* label, int seconds) {
  if (nvram_matchi("console_debug", 1)) nrv_loginfo(process, "%s trying to stop", label);
  // The processes found are the ones signalled: one scan of /proc for both.
  const std::vector<pid_t> pids = pids_of(process);
  if (pids.empty()) return 0;
  for (pid_t pid : pids) nrv_kill(pid, SIGTERM);
  // The wait follows the pids signalled, not the name: a process on its way
  // out has lost its command line (a scan by name no longer finds it) while
  // it may still hold its sockets, and a restart right after must bind them.
  auto any_alive = [&pids] { return std::any_of(pids.begin(), pids.end(), process_alive); };
  // Polled every 10 ms: a daemon usually exits within a few, and a restart
  // waits on this.
  for (int polls = 0; polls < seconds * 100 && any_alive(); ++polls) sleep_ms(10);
  if (any_alive()) {
    nrv_loginfo(process, "%s hanging, send SIGKILL", label);
    for (pid_t pid : pids)
      if (process_alive(pid)) nrv_kill(pid, SIGKILL);
    for (int i = 0; i < 50 && any_alive(); ++i) sleep_ms(20);
  }
  nrv_loginfo(process, "%s successfully stopped", label);
  return 1;
}

int stop_daemon(const char* process, const char* label) { return stop_daemon_timeout(process, label, 2); }

int reload_daemon(const char* process) {
  if (pidof(process) < 1) return -1;
  killall(process, SIGHUP);
  nrv_loginfo(process, "config reloaded");
  return 0;
}

int write_key_file(std::string_view key, const char* path) {
  std::string value = nvram_safe_get(key);
  if (value.empty()) return -1;
  if (value.back() != '\n') value.push_back('\n');
  // Created private from the start; never readable by others, not even briefly.
  return nrv::write_file(path, value, 0600);
}
