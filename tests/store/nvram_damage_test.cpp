// Damaged store files (a byte flipped in place), keys and limits, and what
// a process keeps mapped: every case says what reads return, what is
// logged and what survives a reboot.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "store/nvram.h"
#include "store/nvram_format.h"
#include "store/store_test_util.h"
#include "support/testenv.h"

using nrv::test::flip_byte;
using nrv::test::fresh_get;
using nrv::test::journal_records;
using nrv::test::offset_of;
using nrv::test::reboot;
using nrv::test::TempRoot;

namespace {

constexpr char kSnap[] = "/tmp/nvram/snapshot";

struct SmallJournal {
  explicit SmallJournal(size_t bytes) { nrv::nvram_compact_threshold_for_tests(bytes); }
  ~SmallJournal() { nrv::nvram_compact_threshold_for_tests(8 * 1024); }
};

// a, b, c hold "old" in the snapshot and 1, 2, 3 in three journal records.
void three_records() {
  nvram_clear();
  {
    nrv::NvramBatch batch;
    for (const char* k : {"a", "b", "c"}) nvram_set(k, "old");
    ASSERT_EQ(batch.end(), 0);
  }
  nvram_set("a", "1");
  nvram_set("b", "2");
  nvram_set("c", "3");
}

TEST(StoreDamage, JournalRecordIsSkippedAndTheOthersKept) {
  struct Case {
    const char* what;
    int record;
    size_t at;  // offset inside the record: 0-3 length word, 4-7 CRC, 8.. payload
    const char* want[3];
  } cases[] = {
      {"first record, payload", 0, 9, {"old", "2", "3"}},
      {"middle record, payload", 1, 9, {"1", "old", "3"}},
      {"last record, payload", 2, 10, {"1", "2", "old"}},
      {"first record, CRC word", 0, 5, {"old", "2", "3"}},
      {"first record, length word", 0, 0, {"old", "2", "3"}},
      {"middle record, length word", 1, 1, {"1", "old", "3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempRoot root;
    three_records();
    std::vector<size_t> recs = journal_records(root);
    ASSERT_EQ(recs.size(), 3u);
    flip_byte(root, "/tmp/nvram/journal", recs[c.record] + c.at, c.at < 4 ? 0x40 : 0x08);
    EXPECT_EQ(fresh_get("a"), c.want[0]);
    EXPECT_EQ(fresh_get("b"), c.want[1]);
    EXPECT_EQ(fresh_get("c"), c.want[2]);
    EXPECT_NE(root.log().find("nvram: journal damaged: "), std::string::npos) << root.log();
    // The first reader wrote the repaired store back: a later write and a
    // fresh process keep every record that was sound.
    EXPECT_EQ(nvram_set("d", "4"), 0);
    EXPECT_EQ(fresh_get("a"), c.want[0]);
    EXPECT_EQ(fresh_get("c"), c.want[2]);
    EXPECT_EQ(fresh_get("d"), "4");
  }
}

TEST(StoreDamage, NewKeysAfterADamagedFirstRecordStayReadable) {
  TempRoot root;
  nvram_clear();
  nvram_set("k1", "v1");
  nvram_set("k2", "v2");
  nvram_set("k3", "v3");
  size_t before = root.read("/tmp/nvram/journal").size();
  flip_byte(root, "/tmp/nvram/journal", journal_records(root)[0] + 10);
  EXPECT_EQ(fresh_get("k1"), "(unset)");  // lost, and logged
  EXPECT_EQ(fresh_get("k2"), "v2");
  EXPECT_EQ(fresh_get("k3"), "v3");
  nvram_set("k4", "v4");
  nrv::nvram_reset_for_tests();
  std::vector<std::string> keys;
  nrv::nvram_foreach([&](std::string_view k, std::string_view) { keys.emplace_back(k); });
  EXPECT_EQ(keys, (std::vector<std::string>{"k2", "k3", "k4"}));
  EXPECT_GT(before, 64u);
}

TEST(StoreDamage, SnapshotRecordComesBackFromTheSavedCopy) {
  struct Case {
    const char* what;
    const char* needle;  // where to flip: `skip` bytes after its end
    size_t skip;
    bool committed;  // lan_ipaddr was committed before the damage
  } cases[] = {
      {"a byte of the value", "lan_ipaddr", 1, true},
      {"a byte of the key", "lan_ipad", 0, true},
      {"a byte of the value, nothing committed (built-in defaults)", "lan_ipaddr", 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempRoot root;
    ASSERT_STREQ(nvram_get("lan_ipaddr"), "192.168.1.1");
    if (c.committed) {
      ASSERT_EQ(nvram_commit(), 0);
    }
    size_t at = offset_of(root, kSnap, std::string(c.needle));
    ASSERT_NE(at, std::string::npos);
    flip_byte(root, kSnap, at + std::strlen(c.needle) + c.skip);  // "192..." becomes "992..."
    EXPECT_EQ(fresh_get("lan_ipaddr"), "192.168.1.1");
    EXPECT_EQ(fresh_get("router_name"), "Norvane");
    EXPECT_NE(root.log().find("nvram: live snapshot damaged: 1 records unreadable, 1 taken back from the saved copy"),
              std::string::npos)
        << root.log();
    // The store was repaired on the spot; a commit persists sound values.
    EXPECT_EQ(root.read(kSnap).find("992.168.1.1"), std::string::npos);
    EXPECT_EQ(root.read(kSnap).find("lan_ipbd"), std::string::npos);
    ASSERT_EQ(nvram_commit(), 0);
    reboot(root);
    EXPECT_STREQ(nvram_get("lan_ipaddr"), "192.168.1.1");
  }
}

TEST(StoreDamage, DamagedRecordTakesItsLastCommittedValue) {
  TempRoot root;
  nvram_set("x", "committed");
  ASSERT_EQ(nvram_commit(), 0);
  nvram_set("x", "later");
  nvram_set("y", "uncommitted");
  {
    nrv::NvramBatch batch;  // into the snapshot
    nvram_set("z", "1");
    ASSERT_EQ(batch.end(), 0);
  }
  flip_byte(root, kSnap, offset_of(root, kSnap, "later"));
  EXPECT_EQ(fresh_get("x"), "committed");  // a value that was written, never a made-up one
  EXPECT_EQ(fresh_get("y"), "uncommitted");
}

TEST(StoreDamage, SnapshotHeaderOrTableDamage) {
  struct Case {
    const char* what;
    size_t offset;  // from the start of the snapshot
    const char* x;  // what the uncommitted x reads after
    const char* log;
  } cases[] = {
      {"magic", 0, "(unset)", "nvram: live snapshot damaged: starting again from the saved copy"},
      {"generation", 9, "(unset)", "nvram: live snapshot damaged: starting again from the saved copy"},
      {"first offset of the table", 32, "uncommitted", "nvram: live snapshot damaged: 1 records unreadable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempRoot root;
    nvram_set("kept", "committed");
    ASSERT_EQ(nvram_commit(), 0);
    {
      nrv::NvramBatch batch;
      nvram_set("x", "uncommitted");
      ASSERT_EQ(batch.end(), 0);
    }
    flip_byte(root, kSnap, c.offset, 0x10);
    EXPECT_EQ(fresh_get("kept"), "committed");
    EXPECT_EQ(fresh_get("x"), c.x);
    EXPECT_EQ(fresh_get("router_name"), "Norvane");
    // A listing relies on every record: the damage is found at the latest there.
    size_t listed = 0;
    EXPECT_TRUE(nrv::nvram_foreach([&](std::string_view, std::string_view) { ++listed; }));
    EXPECT_GT(listed, 100u);
    EXPECT_NE(root.log().find(c.log), std::string::npos) << root.log();
  }
}

TEST(StoreDamage, SavedCopies) {
  struct Case {
    const char* what;
    bool bin, prev;  // which copy is damaged
    const char* x;
    const char* log;
  } cases[] = {
      {"nvram.bin", true, false, "1", "nvram: using the previous saved copy"},
      {"nvram.prev", false, true, "2", "nvram.prev does not check out: kept as nvram.prev.bad"},
      {"both", true, true, "(unset)", "nvram: no saved copy checks out: starting from the built-in defaults"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempRoot root;
    nvram_set("x", "1");
    ASSERT_EQ(nvram_commit(), 0);
    nvram_set("x", "2");
    ASSERT_EQ(nvram_commit(), 0);
    for (auto [damaged, name] : {std::pair{c.bin, "/nvram/nvram.bin"}, std::pair{c.prev, "/nvram/nvram.prev"}})
      if (damaged) flip_byte(root, name, root.read(name).size() - 3);
    reboot(root);
    EXPECT_EQ(fresh_get("x"), c.x);
    EXPECT_EQ(fresh_get("router_name"), "Norvane");
    EXPECT_NE(root.log().find(c.log), std::string::npos) << root.log();
    // Bad copies are kept aside for inspection, and the next commit is sound.
    EXPECT_EQ(root.exists("/nvram/nvram.bin.bad"), c.bin);
    EXPECT_EQ(root.exists("/nvram/nvram.prev.bad"), c.prev);
    if (c.bin) {
      EXPECT_NE(root.log().find("nvram.bin does not check out: kept as nvram.bin.bad"), std::string::npos);
    }
    nvram_set("x", "3");
    ASSERT_EQ(nvram_commit(), 0);
    reboot(root);
    EXPECT_EQ(fresh_get("x"), "3");
  }
}

TEST(StoreDamage, SavedCopyKeysThatAreNotWordsAreLeftOut) {
  TempRoot root;
  // A copy an older build could write: any key without '=' or NUL.
  std::vector<nrv::store::Entry> old = {
      {"evil\nlan_ipaddr", "6.6.6.6"}, {"lan_ipaddr", "10.0.0.1"}, {"with blank", "x"}};
  std::sort(old.begin(), old.end(), [](auto& a, auto& b) { return a.key < b.key; });
  root.write("/nvram/nvram.bin", nrv::store::build_image(nrv::store::kPersistMagic, 7, old), 0600);
  chmod(root.at("/nvram").c_str(), 0700);
  std::vector<std::string> keys;
  nrv::nvram_foreach([&](std::string_view k, std::string_view) { keys.emplace_back(k); });
  EXPECT_EQ(keys, (std::vector<std::string>{"lan_ipaddr"}));
  EXPECT_STREQ(nvram_get("lan_ipaddr"), "10.0.0.1");
  EXPECT_NE(root.log().find("nvram.bin: 2 settings with keys that are not printable words left out"),
            std::string::npos)
      << root.log();
}

TEST(StoreLimits, KeysValuesAndTheWholeStore) {
  TempRoot root;
  using nrv::store::kMaxKeyBytes;
  using nrv::store::kMaxValueBytes;
  struct Case {
    std::string key;
    size_t value_size;
    bool ok;
  } cases[] = {
      {std::string(kMaxKeyBytes, 'k'), 1, true},
      {std::string(kMaxKeyBytes + 1, 'k'), 1, false},
      {"evil\nlan_ipaddr", 1, false},
      {"tab\tkey", 1, false},
      {"blank key", 1, false},
      {"ctl\x01", 1, false},
      {"high\xc3\xa4", 1, false},
      {"a=b", 1, false},
      {"wlan0.1_ssid", 1, true},
      {"big", kMaxValueBytes, true},
      {"bigger", kMaxValueBytes + 1, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(nvram_set(c.key, std::string(c.value_size, 'v')), c.ok ? 0 : -1) << c.key.substr(0, 20);
    EXPECT_EQ(nvram_exists(c.key), c.ok) << c.key.substr(0, 20);
  }
  // Fill to the store's limit: the write that would pass it is refused
  // with a clear reason, and what was there stays.
  using nrv::store::kMaxStoreBytes;
  const size_t room = kMaxStoreBytes / (kMaxValueBytes + 8) - 1;  // beside "big"
  size_t stored = 0;
  for (int i = 0; i < 40 && nvram_set("fill" + std::to_string(i), std::string(kMaxValueBytes, 'f')) == 0; ++i)
    ++stored;
  EXPECT_GE(stored, room - 1);
  EXPECT_LE(stored, room);
  EXPECT_NE(std::string(nrv::nvram_error()).find("more than the " + std::to_string(kMaxStoreBytes) + " the store holds"),
            std::string::npos)
      << nrv::nvram_error();
  EXPECT_LE(nvram_size(), nrv::store::kMaxStoreBytes + 1);
  EXPECT_EQ(fresh_get("big").size(), kMaxValueBytes);
  ASSERT_EQ(nvram_commit(), 0);
  EXPECT_LE(root.read("/nvram/nvram.bin").size(), nrv::store::kMaxStoreBytes * 11 / 10);
}

// A compaction that cannot be written (here a directory is in the way of
// its temporary file, as a full /tmp would stop it): a batch reports it and
// leaves nothing behind, neither in this process's view nor on the flash; a
// single set stays in the journal and is kept.
TEST(StoreFailures, FailedCompaction) {
  TempRoot root;
  nvram_set("x", "committed");
  ASSERT_EQ(nvram_commit(), 0);
  std::string flash = root.read("/nvram/nvram.bin");
  std::filesystem::create_directories(root.at("/tmp/nvram/snapshot.new/in-the-way"));
  {
    nrv::NvramBatch batch;
    nvram_set("x", "batch");
    nvram_set("y", "batch");
    EXPECT_EQ(nvram_commit(), 0);  // asked for; made only if the batch applies
    EXPECT_STREQ(nvram_get("x"), "batch");
    EXPECT_EQ(batch.end(), -1);
  }
  EXPECT_STREQ(nvram_get("x"), "committed");  // this process's view too
  EXPECT_FALSE(nvram_exists("y"));
  EXPECT_TRUE(nrv::nvram_write_failed());
  EXPECT_EQ(nvram_commit(), 0);  // persists what the live store holds
  EXPECT_EQ(fresh_get("y"), "(unset)");
  EXPECT_NE(root.log().find("nvram: batch not applied: "), std::string::npos) << root.log();
  EXPECT_NE(root.log().find("nvram: commit skipped: the batch did not reach the live store"), std::string::npos);
  reboot(root);
  EXPECT_STREQ(nvram_get("x"), "committed");
  EXPECT_FALSE(nvram_exists("y"));
  EXPECT_EQ(root.read("/nvram/nvram.bin"), flash);

  // Single sets: acknowledged ones are in the journal even when the
  // compaction they trigger fails.
  ASSERT_EQ(nvram_clear(), 0);  // a small snapshot: the journal soon needs compacting
  std::filesystem::create_directories(root.at("/tmp/nvram/snapshot.new/in-the-way"));
  {
    SmallJournal small(64);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(nvram_seti("s" + std::to_string(i), i), 0);
  }
  EXPECT_NE(root.log().find("nvram: compaction failed: "), std::string::npos) << root.log();
  EXPECT_EQ(fresh_get("s99"), "99");
  std::filesystem::remove_all(root.at("/tmp/nvram/snapshot.new"));
  {
    nrv::NvramBatch batch;
    nvram_set("z", "1");
    EXPECT_EQ(batch.end(), 0);
  }
  EXPECT_EQ(fresh_get("s0"), "0");
  EXPECT_EQ(fresh_get("z"), "1");
}

TEST(StoreLimits, NumbersNeverWrap) {
  TempRoot root;
  struct Case {
    const char* value;
    int geti, default_geti;
  } cases[] = {
      {"4294967297", 0, 9},  {"2147483648", 0, 9},      {"-2147483649", 0, 9},
      {"2147483647", 2147483647, 2147483647}, {"-2147483648", -2147483648, -2147483648},
      {"12abc", 12, 12},     {"abc", 0, 9}, {"99999999999999999999999", 0, 9},
  };
  for (const Case& c : cases) {
    nvram_set("n", c.value);
    EXPECT_EQ(nvram_geti("n"), c.geti) << c.value;
    EXPECT_EQ(nvram_default_geti("n", 9), c.default_geti) << c.value;
    EXPECT_STREQ(nvram_get("n"), c.value) << "an out-of-range value is not replaced";
  }
}

TEST(StoreFailures, BatchResultAndCommitInsideIt) {
  TempRoot root;
  {
    nrv::NvramBatch batch;
    nvram_set("a", "1");
    EXPECT_EQ(nvram_commit(), 0);  // made when the batch ends
    EXPECT_FALSE(root.exists("/nvram/nvram.bin"));
    {
      nrv::NvramBatch inner;
      nvram_set("b", "2");
      EXPECT_EQ(inner.end(), 0);
    }
    EXPECT_EQ(batch.end(), 0);
  }
  reboot(root);
  EXPECT_STREQ(nvram_get("a"), "1");
  EXPECT_STREQ(nvram_get("b"), "2");
  EXPECT_FALSE(nrv::nvram_write_failed());
}

// A reader that goes through many compactions neither keeps every old
// snapshot mapped (each one pins its tmpfs pages) nor loses a pointer.
TEST(StoreMemory, SupersededSnapshotsAreReleased) {
  TempRoot root;
  SmallJournal small(256);
  auto snapshot_maps = [&] {
    std::ifstream maps("/proc/self/maps");
    int n = 0;
    for (std::string line; std::getline(maps, line);)
      n += line.find(root.at(kSnap)) != std::string::npos;
    return n;
  };
  std::vector<std::pair<const char*, std::string>> held;
  for (int round = 0; round < 40; ++round) {
    for (int i = 0; i < 20; ++i) nvram_seti("churn" + std::to_string(i), round * 100 + i);  // compacts
    const char* v = nvram_get("churn3");
    held.emplace_back(v, std::to_string(round * 100 + 3));
  }
  EXPECT_LE(snapshot_maps(), 3);
  for (const auto& [p, want] : held) ASSERT_STREQ(p, want.c_str());
}

TEST(StoreFailures, PlantedOrSharedStoreIsNotRead) {
  struct Case {
    const char* what;
    const char* path;
    int mode;
    const char* log;
  } cases[] = {
      {"directory others can enter", "/tmp/nvram", 0777, "/tmp/nvram is not a private directory of this user"},
      {"snapshot others can write", "/tmp/nvram/snapshot", 0666, "/tmp/nvram/snapshot is not a private file"},
      {"journal others can write", "/tmp/nvram/journal", 0622, "/tmp/nvram/journal is not a private file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempRoot root;
    nvram_set("x", "1");
    ASSERT_EQ(chmod(root.at(c.path).c_str(), c.mode), 0);
    nrv::nvram_reset_for_tests();
    EXPECT_EQ(nvram_get("x"), nullptr);
    EXPECT_FALSE(nrv::nvram_readable());
    EXPECT_NE(root.log().find(c.log), std::string::npos) << root.log();
    EXPECT_NE(root.log().find("nvram: cannot read the settings store: "), std::string::npos) << root.log();
    EXPECT_EQ(nvram_set("x", "2"), -1);
  }
  if (geteuid() == 0) {  // a private directory of another user (where that user exists here)
    TempRoot root;
    nvram_set("x", "1");
    if (chown(root.at("/tmp/nvram").c_str(), 65534, 65534) != 0) return;
    nrv::nvram_reset_for_tests();
    EXPECT_EQ(nvram_get("x"), nullptr);
    EXPECT_NE(root.log().find("/tmp/nvram is not a private directory of this user"), std::string::npos);
  }
}

TEST(StoreFailures, CommitLogsEveryFailureAndClearsStaleTemporaries) {
  TempRoot root;
  nvram_set("x", "1");
  ASSERT_EQ(nvram_commit(), 0);
  // Left by killed commits of this and of older builds.
  root.write("/nvram/nvram.bin.tmp", std::string(5000, 'z'), 0600);
  root.write("/nvram/nvram.bin.tmp.4242.0", std::string(5000, 'z'), 0600);
  root.write("/nvram/nvram.prev.tmp.4242.1", std::string(5000, 'z'), 0600);
  nvram_set("x", "2");
  ASSERT_EQ(nvram_commit(), 0);
  for (const char* t : {"/nvram/nvram.bin.tmp", "/nvram/nvram.bin.tmp.4242.0", "/nvram/nvram.prev.tmp.4242.1"})
    EXPECT_FALSE(root.exists(t)) << t;
  // The previous copy cannot be kept (a directory is in its place): the
  // commit fails, says why, and the copies are as they were.
  std::filesystem::remove(root.at("/nvram/nvram.prev"));
  std::filesystem::create_directories(root.at("/nvram/nvram.prev/x"));
  nvram_set("x", "3");
  EXPECT_EQ(nvram_commit(), -1);
  EXPECT_NE(root.log().find("nvram: commit failed: cannot keep the previous copy as "), std::string::npos)
      << root.log();
  EXPECT_FALSE(root.exists("/nvram/nvram.bin.tmp"));
  EXPECT_TRUE(nrv::nvram_write_failed());
  reboot(root);
  EXPECT_STREQ(nvram_get("x"), "2");
}

}  // namespace

namespace {

// A live snapshot an older build wrote (offsets only, no record CRCs) is
// read as it is and rewritten by the next compaction.
TEST(StoreFormats, OlderLiveSnapshotStillReads) {
  TempRoot root;
  nvram_set("x", "1");
  // The older layout is that of the saved copies, under the snapshot's
  // magic and the journal's generation.
  std::vector<nrv::store::Entry> old = {{"lan_ipaddr", "10.0.0.9"}, {"x", "old"}};
  uint64_t gen = nrv::store::decode_image_header(root.read(kSnap).data()).generation;
  std::string image = nrv::store::build_image(nrv::store::kPersistMagic, gen, old);
  std::memcpy(image.data(), nrv::store::kSnapshotMagic, 4);
  uint32_t crc = nrv::store::crc32(image.data(), 28);
  for (int b = 0; b < 4; ++b) image[28 + b] = static_cast<char>(crc >> (8 * b));
  root.write(kSnap, image, 0600);
  EXPECT_EQ(fresh_get("lan_ipaddr"), "10.0.0.9");
  EXPECT_EQ(fresh_get("x"), "1");  // the journal's record over it
  EXPECT_EQ(root.log().find("damaged"), std::string::npos) << root.log();
  {
    nrv::NvramBatch batch;
    nvram_set("y", "2");
    ASSERT_EQ(batch.end(), 0);
  }
  EXPECT_EQ(nrv::store::decode_image_header(root.read(kSnap).data()).version, 2u);
  EXPECT_EQ(fresh_get("lan_ipaddr"), "10.0.0.9");
}

}  // namespace
