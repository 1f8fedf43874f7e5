// Small helpers shared by the benchmarks: clocks, medians, running a
// program, and the figures of the goal table that bench/run prints.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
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

// One run of a program: wall time from spawn to reaped, its peak memory
// and its exit status (-1 when it could not run or was killed).
struct Run {
  double us = 0;
  long max_rss_kib = 0;
  int status = -1;
};

// Runs argv (a path or a name on PATH) with stdout and stderr to /dev/null
// (stdin from `input` when given); `env` replaces the environment when not
// empty.
inline Run run(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
               const char* input = nullptr) {
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (input) posix_spawn_file_actions_addopen(&fa, 0, input, O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  Run r;
  double t0 = now_us();
  pid_t pid;
  int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), env.empty() ? environ : envp.data());
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return r;
  int st = 0;
  rusage ru{};
  wait4(pid, &st, 0, &ru);
  r.us = now_us() - t0;
  r.max_rss_kib = ru.ru_maxrss;
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

// Runs argv with exactly `env`, output discarded, and waits: its time in
// microseconds. Exits the benchmark when the program does not end with
// `expected_status`.
inline double run_us(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                     int expected_status = 0) {
  Run r = run(argv, env);
  if (r.status != expected_status) {
    std::fprintf(stderr, "%s exited with %d\n", argv[0].c_str(), r.status);
    std::exit(1);
  }
  return r.us;
}

// Peak memory (KiB) of one run of argv, measured by the small static
// peak_rss program (a child's peak includes its parent's memory); -1 when
// it did not run well.
inline long peak_rss_kib(const std::vector<std::string>& argv, const std::vector<std::string>& env = {}) {
  std::vector<std::string> words{NRV_PEAK_RSS};
  words.insert(words.end(), argv.begin(), argv.end());
  std::vector<char*> args, envp;
  for (const auto& a : words) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  int p[2];
  if (pipe(p) != 0) return -1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, p[1], 1);
  posix_spawn_file_actions_addclose(&fa, p[0]);
  pid_t pid;
  int rc = posix_spawn(&pid, args[0], &fa, nullptr, args.data(), env.empty() ? environ : envp.data());
  posix_spawn_file_actions_destroy(&fa);
  close(p[1]);
  char buf[32] = {};
  ssize_t got = rc == 0 ? read(p[0], buf, sizeof buf - 1) : -1;
  close(p[0]);
  if (rc != 0) return -1;
  int st = 0;
  waitpid(pid, &st, 0);
  if (got <= 0 || !WIFEXITED(st) || WEXITSTATUS(st) != 0) return -1;
  return std::atol(buf);
}

// One figure of the goal table: ours against its peer measured in the same
// run, with the goal beside it. Written as a tab-separated line to the file
// NRV_BENCH_TABLE names (bench/run sets it), and nowhere else.
//   unit: "us" or "bytes" (how bench/run prints the two values);
//   goal: "ratio" (ours/peer at most `limit`), "max" (ours at most `limit`,
//   in the unit) or "" (no goal: a figure for comparison).
inline void figure(const std::string& what, double ours, const std::string& peer, double peer_value,
                   const char* goal = "", double limit = 0, const char* unit = "us") {
  const char* path = getenv("NRV_BENCH_TABLE");
  if (!path || !*path) return;
  if (FILE* f = std::fopen(path, "a")) {
    std::fprintf(f, "%s\t%.3f\t%s\t%.3f\t%s\t%g\t%s\n", what.c_str(), ours, peer.c_str(), peer_value, goal, limit,
                 unit);
    std::fclose(f);
  }
}

// A figure that could not be measured here, and why.
inline void not_measured(const std::string& what, const std::string& why) { figure(what, -1, why, -1); }


// Runs argv with `env` added to this environment, output discarded, and
// waits: its exit status, -1 when it could not run.
inline int spawn_wait(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  std::vector<std::string> all;
  for (char** p = environ; *p; ++p) all.emplace_back(*p);
  all.insert(all.end(), env.begin(), env.end());
  return run(argv, all).status;
}

}  // namespace bench
