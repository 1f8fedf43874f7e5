// One `service` invocation against `true`: the dynamic /bin/true of the
// system and a static `true` (the least a static program costs), all
// spawned the same way, alternating, so machine noise hits each alike.
// Medians, and the peak memory of each. Run: service_startup_bench [rounds]
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_util.h"

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 2000;
  std::string root = bench::temp_root();
  if (root.empty()) return 1;
  struct Case {
    const char* label;
    std::vector<std::string> argv;
  };
  const Case cases[] = {
      {"/bin/true (dynamic)", {"/bin/true"}},
      {"true (static)", {NRV_STATIC_TRUE}},
      {"service getmask main 255.255.255.0", {NRV_SERVICE_BIN, "getmask", "main", "255.255.255.0"}},
      {"service <row> main (not found)", {NRV_SERVICE_BIN, "nfs", "main", "x"}},
      {"service <row> stop (empty slot)", {NRV_SERVICE_BIN, "crashtest", "stop"}},
      // An empty start: the dispatcher's row lock is all it does.
      {"service <row> start (row lock)", {NRV_SERVICE_BIN, "devinit_arch", "start"}},
      {"nvram get lan_ipaddr", {std::filesystem::path(NRV_SERVICE_BIN).parent_path() / "nvram", "get", "lan_ipaddr"}},
  };
  constexpr size_t kCases = std::size(cases);
  std::vector<double> us[kCases];
  long rss[kCases] = {};
  for (int i = 0; i < rounds; ++i)
    for (size_t c = 0; c < kCases; ++c) us[c].push_back(bench::run(cases[c].argv).us);
  for (size_t c = 0; c < kCases; ++c) rss[c] = bench::peak_rss_kib(cases[c].argv);
  double dyn = bench::median(us[0]), stat = bench::median(us[1]);
  std::printf("%-36s %10s %12s %12s %10s\n", "command (median of runs)", "us/run", "/ dyn. true", "/ st. true",
              "peak KiB");
  for (size_t c = 0; c < kCases; ++c) {
    double m = bench::median(us[c]);
    std::printf("%-36s %10.1f %12.2f %12.2f %10ld\n", cases[c].label, m, m / dyn, m / stat, rss[c]);
  }
  double small = bench::median(us[2]);
  bench::figure("service getmask main (a small main routine)", small, "/bin/true (dynamic)", dyn, "ratio", 0.8);
  bench::figure("service getmask main (a small main routine)", small, "true (static)", stat);
  bench::figure("peak memory: service getmask main", static_cast<double>(rss[2]), "true (static)",
                static_cast<double>(rss[1]), "max", 4096, "KiB");
  bench::figure("peak memory: nvram get", static_cast<double>(rss[6]), "true (static)", static_cast<double>(rss[1]),
                "max", 4096, "KiB");
  std::filesystem::remove_all(root);
  return 0;
}
