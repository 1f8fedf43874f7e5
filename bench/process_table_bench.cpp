// The process lookups of the boot's start sequence (`service init_start
// start` in record mode, outside commands recorded too, as its tests run
// it): how many times the process table is read, against the number of
// lookups, each of which read the whole table before. In this process,
// under a fresh root each run. Run: process_table_bench [runs]
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "bench_util.h"
#include "boot/boot.h"
#include "platform/sys/board.h"
#include "platform/sys/proc.h"
#include "platform/sys/root.h"

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::atoi(argv[1]) : 9;
  std::vector<double> ms;
  ProcessTableStats used{};
  for (int i = 0; i < runs; ++i) {
    std::string root = bench::temp_root();
    if (root.empty()) return 1;
    setenv("NRV_SYS", "record", 1);
    setenv("NRV_RECORD_COMMANDS", "1", 1);
    nrv::reset_environment_cache();
    nrv::board_reset_for_tests();
    const ProcessTableStats before = process_table_stats();
    double t0 = bench::now_ms();
    start_init_start();
    ms.push_back(bench::now_ms() - t0);
    const ProcessTableStats after = process_table_stats();
    used = {after.readings - before.readings, after.lookups - before.lookups};
    std::filesystem::remove_all(root);
  }
  std::printf("init_start (record mode): %u readings of the process table for %u lookups; %.2f ms (median of %d)\n",
              used.readings, used.lookups, bench::median(ms), runs);
  bench::figure("init_start (record mode): readings of the process table", used.readings,
                "its process lookups (a reading each before)", used.lookups, "max", 1, "count");
  return 0;
}
