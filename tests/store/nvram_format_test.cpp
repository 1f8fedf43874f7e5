// The store's file formats are the same bytes on every machine: a persistent
// copy or a backup written on one board reads on another of the other byte
// order. The fixed images below were written on a little-endian machine; the
// suite also runs big-endian (the s390x run of scripts/test.sh).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/nvram.h"
#include "store/nvram_format.h"
#include "support/testenv.h"

using namespace nrv::store;
using nrv::test::TempRoot;

namespace {

// {"lan_ipaddr": "10.0.0.1", "x": ""} as a persistent copy of sequence 7
// and as a backup.
const std::string kCopy(
    "\x4e\x56\x50\x31\x01\x00\x00\x00\x07\x00\x00\x00\x00\x00\x00\x00"
    "\x02\x00\x00\x00\x1f\x00\x00\x00\xdf\xc9\x9e\xd2\xaf\x20\x3f\xc8"
    "\x28\x00\x00\x00\x3c\x00\x00\x00\x6c\x61\x6e\x5f\x69\x70\x61\x64"
    "\x64\x72\x00\x31\x30\x2e\x30\x2e\x30\x2e\x31\x00\x78\x00\x00",
    63);
const std::string kBackup(
    "\x4e\x56\x42\x31\x01\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00"
    "\x02\x00\x00\x00\x1f\x00\x00\x00\xdf\xc9\x9e\xd2\x6d\xad\x04\xf3"
    "\x28\x00\x00\x00\x3c\x00\x00\x00\x6c\x61\x6e\x5f\x69\x70\x61\x64"
    "\x64\x72\x00\x31\x30\x2e\x30\x2e\x30\x2e\x31\x00\x78\x00\x00",
    63);
const std::vector<Entry> kEntries = {{"lan_ipaddr", "10.0.0.1"}, {"x", ""}};

TEST(StoreFormat, ImagesAndRecordsAreTheSameBytesOnEveryMachine) {
  EXPECT_EQ(build_image(kPersistMagic, 7, kEntries), kCopy);
  EXPECT_EQ(build_image(kBackupMagic, 1, kEntries), kBackup);
  std::string_view one("1");
  EXPECT_EQ(build_record("k", &one), std::string("\x05\x00\x00\x00\xb6\x35\xeb\x93Sk\x00" "1\x00", 13));

  ImageHeader h{};
  ASSERT_TRUE(check_image(kCopy.data(), kCopy.size(), kPersistMagic, true, &h));
  EXPECT_EQ(h.generation, 7u);
  EXPECT_EQ(h.count, 2u);
  ImageView v(kCopy.data(), kCopy.size(), h);
  EXPECT_STREQ(v.find("lan_ipaddr"), "10.0.0.1");
  EXPECT_STREQ(v.find("x"), "");
  EXPECT_EQ(v.find("y"), nullptr);
  // The CRC is of the bytes, whatever the machine (the standard check value).
  EXPECT_EQ(crc32("123456789", 9), 0xCBF43926u);
}

// A board boots from a copy another board wrote, and restores its backup.
TEST(StoreFormat, CopyAndBackupFromAnotherBoardRead) {
  TempRoot root;
  root.write("/nvram/nvram.bin", kCopy, 0600);
  nrv::nvram_reset_for_tests();
  EXPECT_STREQ(nvram_get("lan_ipaddr"), "10.0.0.1");
  EXPECT_EQ(nvram_get("router_name"), nullptr);  // not the built-in defaults
  // The next commit follows the copy's sequence.
  nvram_set("lan_ipaddr", "10.0.0.2");
  ASSERT_EQ(nvram_commit(), 0);
  ImageHeader h{};
  std::string bin = root.read("/nvram/nvram.bin");
  ASSERT_TRUE(check_image(bin.data(), bin.size(), kPersistMagic, true, &h));
  EXPECT_EQ(h.generation, 8u);

  root.write("/backup.bin", kBackup, 0600);
  ASSERT_EQ(nvram_restore("/backup.bin"), 0);
  EXPECT_STREQ(nvram_get("lan_ipaddr"), "10.0.0.1");
  ASSERT_EQ(nvram_backup("/again.bin"), 0);
  EXPECT_EQ(root.read("/again.bin"), kBackup);
}

}  // namespace
