// Many processes on one store: concurrent writers, writers killed at random
// moments, readers during compactions.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "store/nvram.h"
#include "support/testenv.h"

using nrv::test::TempRoot;

namespace {

// Runs `body` in a forked child that exits with its result.
template <class F>
pid_t spawn(F body) {
  pid_t pid = fork();
  if (pid == 0) _exit(body());
  return pid;
}

int wait_status(pid_t pid) {
  int st = 0;
  waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

struct SmallJournal {
  explicit SmallJournal(size_t bytes) { nrv::nvram_compact_threshold_for_tests(bytes); }
  ~SmallJournal() { nrv::nvram_compact_threshold_for_tests(8 * 1024); }
};

TEST(StoreConcurrency, TwentyWritersLoseNothing) {
  TempRoot root;
  SmallJournal small(4096);  // many compactions while others append
  nvram_set("seeded", "1");
  std::vector<pid_t> kids;
  for (int w = 0; w < 20; ++w)
    kids.push_back(spawn([w] {
      for (int i = 0; i < 100; ++i)
        if (nvram_set("w" + std::to_string(w) + "_" + std::to_string(i), "value " + std::to_string(i)) != 0)
          return 1;
      return 0;
    }));
  for (pid_t k : kids) EXPECT_EQ(wait_status(k), 0);
  nrv::nvram_reset_for_tests();
  int found = 0;
  for (int w = 0; w < 20; ++w)
    for (int i = 0; i < 100; ++i)
      found += nvram_match("w" + std::to_string(w) + "_" + std::to_string(i), "value " + std::to_string(i));
  EXPECT_EQ(found, 2000);
}

// The child writes key i % window = i and reports i on a pipe; after each
// SIGKILL every reported write must read back, in a fresh view.
TEST(StoreConcurrency, KilledWriterKeepsAcknowledgedWrites) {
  TempRoot root;
  SmallJournal small(2048);  // kills also land inside compactions
  constexpr long kWindow = 300;
  std::mt19937 rng(12345);
  long next = 0;
  for (int round = 0; round < 200; ++round) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    long start = next;
    pid_t pid = spawn([&] {
      close(fds[0]);
      for (long i = start;; ++i) {
        std::string v = std::to_string(i) + (i % 7 ? "" : "\nsecond line");
        if (nvram_set("k" + std::to_string(i % kWindow), v) != 0) return 1;
        if (write(fds[1], &i, sizeof i) != sizeof i) return 2;
      }
    });
    close(fds[1]);
    long last = -1;
    auto drain = [&](int timeout_ms) {
      pollfd p{fds[0], POLLIN, 0};
      while (poll(&p, 1, timeout_ms) > 0) {
        long buf[256];
        ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        last = buf[n / static_cast<ssize_t>(sizeof(long)) - 1];
        if (timeout_ms > 0) break;
      }
    };
    // Let it run for a random moment (0-3 ms), then kill it.
    struct timespec t0;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    long budget_us = std::uniform_int_distribution<long>(0, 3000)(rng);
    for (;;) {
      drain(1);
      struct timespec t1;
      clock_gettime(CLOCK_MONOTONIC, &t1);
      if ((t1.tv_sec - t0.tv_sec) * 1000000 + (t1.tv_nsec - t0.tv_nsec) / 1000 >= budget_us) break;
    }
    kill(pid, SIGKILL);
    ASSERT_EQ(wait_status(pid), 128 + SIGKILL);
    drain(0);
    close(fds[0]);
    nrv::nvram_reset_for_tests();
    for (long i = std::max(start, last - kWindow + 1); i <= last; ++i) {
      std::string want = std::to_string(i) + (i % 7 ? "" : "\nsecond line");
      std::string key = "k" + std::to_string(i % kWindow);
      std::string got = nvram_safe_get(key);
      // The one write after the last report may have landed too.
      bool ok = got == want || (i == last - kWindow + 1 && got == std::to_string(last + 1) +
                                                               ((last + 1) % 7 ? "" : "\nsecond line"));
      ASSERT_TRUE(ok) << "round " << round << " key " << key << " got '" << got << "' want '" << want << "'";
    }
    if (last >= 0) next = last + 1;
  }
  // Still one healthy store for the next writer and a fresh reader.
  EXPECT_EQ(nvram_set("after", "ok"), 0);
  nrv::nvram_reset_for_tests();
  EXPECT_STREQ(nvram_get("after"), "ok");
}

// The child commits a pair a = b = i (with some bulk, so a kill can land
// inside the writing) and reports i once the commit returned. Killed at
// random moments, inside commits too, a reboot brings back the last
// acknowledged commit or the one in flight: whole, never a mix of two and
// never nothing.
TEST(StoreConcurrency, KilledCommitsLeaveAWholeCopy) {
  TempRoot root;
  std::mt19937 rng(4242);
  const std::string bulk(20000, 'x');
  // Kills land within a few commits' time, however fast this machine is
  // (an emulated one is much slower).
  struct timespec t0, t1;
  clock_gettime(CLOCK_MONOTONIC, &t0);
  nvram_set("bulk", bulk);
  ASSERT_EQ(nvram_commit(), 0);
  clock_gettime(CLOCK_MONOTONIC, &t1);
  long cycle_us = (t1.tv_sec - t0.tv_sec) * 1000000 + (t1.tv_nsec - t0.tv_nsec) / 1000;
  std::filesystem::remove_all(root.at("/nvram"));
  std::filesystem::remove_all(root.at("/tmp/nvram"));
  nrv::nvram_reset_for_tests();
  const useconds_t window = static_cast<useconds_t>(std::max(4000L, 4 * cycle_us));
  long last = -1;
  for (int round = 0; round < 150; ++round) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    long start = last + 1;
    pid_t pid = spawn([&] {
      close(fds[0]);
      for (long i = start;; ++i) {
        {
          nrv::NvramBatch batch;
          nvram_set("a", std::to_string(i));
          nvram_set("bulk", bulk + std::to_string(i));
          nvram_set("b", std::to_string(i));
          if (batch.end() != 0) return 1;
        }
        if (nvram_commit() != 0) return 2;
        if (write(fds[1], &i, sizeof i) != sizeof i) return 3;
      }
    });
    close(fds[1]);
    usleep(std::uniform_int_distribution<useconds_t>(0, window)(rng));
    kill(pid, SIGKILL);
    ASSERT_EQ(wait_status(pid), 128 + SIGKILL);
    for (long buf[64];;) {
      ssize_t n = read(fds[0], buf, sizeof buf);
      if (n <= 0) break;
      last = buf[n / static_cast<ssize_t>(sizeof(long)) - 1];
    }
    close(fds[0]);
    std::filesystem::remove_all(root.at("/tmp/nvram"));  // reboot
    nrv::nvram_reset_for_tests();
    std::string a = nvram_safe_get("a"), b = nvram_safe_get("b");
    ASSERT_EQ(a, b) << "round " << round;
    ASSERT_EQ(nvram_safe_get("bulk"), a.empty() ? "" : bulk + a) << "round " << round;
    if (last < 0) {
      ASSERT_TRUE(a.empty() || a == "0") << "round " << round << ": " << a;
    } else {
      ASSERT_TRUE(a == std::to_string(last) || a == std::to_string(last + 1))
          << "round " << round << ": read " << a << ", last acknowledged " << last;
      last = std::stol(a);
    }
  }
  // Killed commits leave at most their one temporary file, which the next
  // commit clears.
  nvram_set("a", "done");
  ASSERT_EQ(nvram_commit(), 0);
  for (const auto& e : std::filesystem::directory_iterator(root.at("/nvram")))
    EXPECT_TRUE(e.path().filename() == "nvram.bin" || e.path().filename() == "nvram.prev") << e.path();
  EXPECT_GT(last, 10);
}

