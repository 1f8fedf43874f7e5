// Settings store benchmarks, each against a peer measured in the same run:
//  - 2,000 sets in one batch, in this process; SQLite: 2,000 inserts in one
//    transaction, in this process.
//  - 50 reads in a fresh process, timed inside that process (opening the
//    store included); SQLite: open and 50 selects, timed the same way.
//  - `nvram get` and `nvram set` as whole commands against the `sqlite3`
//    command and a flock + sed script over a text file of the same keys.
//  - one set in this process; SQLite: one insert in its own transaction.
// SQLite runs with synchronous=OFF, like the live store (in RAM, no fsync).
// Run: nvram_bench [runs]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_util.h"
#include "platform/sys/root.h"
#include "store/nvram.h"
#ifdef NRV_HAVE_SQLITE
#include <sqlite3.h>
#endif

namespace {

constexpr int kKeys = 2000;

std::string key(int i) { return "bench_key_" + std::to_string(i); }
std::string value(int i, int round) { return "value number " + std::to_string(i + round); }

int read50() {
  int found = 0;
  for (int i = 0; i < 50; ++i) found += nvram_get(key(i * 40)) != nullptr;
  return found == 50 ? 0 : 1;
}

#ifdef NRV_HAVE_SQLITE
sqlite3* open_db(const std::string& path) {
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) std::exit(2);
  sqlite3_exec(db, "PRAGMA synchronous=OFF", nullptr, nullptr, nullptr);
  return db;
}

