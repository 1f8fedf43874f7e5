// Helpers of the boot tests: a store seeded with exactly some settings, and
// reading it back after the real binary changed it.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "store/nvram.h"
#include "support/testenv.h"

namespace nrv::test {

using Settings = std::vector<std::pair<std::string, std::string>>;

// Replaces the whole store by `settings`.
inline void seed_store(const Settings& settings) {
  nvram_clear();
  NvramBatch batch;
  for (const auto& [k, v] : settings) nvram_set(k, v);
}

// A value as the store holds it now (after another process wrote it).
inline std::optional<std::string> stored(const std::string& key) {
  nvram_reset_for_tests();
  const char* v = nvram_get(key);
  return v ? std::optional<std::string>(v) : std::nullopt;
}

// Runs `service <row> start` in the root.
inline RunResult start_row(const TempRoot& root, const std::string& row, std::map<std::string, std::string> env = {}) {
  env["NRV_ROOT"] = root.path();
  auto r = run_service({row, "start"}, env);
  nvram_reset_for_tests();
  return r;
}

}  // namespace nrv::test