// A reader must never see a value go back or a key vanish while another
// process writes and compacts underneath it.
TEST(StoreConcurrency, ReaderSeesConsistentViewThroughCompactions) {
  TempRoot root;
  SmallJournal small(512);
  nvram_set("fixed", "here");
  nvram_set("cnt", "0");
  pid_t pid = spawn([] {
    for (int i = 1; i <= 3000; ++i)
      if (nvram_seti("cnt", i) != 0) return 1;
    return 0;
  });
  int seen = 0, reads = 0;
  while (seen < 3000) {
    ASSERT_STREQ(nvram_safe_get("fixed"), "here");
    int v = nvram_geti("cnt");
    ASSERT_GE(v, seen);
    seen = v;
    if (++reads > 50000000) break;
  }
  EXPECT_EQ(wait_status(pid), 0);
  EXPECT_EQ(seen, 3000);
}

// The files as a crash can leave them, built directly.
TEST(StoreCrashStates, TornJournalTailIsIgnoredThenCut) {
  TempRoot root;
  nvram_set("a", "1");
  std::string journal = root.read("/tmp/nvram/journal");
  // A record header announcing more than is there, and its partial payload.
  std::string torn = std::string("\xc8\0\0\0\x11\x22\x33\x44", 8) + std::string(64, 'Z');
  root.write("/tmp/nvram/journal", journal + torn, 0600);
  nrv::nvram_reset_for_tests();
  EXPECT_STREQ(nvram_get("a"), "1");
  EXPECT_EQ(nvram_set("b", "2"), 0);
  EXPECT_EQ(root.read("/tmp/nvram/journal").find("ZZZZ"), std::string::npos);
  nrv::nvram_reset_for_tests();
  EXPECT_STREQ(nvram_get("b"), "2");
  EXPECT_STREQ(nvram_get("a"), "1");
}

