// Device names and disk reports: what the storage rows accept from hotplug
// and which report lines they believe.
#include <gtest/gtest.h>

#include "storage/block_names.h"
#include "storage/disk_report.h"

namespace {

using namespace nrv::storage;

// The accepted list mixes whole disks and partitions, so passing this check does not tell which of
// the two a name is; whole_disk_name decides that.
TEST(BlockNames, KernelNamesAcceptedHostileOnesRefused) {
  for (const char* ok : {"sda", "sdb1", "sr0", "mmcblk0", "mmcblk0p1", "nvme0n1", "nvme0n1p12", "disc0", "sdaa"})
    EXPECT_TRUE(valid_block_name(ok)) << ok;
  // "hda" and "loop0" are plain text and fail on the kind of device; the others fail on emptiness,
  // a character, the first letter or the length, since "sdaa" passes above and the long run of a's
  // does not.
  for (const char* bad : {"", "hda", "loop0", "sda;reboot", "sda$(reboot)", "sd`id`", "sd../../etc", "sda b", "sdA",
                          "sda\n", "-sda", "sd/a", "sdaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"})
    EXPECT_FALSE(valid_block_name(bad)) << bad;
}

TEST(BlockNames, DisksPartitionsAndMountSources) {
  EXPECT_TRUE(whole_disk_name("sda"));
  EXPECT_TRUE(whole_disk_name("mmcblk0"));
  EXPECT_TRUE(whole_disk_name("nvme0n1"));
  EXPECT_FALSE(whole_disk_name("sda1"));
  EXPECT_FALSE(whole_disk_name("mmcblk0p1"));

  // A disk name that ends in a digit gets a "p" before the partition number: "sda" and 1 give
  // "sda1", but "mmcblk0" and 1 give "mmcblk0p1", because "mmcblk01" would read as another disk.
  EXPECT_EQ(partition_name("sda", 1), "sda1");
  EXPECT_EQ(partition_name("mmcblk0", 1), "mmcblk0p1");
  EXPECT_EQ(partition_name("nvme0n1", 2), "nvme0n1p2");

  // Cutting trailing digits is not enough to find the disk: "sr0" and "mmcblk0" end in a digit and
  // are whole disks, so they must come back unchanged.
  struct {
    const char* name;
    const char* disk;
  } disks[] = {{"sda1", "sda"},           {"sdab12", "sdab"},       {"sda", "sda"},       {"sr0", "sr0"},
               {"mmcblk0p1", "mmcblk0"}, {"mmcblk0", "mmcblk0"}, {"nvme0n1p1", "nvme0n1"}, {"nvme0n1", "nvme0n1"}};
  for (const auto& d : disks) EXPECT_EQ(disk_of(d.name), d.disk) << d.name;

  EXPECT_TRUE(source_of_disk("/dev/sda", "/dev/sda"));
  EXPECT_TRUE(source_of_disk("/dev/sda1", "/dev/sda"));
  EXPECT_FALSE(source_of_disk("/dev/sdab1", "/dev/sda"));  // another disk
  EXPECT_FALSE(source_of_disk("/dev/sdb1", "/dev/sda"));
  EXPECT_TRUE(source_of_disk("/dev/mmcblk0p2", "/dev/mmcblk0"));
  EXPECT_FALSE(source_of_disk("/dev/mmcblk01", "/dev/mmcblk0"));  // "mmcblk01" is disk 01
  // A source in the /dev/discs tree carries the disk in a directory name, and its number must
  // match in full: "disc01" begins with "disc0" but is not it.
  EXPECT_TRUE(source_of_disk("/dev/discs/disc0/part1", "/dev/disc0"));
  EXPECT_FALSE(source_of_disk("/dev/discs/disc01/part1", "/dev/disc0"));
}

TEST(DiskReport, TypeOnlyFromTypeLines) {
  struct {
    const char* line;
    // The result is the type to mount with, not the name in the report: Ext3 gives "ext2" and both
    // FAT sizes give "vfat". Leading spaces and trailing details are allowed, a trailing quote is
    // not.
    const char* type;  // null: not a type line
  } cases[] = {
      {"Ext4 file system", "ext4"},
      {"  Ext2 file system", "ext2"},
      {"    Ext3 file system", "ext2"},
      {"FAT32 file system (hints score 5 of 5)", "vfat"},
      {"  FAT16 file system (hints score 4 of 5)", "vfat"},
      {"XFS file system, version 5", "xfs"},
      {"UDF file system", "udf"},
      {"ISO9660 file system", "iso9660"},
      {"NTFS file system", "ntfs"},
      {"Apple HFS Plus file system", nullptr},
      {"Linux swap, version 2, subversion 1, 4K pages, little-endian", nullptr},
      {"Blank disk/medium", nullptr},
      // Labels and partition names are the disk's text, never a type.
      {"  Volume name \"FAT file system\"", nullptr},
      {"  Partition Name \"Ext2 file system\"", nullptr},
      {"XFS file system\"", nullptr},  // the rest of a label with a line break
  };
  for (const auto& c : cases) {
    const char* got = fs_type_of(c.line);
    if (!c.type)
      EXPECT_EQ(got, nullptr) << c.line;
    else
      EXPECT_STREQ(got, c.type) << c.line;
  }
}

TEST(DiskReport, PartitionAndGptLines) {
  // Only the start of the line counts here: "Partition 3: unused" is a partition line, while the
  // same kind of text indented or inside a quoted label is not.
  EXPECT_TRUE(partition_line("Partition 1: 20 MiB (20971520 bytes, 40960 sectors from 2048)"));
  EXPECT_TRUE(partition_line("Partition 3: unused"));
  EXPECT_FALSE(partition_line("DOS/MBR partition map"));
  EXPECT_FALSE(partition_line("  Partition Name \"\""));
  EXPECT_FALSE(partition_line("  Volume name \"Partition 1\""));
  EXPECT_TRUE(gpt_line("  Type 0xEE (EFI GPT protective)"));
  EXPECT_FALSE(gpt_line("  Volume name \"EFI GPT\""));
}

}  // namespace
