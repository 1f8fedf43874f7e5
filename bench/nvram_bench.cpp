// Settings store benchmarks, each against a reference measured in the same run:
//  - 50 reads in a fresh process: this program re-run to read 50 keys, minus
//    the same program re-run doing nothing; and `nvram get` (static) against
//    the static binary printing its usage and /bin/true.
//  - one set, and 2000 sets in one batch, in this process.
// Run: nvram_bench [iterations]
#include "bench_util.h"
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/sys/root.h"
#include "store/nvram.h"

extern char** environ;

namespace {


std::string key(int i) { return "bench_key_" + std::to_string(i); }

int read50() {
  int found = 0;
  for (int i = 0; i < 50; ++i) found += nvram_get(key(i * 40)) != nullptr;
  return found == 50 ? 0 : 1;
}

// Median wall time of spawning argv and waiting for it.
double spawn_median(const std::vector<std::string>& argv, int n, bool must_succeed = true) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  std::vector<double> t;
  for (int i = 0; i < n; ++i) {
    double t0 = bench::now_us();
    pid_t pid;
    if (posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ) != 0) std::exit(2);
    int st;
    waitpid(pid, &st, 0);
    t.push_back(bench::now_us() - t0);
    if (must_succeed && (!WIFEXITED(st) || WEXITSTATUS(st) != 0)) {
      std::fprintf(stderr, "%s failed\n", args[0]);
      std::exit(2);
    }
  }
  posix_spawn_file_actions_destroy(&fa);
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

// Median of the times a fresh process reports for its own 50 reads.
double inside_median(const char* self, int n) {
  std::vector<double> t;
  for (int i = 0; i < n; ++i) {
    int p[2];
    if (pipe(p) != 0) std::exit(2);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, p[1], 1);
    posix_spawn_file_actions_addclose(&fa, p[0]);
    char* args[] = {const_cast<char*>(self), const_cast<char*>("--read50-timed"), nullptr};
    pid_t pid;
    if (posix_spawn(&pid, self, &fa, nullptr, args, environ) != 0) std::exit(2);
    posix_spawn_file_actions_destroy(&fa);
    close(p[1]);
    char buf[64] = {};
    ssize_t got = read(p[0], buf, sizeof buf - 1);
    close(p[0]);
    int st;
    waitpid(pid, &st, 0);
    if (got <= 0 || !WIFEXITED(st) || WEXITSTATUS(st) != 0) std::exit(2);
    t.push_back(std::atof(buf));
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

void fresh_reads(const char* self, const char* label, int n) {
  std::string svc = NRV_SERVICE_BIN;
  std::string nvram_link = std::filesystem::path(svc).parent_path() / "nvram";
  // Interleave the runs so drift hits both sides alike.
  double noop = 0, reads = 0, get = 0, svc_noop = 0, truebin = 0;
  for (int round = 0; round < 5; ++round) {
    noop += spawn_median({self, "--noop"}, n / 5);
    reads += spawn_median({self, "--read50"}, n / 5);
    get += spawn_median({nvram_link, "get", key(0)}, n / 5);
    svc_noop += spawn_median({svc}, n / 5, false);  // the usage listing
    truebin += spawn_median({"/bin/true"}, n / 5);
  }
  std::printf("fresh process, %s:\n", label);
  std::printf("  50 reads timed inside the process: %.1f us (median of %d; includes opening the store)\n",
              inside_median(self, n), n);
  std::printf("  50 reads: %.1f us (re-run reading 50 keys %.1f us - re-run doing nothing %.1f us)\n",
              (reads - noop) / 5, reads / 5, noop / 5);
  std::printf("  nvram get: %.1f us; static binary printing its usage %.1f us; /bin/true %.1f us\n", get / 5, svc_noop / 5,
              truebin / 5);
  std::printf("  nvram get - static usage: %.1f us; nvram get - /bin/true: %.1f us\n", (get - svc_noop) / 5,
              (get - truebin) / 5);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--noop") == 0) return 0;
  if (argc > 1 && std::strcmp(argv[1], "--read50") == 0) return read50();
  if (argc > 1 && std::strcmp(argv[1], "--read50-timed") == 0) {
    double t0 = bench::now_us();
    int rc = read50();  // the first read opens and maps the store
    std::printf("%.2f\n", bench::now_us() - t0);
    return rc;
  }
  int n = argc > 1 ? std::max(10, std::atoi(argv[1])) : 500;

  const std::string root = bench::temp_root();
  if (root.empty()) return 2;
  const char* tmpl = root.c_str();

  // 2000 sets in one batch: into a fresh store, then over it again.
  std::vector<double> batch;
  for (int rep = 0; rep < 21; ++rep) {
    nvram_clear();
    double t0 = bench::now_us();
    {
      nrv::NvramBatch b;
      for (int i = 0; i < 2000; ++i) nvram_set(key(i), "value number " + std::to_string(i + rep));
    }
    batch.push_back(bench::now_us() - t0);
  }
  std::sort(batch.begin(), batch.end());
  std::printf("2000 sets in one batch: %.0f us (median of %zu)\n", batch[batch.size() / 2], batch.size());

  fresh_reads(argv[0], "store just compacted (2000 keys)", n);

  // One set: distinct keys and values, compactions included.
  const int sets = 20000;
  double t0 = bench::now_us();
  for (int i = 0; i < sets; ++i) nvram_set(key(i % 2000), "v" + std::to_string(i));
  std::printf("one set: %.2f us (mean of %d, compactions included)\n", (bench::now_us() - t0) / sets, sets);

  // Fill the journal to just under its compaction point, then read again:
  // a fresh process then reads the whole journal.
  std::string journal = std::string(tmpl) + "/tmp/nvram/journal";
  size_t top = 0;
  for (int i = 0;; ++i) {  // one full round finds the compaction point
    nvram_set(key(i % 2000), "w" + std::to_string(i));
    size_t sz = std::filesystem::file_size(journal);
    if (sz < top) break;
    top = sz;
  }
  for (int i = 0; std::filesystem::file_size(journal) + 40 < top; ++i) nvram_set(key(i % 2000), "x" + std::to_string(i));
  std::printf("journal now %ju bytes\n",
              static_cast<uintmax_t>(std::filesystem::file_size(std::string(tmpl) + "/tmp/nvram/journal")));
  fresh_reads(argv[0], "journal near its compaction point", n);

  std::filesystem::remove_all(tmpl);
  return 0;
}
