// Small helpers shared by the benchmarks.
#pragma once

#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/sys/root.h"
#include "store/nvram.h"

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

}  // namespace bench