int sqlite_read50(const char* path) {
  sqlite3* db = open_db(path);
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT v FROM s WHERE k = ?", -1, &st, nullptr) != SQLITE_OK) return 1;
  int found = 0;
  for (int i = 0; i < 50; ++i) {
    std::string k = key(i * 40);
    sqlite3_bind_text(st, 1, k.c_str(), -1, SQLITE_STATIC);
    found += sqlite3_step(st) == SQLITE_ROW;
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return found == 50 ? 0 : 1;
}

// 2,000 inserts in one transaction into an empty table.
double sqlite_batch_us(const std::string& path, int round) {
  std::filesystem::remove(path);
  sqlite3* db = open_db(path);
  sqlite3_exec(db, "CREATE TABLE s (k TEXT PRIMARY KEY, v TEXT)", nullptr, nullptr, nullptr);
  double t0 = bench::now_us();
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO s VALUES (?, ?)", -1, &st, nullptr);
  for (int i = 0; i < kKeys; ++i) {
    std::string k = key(i), v = value(i, round);
    sqlite3_bind_text(st, 1, k.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(st, 2, v.c_str(), -1, SQLITE_STATIC);
    sqlite3_step(st);
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  double t = bench::now_us() - t0;
  sqlite3_close(db);
  return t;
}

double sqlite_one_set_us(const std::string& path, int n) {
  sqlite3* db = open_db(path);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO s VALUES (?, ?)", -1, &st, nullptr);
  double t0 = bench::now_us();
  for (int i = 0; i < n; ++i) {
    std::string k = key(i % kKeys), v = "v" + std::to_string(i);
    sqlite3_bind_text(st, 1, k.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(st, 2, v.c_str(), -1, SQLITE_STATIC);
    sqlite3_step(st);
    sqlite3_reset(st);
  }
  double t = (bench::now_us() - t0) / n;
  sqlite3_finalize(st);
  sqlite3_close(db);
  return t;
}
#endif

// Median of the times fresh processes report for their own work: this
// program run with `mode`, printing its time on stdout.
double inside_median(const char* self, const char* mode, const char* arg, int n) {
  std::vector<double> t;
  for (int i = 0; i < n; ++i) {
    int p[2];
    if (pipe(p) != 0) std::exit(2);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, p[1], 1);
    posix_spawn_file_actions_addclose(&fa, p[0]);
    char* args[] = {const_cast<char*>(self), const_cast<char*>(mode), const_cast<char*>(arg), nullptr};
    pid_t pid;
    if (posix_spawn(&pid, self, &fa, nullptr, args, environ) != 0) std::exit(2);
    posix_spawn_file_actions_destroy(&fa);
    close(p[1]);
    char buf[64] = {};
    ssize_t got = read(p[0], buf, sizeof buf - 1);
    close(p[0]);
    int st;
    waitpid(pid, &st, 0);
    if (got <= 0 || !WIFEXITED(st) || WEXITSTATUS(st) != 0) {
      std::fprintf(stderr, "%s %s failed\n", self, mode);
      std::exit(2);
    }
    t.push_back(std::atof(buf));
  }
  return bench::median(t);
}

// Medians of whole commands, run in turn so that drift hits each alike.
std::vector<double> command_medians(const std::vector<std::vector<std::string>>& commands, int n) {
  std::vector<std::vector<double>> t(commands.size());
  for (int i = 0; i < n; ++i)
    for (size_t c = 0; c < commands.size(); ++c) {
      bench::Run r = bench::run(commands[c]);
      if (r.status != 0) {
        std::fprintf(stderr, "%s failed (%d)\n", commands[c][0].c_str(), r.status);
        std::exit(2);
      }
      t[c].push_back(r.us);
    }
  std::vector<double> m;
  for (auto& v : t) m.push_back(bench::median(v));
  return m;
}

void fresh_reads(const char* self, const std::string& db, const char* label, const char* figure, int n) {
  double ours = inside_median(self, "--read50-timed", "", n);
  std::printf("fresh process, %s:\n  50 reads timed inside the process: %.1f us (median of %d; opening the store included)\n",
              label, ours, n);
#ifdef NRV_HAVE_SQLITE
  double peer = inside_median(self, "--sqlite-read50-timed", db.c_str(), n);
  std::printf("  SQLite, open and 50 selects timed inside the process: %.1f us\n", peer);
  bench::figure(figure, ours, "SQLite: open + 50 selects, timed the same way", peer, "max", 100);
#else
  (void)db;
  bench::figure(figure, ours, "(SQLite not built in)", -1, "max", 100);
#endif
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--read50-timed") == 0) {
    double t0 = bench::now_us();
    int rc = read50();  // the first read opens and maps the store
    std::printf("%.2f\n", bench::now_us() - t0);
    return rc;
  }
#ifdef NRV_HAVE_SQLITE
  if (argc > 2 && std::strcmp(argv[1], "--sqlite-read50-timed") == 0) {
    double t0 = bench::now_us();
    int rc = sqlite_read50(argv[2]);
    std::printf("%.2f\n", bench::now_us() - t0);
    return rc;
  }
#endif
  int n = argc > 1 ? std::max(11, std::atoi(argv[1])) : 301;

  const std::string root = bench::temp_root();
  if (root.empty()) return 2;
  const std::string db = root + "/peer.sqlite", text = root + "/peer.txt", lock = root + "/peer.lock";

  // 2,000 sets in one batch: into an empty store each time.
  std::vector<double> batch, peer_batch;
  for (int round = 0; round < 21; ++round) {
    nvram_clear();
    double t0 = bench::now_us();
    {
      nrv::NvramBatch b;
      for (int i = 0; i < kKeys; ++i) nvram_set(key(i), value(i, round));
    }
    batch.push_back(bench::now_us() - t0);
#ifdef NRV_HAVE_SQLITE
    peer_batch.push_back(sqlite_batch_us(db, round));
#endif
  }
  std::printf("2000 sets in one batch: %.0f us (median of %zu)", bench::median(batch), batch.size());
#ifdef NRV_HAVE_SQLITE
  std::printf("; SQLite, 2000 inserts in one transaction: %.0f us", bench::median(peer_batch));
#endif
  std::printf("\n");
  bench::figure("2,000 sets in one batch", bench::median(batch), "SQLite: 2,000 inserts in one transaction",
                peer_batch.empty() ? -1 : bench::median(peer_batch), "max", 2000);

  // The flock + sed peer reads and writes a text file of the same keys.
  {
    std::ofstream out(text);
    nrv::nvram_foreach([&](std::string_view k, std::string_view v) { out << k << '=' << v << '\n'; });
  }
  fresh_reads(argv[0], db, "store just compacted (2000 keys)", "50 reads in a fresh process", n);

  // Whole commands: one lookup and one set each way.
  std::string nvram_link = std::filesystem::path(NRV_SERVICE_BIN).parent_path() / "nvram";
  std::vector<std::vector<std::string>> commands = {
      {nvram_link, "get", key(1234)},
      {"sh", "-c", "flock -s " + lock + " sed -n 's/^" + key(1234) + "=//p' " + text},
      {nvram_link, "set", key(1234) + "=changed"},
      {"sh", "-c", "flock " + lock + " sed -i 's/^" + key(1234) + "=.*/" + key(1234) + "=changed/' " + text},
  };
#ifdef NRV_HAVE_SQLITE
  commands.push_back({"sqlite3", db, "SELECT v FROM s WHERE k = '" + key(1234) + "'"});
#endif
  std::vector<double> m = command_medians(commands, n);
  std::printf("whole commands (median of %d): nvram get %.0f us; flock+sed lookup %.0f us; nvram set %.0f us; "
              "flock+sed -i %.0f us",
              n, m[0], m[1], m[2], m[3]);
  if (m.size() > 4) std::printf("; sqlite3 lookup %.0f us", m[4]);
  std::printf("\n");
  if (m.size() > 4)
    bench::figure("nvram get (the whole command)", m[0], "sqlite3 command: one select", m[4], "ratio", 0.5);
  else
    bench::not_measured("nvram get (the whole command)", "sqlite3 not built in");
  bench::figure("nvram get (the whole command)", m[0], "sh: flock -s + sed -n on a key=value file", m[1]);
  bench::figure("nvram set (the whole command)", m[2], "sh: flock + sed -i on a key=value file", m[3]);

  // One set: distinct keys and values, compactions included.
  const int sets = 20000;
  double t0 = bench::now_us();
  for (int i = 0; i < sets; ++i) nvram_set(key(i % kKeys), "v" + std::to_string(i));
  double one = (bench::now_us() - t0) / sets;
  std::printf("one set: %.2f us (mean of %d, compactions included)", one, sets);
#ifdef NRV_HAVE_SQLITE
  double peer_one = sqlite_one_set_us(db, sets);
  std::printf("; SQLite, one insert in its own transaction: %.2f us", peer_one);
  bench::figure("one set in a process", one, "SQLite: one insert in its own transaction", peer_one);
#endif
  std::printf("\n");

  // Fill the journal to just under its compaction point, then read again:
  // a fresh process then reads the whole journal.
  std::string journal = root + "/tmp/nvram/journal";
  size_t top = 0;
  for (int i = 0;; ++i) {  // one full round finds the compaction point
    nvram_set(key(i % kKeys), "w" + std::to_string(i));
    size_t sz = std::filesystem::file_size(journal);
    if (sz < top) break;
    top = sz;
  }
  for (int i = 0; std::filesystem::file_size(journal) + 40 < top; ++i) nvram_set(key(i % kKeys), "x" + std::to_string(i));
  std::printf("journal now %ju bytes\n", static_cast<uintmax_t>(std::filesystem::file_size(journal)));
  fresh_reads(argv[0], db, "journal near its compaction point", "50 reads in a fresh process, journal full", n);

  std::filesystem::remove_all(root);
  return 0;
}
