// Small helpers shared by the benchmarks.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>

#include <cstdio>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/sys/root.h"
#include "store/nvram.h"

extern char** environ;

namespace bench {

inline double now_us() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e6 + t.tv_nsec / 1e3;
}

inline double now_ms() { return now_us() / 1e3; }

inline double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Runs argv with exactly `env`, output discarded, and waits: its time in
// microseconds. Exits the benchmark when the program does not end with
// `expected_status`.
inline double run_us(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                     int expected_status = 0) {
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  double t0 = now_us();
  pid_t pid;
  if (posix_spawn(&pid, args[0], &fa, nullptr, args.data(), envp.data()) != 0) std::exit(1);
  int st = 0;
  waitpid(pid, &st, 0);
  double t = now_us() - t0;
  posix_spawn_file_actions_destroy(&fa);
  if (!WIFEXITED(st) || WEXITSTATUS(st) != expected_status) {
    std::fprintf(stderr, "%s exited with %d\n", argv[0].c_str(), st);
    std::exit(1);
  }
  return t;
}

// Points the process at a fresh empty root under /tmp (no log file) and
// returns its path; "" when it cannot be made.
inline std::string temp_root() {
  char tmpl[] = "/tmp/nrvbench.XXXXXX";
  if (!mkdtemp(tmpl)) return "";
  setenv("NRV_ROOT", tmpl, 1);
  unsetenv("NRV_LOG");
  nrv::reset_environment_cache();
  nrv::nvram_reset_for_tests();
  return tmpl;
}

// Runs argv with `env` added to this environment, output discarded, and
// waits: its exit status, -1 when it could not run.
inline int spawn_wait(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  std::vector<char*> a, e;
  for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
  a.push_back(nullptr);
  for (char** p = environ; *p; ++p) e.push_back(*p);
  for (const auto& s : env) e.push_back(const_cast<char*>(s.c_str()));
  e.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  int rc = posix_spawn(&pid, a[0], &fa, nullptr, a.data(), e.data());
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  int st = 0;
  waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

}  // namespace bench
