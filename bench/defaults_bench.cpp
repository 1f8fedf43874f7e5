// Restoring ~2,000 defaults, against 2000 plain sets in one batch measured
// in the same run:
//  - a full reset (store cleared, 2000 defaults, board table, housekeeping);
//  - filling in with nothing missing (every key already there);
//  - filling in half of them.
// Each is one store batch. Run: defaults_bench [repetitions]
#include "bench_util.h"
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "boot/defaults.h"
#include "platform/sys/root.h"
#include "store/nvram.h"

namespace {


double median_us(int reps, const std::function<void()>& prepare, const std::function<void()>& work) {
  std::vector<double> t;
  for (int i = 0; i < reps; ++i) {
    prepare();
    double t0 = bench::now_us();
    work();
    t.push_back(bench::now_us() - t0);
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int reps = argc > 1 ? std::max(5, std::atoi(argv[1])) : 31;
  const std::string root = bench::temp_root();
  if (root.empty()) return 2;
  const char* tmpl = root.c_str();

  // A table the size of a full build's: the real defaults, then made-up keys.
  std::vector<std::string> keys, values;
  for (unsigned i = 0; i < nrv_builtin_defaults_count; ++i) {
    keys.emplace_back(nrv_builtin_defaults[i].key);
    values.emplace_back(nrv_builtin_defaults[i].value);
  }
  for (int i = 0; keys.size() < 2000; ++i) {
    keys.push_back("bench_default_" + std::to_string(i));
    values.push_back("value " + std::to_string(i));
  }
  std::vector<DefaultSetting> table;
  for (size_t i = 0; i < keys.size(); ++i) table.push_back({keys[i].c_str(), values[i].c_str()});

  auto plain_batch = [&] {
    nrv::NvramBatch b;
    for (const DefaultSetting& d : table) nvram_set(d.key, d.value);
  };
  auto restore = [&] { nrv::boot::restore_defaults(table); };
  auto reset_requested = [] {
    nvram_clear();
    nvram_set("router_name", "bench");
    nvram_set("sv_restore_defaults", "1");
  };

  double ref = median_us(
      reps, [] { nvram_clear(); }, plain_batch);
  double full = median_us(reps, reset_requested, restore);
  double none_missing = median_us(
      reps, [] {}, restore);
  double half = median_us(
      reps,
      [&] {
        nrv::NvramBatch b;
        for (size_t i = 0; i < table.size(); i += 2) nvram_unset(table[i].key);
      },
      restore);

  std::printf("%zu defaults, median of %d runs each:\n", table.size(), reps);
  std::printf("  reference, %zu sets in one batch into an empty store: %.0f us\n", table.size(), ref);
  std::printf("  full reset: %.0f us (%.2fx the reference)\n", full, full / ref);
  std::printf("  fill in, nothing missing: %.0f us (%.2fx)\n", none_missing, none_missing / ref);
  std::printf("  fill in, half missing: %.0f us (%.2fx)\n", half, half / ref);
  std::string sets = std::to_string(table.size()) + " plain sets in one batch";
  bench::figure("defaults: full reset (" + std::to_string(table.size()) + " keys)", full, sets, ref);
  bench::figure("defaults: fill in, nothing missing", none_missing, sets, ref);

  std::filesystem::remove_all(tmpl);
  return 0;
}