// A writer died after renaming in a new snapshot but before its new journal:
// the old journal is already inside the snapshot. Readers must not be
// confused, and the next write must land where readers look.
TEST(StoreCrashStates, StaleJournalAfterCompaction) {
  TempRoot root;
  nvram_clear();  // a small snapshot, whatever the size of the built-in defaults
  nvram_set("a", "1");
  nvram_set("b", "1");
  std::string old_journal = root.read("/tmp/nvram/journal");
  nrv::nvram_compact_threshold_for_tests(0);
  nvram_set("a", "2");  // compacts at once
  nrv::nvram_compact_threshold_for_tests(8 * 1024);
  ASSERT_NE(root.read("/tmp/nvram/journal"), old_journal);
  root.write("/tmp/nvram/journal", old_journal, 0600);
  nrv::nvram_reset_for_tests();
  EXPECT_STREQ(nvram_get("a"), "2");
  EXPECT_STREQ(nvram_get("b"), "1");
  EXPECT_EQ(nvram_set("c", "3"), 0);
  nrv::nvram_reset_for_tests();
  EXPECT_STREQ(nvram_get("c"), "3");
  EXPECT_STREQ(nvram_get("a"), "2");
}

TEST(StoreCrashStates, MissingOrDamagedLiveFilesRecover) {
  TempRoot root;
  nvram_set("a", "1");
  unlink(root.at("/tmp/nvram/journal").c_str());
  nrv::nvram_reset_for_tests();
  EXPECT_STREQ(nvram_get("a"), nullptr);  // the record went with the journal
  EXPECT_STREQ(nvram_get("router_name"), "Norvane");
  EXPECT_EQ(nvram_set("b", "2"), 0);
  root.write("/tmp/nvram/snapshot", "garbage", 0600);
  nrv::nvram_reset_for_tests();
  EXPECT_STREQ(nvram_get("router_name"), "Norvane");  // seeded again
}

}  // namespace
