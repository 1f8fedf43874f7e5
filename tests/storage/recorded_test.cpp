// The hotplug rows in record mode, with canned disk reports: which disk is
// taken, how each is mounted, the status line, and what a hostile device
// name, label or setting can make happen (nothing).
#include <gtest/gtest.h>

#include "storage/storage_fixture.h"

namespace {

using nrv::test::StorageRoot;

// The label holds markup so that the escaping in the dump can be seen.
constexpr const char* kFatDisk =
    "\n--- /dev/sda\nBlock device, size 64 MiB (67108864 bytes)\nFAT32 file system (hints score 5 of 5)\n"
    "  Volume name \"<b>USB</b>\"\n";
// One report covers the whole disk, with each partition's type line indented below its "Partition
// N:" line; the second partition is blank, so only the first can supply a type.
constexpr const char* kMbrDisk =
    "\n--- /dev/sda\nBlock device, size 64 MiB (67108864 bytes)\nDOS/MBR partition map\n"
    "Partition 1: 20 MiB (20971520 bytes, 40960 sectors from 2048)\n  Type 0x83 (Linux)\n  Ext4 file system\n"
    "Partition 2: 43 MiB (45088768 bytes, 88064 sectors from 43008)\n  Type 0x83 (Linux)\n  Blank disk/medium\n";
constexpr const char* kBlank = "\n--- /dev/sda\nBlock device, size 16 MiB (16777216 bytes)\nBlank disk/medium\n";
// Compared as the exact end of the dump, so every letter has to match what the row writes.
constexpr const char* kUnsupported =
    "Status: <b>Not mounted - Unsupported file system or disk not formated</b>\n";

// What the FAT disk without a partition table does, in order.
constexpr const char* kFatCalls =
    "write /sys/block/sda/queue/read_ahead_kb 1024\n"
    "mknod /dev/sda b 8 0 0600\n"
    "insmod nls_base\ninsmod nls_cp932\ninsmod nls_cp936\ninsmod nls_cp950\ninsmod nls_cp437\n"
    "insmod nls_iso8859-1\ninsmod nls_iso8859-2\ninsmod nls_utf8\ninsmod fat\ninsmod vfat\ninsmod msdos\n"
    "mount -t vfat -o iocharset=utf8 /dev/sda /mnt/discsda\n"
    "write /proc/sys/vm/min_free_kbytes 4096\n"
    "write /proc/sys/vm/overcommit_memory 2\n"
    "write /proc/sys/vm/overcommit_ratio 80\n";

TEST(StorageRecorded, FatDiskWithoutPartitionTable) {
  StorageRoot s;
  // An empty partition name declares the whole disk. The "8:0" given here lands in the disk's
  // "dev" entry under /sys and comes back as the numbers in "mknod /dev/sda b 8 0 0600".
  s.block_device("sda", "", "8:0", kFatDisk);
  auto r = s.block_event("add", "/block/sda");
  EXPECT_EQ(r.status, 0) << r.err;
  // The whole log is compared, so an extra, missing or reordered call fails. The character set
  // modules come before fat and vfat, all modules before the mount, and the memory settings after
  // it. The fixture's drive_ra of 2048 counts 512-byte sectors, which is 1024 KiB, hence the
  // read_ahead_kb value.
  EXPECT_EQ(s.calls(), kFatCalls);
  // The sharing rows around the mount (nfs and rsync have no row yet), then
  // the user's USB script.
  EXPECT_EQ(nrv::test::rootless(s.cmds(), s.path()),
            "hdparm -S 242 $ROOT/dev/sda\nblockdev --setra 2048 $ROOT/dev/sda\nstopservice dlna\nstopservice samba3\n"
            "stopservice ftpsrv\nstartservice samba3 -f\nstartservice ftpsrv -f\nstartservice dlna -f\n"
            "startservice run_rc_usb -f\n");
  // The disk's report is kept with its quotes and angle brackets escaped, while the status line's
  // own tags stay as they are.
  EXPECT_EQ(s.dump(),
            "\n--- /dev/sda\nBlock device, size 64 MiB (67108864 bytes)\nFAT32 file system (hints score 5 of 5)\n"
            "  Volume name &quot;&lt;b&gt;USB&lt;/b&gt;&quot;\nStatus: <b>Mounted on /mnt</b>\n");
  // The type line is also reported on standard error, where the text is not escaped.
  EXPECT_NE(r.err.find("[USB Device] file system: FAT32 file system (hints score 5 of 5)\n"), std::string::npos);
  EXPECT_EQ(s.get("usb_reason"), "blockdev_add");
  EXPECT_EQ(s.get("usb_dev"), "/mnt/discsda");
}

// A partition's event changes the read-ahead of the disk it belongs to and leaves the mounting to
// the disk's own event, so a disk with partitions is not handled once per event.
TEST(StorageRecorded, PartitionEventOnlySetsReadAhead) {
  StorageRoot s;
  s.block_device("sda", "", "8:0", kMbrDisk);
  s.block_device("sda", "sda1", "8:1");
  s.block_event("add", "/block/sda/sda1");
  EXPECT_EQ(s.calls(), "write /sys/block/sda/queue/read_ahead_kb 1024\n");
  EXPECT_EQ(s.cmds(), "");
}

// Which device is mounted where, and the status line, for a table of disks.
TEST(StorageRecorded, MountsAndStatusLines) {
  struct Part {
    const char* name;
    const char* report;
  };
  // One disk, its partitions and the settings that differ from the fixture's defaults, with the
  // mounts and the final status line expected. An empty `mounts` means that nothing may be
  // mounted.
  struct Case {
    const char* what;
    const char* disk;
    // An empty report leaves the canned disktype with nothing to print for that partition, so its
    // type can only come from the disk's report.
    std::vector<Part> parts;
    const char* report;
    std::vector<std::string> settings;
    std::vector<std::string> mounts;  // the recorded mount lines, in order
    const char* status;
  } cases[] = {
      {"first partition of an MBR disk, with the disk's type", "sda", {{"sda1", ""}, {"sda2", ""}}, kMbrDisk, {},
       {"mount -t ext4 /dev/sda1 /mnt/sda1"}, "Status: <b>Mounted on /mnt</b>\n"},
      {"GPT: each partition with its own report's type, nothing twice", "sda",
       {{"sda1", "\n--- x\nBlock device\nExt4 file system\n"}, {"sda2", "\n--- y\nBlock device\nXFS file system, version 5\n"}},
       "\n--- /dev/sda\nDOS/MBR partition map\nPartition 1: 64 MiB\n  Type 0xEE (EFI GPT protective)\n"
       "GPT partition map, 128 entries\nPartition 1: 20 MiB\n  Ext4 file system\nPartition 2: 42 MiB\n  Blank disk/medium\n",
       {}, {"mount -t ext4 /dev/sda1 /mnt/sda_1", "mount -t xfs /dev/sda2 /mnt/sda_2"}, "Status: <b>Mounted on /mnt</b>\n"},
      {"a shared mount point", "sda", {}, "Ext4 file system\n", {"usb_mntpoint=usb"}, {"mount -t ext4 /dev/sda /usb"},
       "Status: <b>Mounted on /usb</b>\n"},
      {"a memory card: its own bus, kernel partition names", "mmcblk0", {{"mmcblk0p1", ""}},
       "Partition 1: 1 GiB\n  Ext2 file system\n", {}, {"mount -t ext2 /dev/mmcblk0p1 /mnt/mmcblk0p1"},
       "Status: <b>Mounted on /mnt</b>\n"},
      {"no file system", "sda", {}, kBlank, {}, {}, kUnsupported},
      // Text from the disk is no report line: not a type, not a partition.
      {"labels that look like report lines", "sda", {},
       "Block device\nExt4 file system\n  Volume name \"FAT file system\"\n  Volume name \"\nXFS file system\"\n"
       "  Volume name \"Partition 1: x\"\n",
       {}, {"mount -t ext4 /dev/sda /mnt/discsda"}, "Status: <b>Mounted on /mnt</b>\n"},
      {"a mount point setting that climbs", "sda", {}, "Ext4 file system\n", {"usb_mntpoint=../etc"}, {},
       "Status: <b>Not mounted</b>\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StorageRoot s;
    // Applied over the fixture's settings, so usb_mntpoint stays "mnt" unless the case names
    // another.
    s.set(c.settings);
    s.block_device(c.disk, "", "8:0", c.report);
    // Each partition gets the numbers 8:1, sda2 included. That is harmless here, because the mount
    // lines compared below carry names and types but no device numbers.
    for (const Part& p : c.parts) s.block_device(c.disk, p.name, "8:1", p.report);
    // The memory card case runs without USB storage attached, so its mount also proves that the
    // card does not depend on it.
    s.usb_attached(std::string(c.disk) != "mmcblk0");
    s.block_event("add", std::string("/block/") + c.disk);
    std::vector<std::string> mounts;
    std::istringstream calls(s.calls());
    // Keeps the mount calls alone, so the cases need not repeat the mknod, insmod and write lines
    // around them.
    for (std::string line; std::getline(calls, line);)
      if (line.rfind("mount ", 0) == 0) mounts.push_back(line);
    EXPECT_EQ(mounts, c.mounts);
    std::string dump = s.dump();
    EXPECT_TRUE(dump.ends_with(c.status)) << dump;
    // First and last position are equal for a single match, but also when there is none; the check
    // above rules that out by requiring a status line at the end.
    EXPECT_EQ(dump.find("Status:"), dump.rfind("Status:")) << dump;  // one status line
  }
}

TEST(StorageRecorded, DiskWithoutFileSystemIsTriedFifteenTimes) {
  StorageRoot s;
  s.block_device("sda", "", "8:0", kBlank);
  s.block_event("add", "/block/sda");
  std::string calls = s.calls();
  EXPECT_EQ(calls.find("mount"), std::string::npos);
  size_t sleeps = 0;
  // Stepping one past each hit keeps the search from finding the same place again.
  for (size_t at = 0; (at = calls.find("sleep 1\n", at)) != std::string::npos; ++at) ++sleeps;
  // Three sleeps for fifteen tries: the tries come to five for each one-second wait, not one.
  EXPECT_EQ(sleeps, 3u);
  size_t reports = 0;
  std::string cmds = s.cmds();
  // The canned disktype writes nothing to cmds, so the hdparm lines are counted in its place, one
  // for each try.
  for (size_t at = 0; (at = cmds.find("hdparm", at)) != std::string::npos; ++at) ++reports;
  EXPECT_EQ(reports, 15u);
  EXPECT_TRUE(s.dump().ends_with(kUnsupported));
}

TEST(StorageRecorded, UsbDiskNeedsAttachedUsbStorage) {
  StorageRoot s;
  // Takes away the /proc/scsi entry that the fixture's constructor wrote.
  s.usb_attached(false);
  s.block_device("sda", "", "8:0", "Ext4 file system\n");
  s.block_event("add", "/block/sda");
  EXPECT_EQ(s.calls().find("mount"), std::string::npos);
  // The kernel's per-host report counts too.
  s.root().write("/proc/scsi/usb-storage-0/0", "Host scsi0: usb-storage\nAttached: Yes\n");
  // The same event again, with only the new /proc/scsi file different, so the mount that follows
  // is due to that file. The log was not cleared, but the check above showed no mount in it.
  s.block_event("add", "/block/sda");
  EXPECT_NE(s.calls().find("mount -t ext4 /dev/sda /mnt/discsda\n"), std::string::npos);
}

TEST(StorageRecorded, UsbInterfaceEvents) {
  // TYPE decides when it names a class. With "0/0/0" the INTERFACE variable is used if there is
  // one, and without it the event still leads to a mount. The value must match as a whole, and an
  // event without ACTION does nothing.
  struct Case {
    std::map<std::string, std::string> env;
    bool mounts;
  } cases[] = {
      {{{"ACTION", "add"}, {"TYPE", "8/6/80"}}, true},
      {{{"ACTION", "add"}, {"TYPE", "0/0/0"}, {"INTERFACE", "8/6/80"}}, true},
      {{{"ACTION", "add"}, {"TYPE", "0/0/0"}}, true},
      {{{"ACTION", "add"}, {"TYPE", "8/5/80"}}, false},
      {{{"ACTION", "add"}, {"TYPE", "7/1/2"}}, false},  // a printer
      {{{"ACTION", "add"}, {"TYPE", "8/6/80;reboot"}}, false},
      {{{"TYPE", "8/6/80"}}, false},
  };
  for (const Case& c : cases) {
    // Each case must set TYPE, since at() throws for a missing key.
    SCOPED_TRACE(c.env.at("TYPE"));
    StorageRoot s;
    s.block_device("sda", "", "8:0", "Ext4 file system\n");
    // The event names no device, so the row has to find sda by itself.
    s.event("hotplug_usb", c.env);
    EXPECT_EQ(s.calls().find("mount -t ext4 /dev/sda /mnt/discsda") != std::string::npos, c.mounts) << s.calls();
  }
  // Off: no event is acted on.
  StorageRoot off;
  // Overrides the fixture's usb_automnt=1. With it off even the read-ahead write is gone, so the
  // setting is checked before anything is touched.
  off.set({"usb_automnt=0"});
  off.block_device("sda", "", "8:0", "Ext4 file system\n");
  off.event("hotplug_usb", {{"ACTION", "add"}, {"TYPE", "8/6/80"}});
  off.block_event("add", "/block/sda");
  EXPECT_EQ(off.calls(), "");
  EXPECT_EQ(off.cmds(), "");
}

TEST(StorageRecorded, HostileDeviceNamesRunNothing) {
  // Several of these end in a proper disk name, as "/block/sda/../../../../tmp/sda" does, so
  // judging the last part of the path alone would let them through.
  for (const char* devpath : {"/block/sda;reboot", "/block/sd$(reboot)", "/block/sd`reboot`", "/block/sda b",
                              "/block/../../sda", "/../../../etc/sda", "/block/sda\nreboot", "/block/hda",
                              "/block/sda/../../../../tmp/sda", "block/sda", "/block/-sda"}) {
    SCOPED_TRACE(devpath);
    StorageRoot s;
    // If a shell ever ran part of a name, this program would leave a line in cmds.
    s.stand_in("reboot");
    // A real sda is present on purpose: a name that was trimmed to "sda" instead of being refused
    // would show up as calls on this disk.
    s.block_device("sda", "", "8:0", "Ext4 file system\n");
    s.block_event("add", devpath);
    s.block_event("remove", devpath);
    EXPECT_EQ(s.calls(), "");
    EXPECT_EQ(s.cmds(), "");
    // Empty logs alone could also mean that the row never ran; this message shows that it ran and
    // refused the name.
    EXPECT_NE(s.root().log().find("not a storage device"), std::string::npos);
  }
}

TEST(StorageRecorded, CustomConfigsNameOnlyServiceRows) {
  StorageRoot s;
  s.stand_in("reboot");
  s.set({"custom_configs=snmp init_stop crashtest hotplug_usb nvram nosuchrow $(reboot) -f ../x snmp;reboot"});
  s.block_device("sda", "", "8:0", "Ext4 file system\n");
  s.block_event("add", "/block/sda");
  std::string cmds = s.cmds();
  // Of all the words in the setting only the plain "snmp" is acted on, once, with a stop and then
  // a start, after the mount and the user's USB script.
  EXPECT_TRUE(cmds.ends_with("startservice run_rc_usb -f\nservice snmp stop\nservice snmp start\n")) << cmds;
  EXPECT_EQ(cmds.find("reboot"), std::string::npos);
  EXPECT_EQ(cmds.find("init_stop"), std::string::npos);
}

TEST(StorageRecorded, RunOnMountGetsTheDeviceAndItsOwnPath) {
  StorageRoot s;
  // The script logs its argument count, first argument and PATH, so "onmount 1" below proves that
  // it was given the device and nothing else.
  s.root().write("/jffs/onmount", "#!/bin/sh\necho \"onmount $# $1 $PATH\" >> \"$NRV_ROOT/cmds\"\n", 0755);
  s.set({"usb_runonmount=/jffs/onmount", "custom_configs=snmp"});
  s.block_device("sda", "", "8:0", "Ext4 file system\n");
  s.block_event("add", "/block/sda");
  std::string cmds = nrv::test::rootless(s.cmds(), s.path());
  EXPECT_NE(cmds.find("onmount 1 $ROOT/dev/sda /sbin:/bin:/usr/sbin:/usr/bin:/jffs/sbin:"), std::string::npos) << cmds;
  // The row's own PATH is unchanged: the stand-in "service" after it still runs.
  EXPECT_GT(cmds.find("service snmp start"), cmds.find("onmount"));
  // Needed beside the comparison above: a missing line gives npos, which is greater than any
  // position and would pass there.
  EXPECT_NE(cmds.find("service snmp start"), std::string::npos);
  for (const char* bad : {"/jffs/onmount; reboot", "/jffs/onmount $(reboot)", "jffs/onmount", "/jffs/../jffs/onmount"}) {
    SCOPED_TRACE(bad);
    s.stand_in("reboot");
    // The fixture is reused, so the lines of the earlier run must go before their absence can mean
    // anything. The script itself stays in place, so only the refused setting can keep it from
    // running.
    s.clear_logs();
    s.set({std::string("usb_runonmount=") + bad});
    s.block_event("add", "/block/sda");
    EXPECT_EQ(s.cmds().find("onmount"), std::string::npos);
    EXPECT_EQ(s.cmds().find("reboot"), std::string::npos);
  }
}

}  // namespace
