// Real disks: loop devices stand in for USB disks inside a private mount
// namespace whose root prefix has its own /dev (a tmpfs), /sys and /proc
// views; Debian's disktype reads them and the kernel mounts them. Nothing
// outside the namespace is mounted, and only the tests' own loop devices are
// ever named under the root.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "storage/block_names.h"
#include "storage/loop_disk.h"
#include "storage/storage_fixture.h"
#include "support/netns.h"

namespace {

using nrv::test::LoopDisk;
using nrv::test::StorageRoot;

constexpr const char* kMountedMnt = "Status: <b>Mounted on /mnt</b>\n";

class StorageDisks : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!nrv::test::can_use_netns()) GTEST_SKIP() << "needs root and a private mount namespace (unshare -m)";
    for (const char* tool : {"/usr/bin/disktype", "/usr/sbin/sfdisk", "/usr/sbin/mkfs.ext4"})
      if (access(tool, X_OK) != 0) GTEST_SKIP() << tool << " is missing (scripts/deps.sh installs it)";
    if (access("/dev/loop-control", R_OK | W_OK) != 0) GTEST_SKIP() << "no loop devices";
    s.logged_service_commands();
    s.set({R"(rc_usb=echo "$1 $2" >> "$NRV_ROOT/rc_usb.log")"});
  }

  std::unique_ptr<LoopDisk> disk(const std::string& image, int mib, const std::string& table,
                                 const std::vector<nrv::test::PartitionSpec>& parts) {
    std::filesystem::create_directories(s.root().at("/images"));
    auto d = std::make_unique<LoopDisk>(s.root().at("/images/" + image), mib, table, parts);
    if (!d->ok()) ADD_FAILURE() << "cannot make the disk image " << image;
    return d;
  }

  // Inside the namespace: the root's own /dev, then the disk as the kernel
  // would show it ("sda" and its partitions).
  void own_dev() {
    std::filesystem::create_directories(s.root().at("/dev"));
    NS_CHECK(mount("tmpfs", s.root().at("/dev").c_str(), "tmpfs", MS_NOSUID, "mode=0755") == 0);
  }
  // `disk_node`: devtmpfs made the disk's node too (else the row makes it).
  void plug(const std::string& name, const LoopDisk& d, bool disk_node = true) {
    s.block_device(name, "", d.whole().numbers(), "", false);
    if (disk_node) s.block_node(name, d.whole().numbers());
    for (size_t i = 0; i < d.parts(); ++i)
      s.block_device(name, nrv::storage::partition_name(name, static_cast<int>(i) + 1), d.part(i).numbers(), "", false);
  }

  // The mounts under the root as findmnt lists them: "source target type"
  // lines (the root's own /dev left out).
  std::string mounts() {
    std::string out;
    std::istringstream in(nrv::test::sh("findmnt -rn -o SOURCE,TARGET,FSTYPE"));
    for (std::string line; std::getline(in, line);)
      if (line.find(s.path() + "/") != std::string::npos && line.find(s.path() + "/dev ") == std::string::npos)
        out += nrv::test::rootless(line, s.path()) + "\n";
    return out;
  }
  std::string rc_usb() const { return s.root().read("/rc_usb.log"); }

  StorageRoot s{true};
  static constexpr const char* kStartRcUsb = "startservice run_rc_usb -f\n";
};

TEST_F(StorageDisks, Ext2PartitionAddedAndRemoved) {
  auto d = disk("ext2.img", 48, "dos", {{20, "mkfs.ext2 -q -L music {}"}, {20, ""}});
  EXPECT_IN_NETNS([&] {
    own_dev();
    plug("sda", *d, false);
    s.block_event("add", "/block/sda", true);
    NS_CHECK_EQ(mounts(), "$ROOT/dev/sda1 $ROOT/tmp/mnt/sda1 ext4\n");
    NS_CHECK(s.dump().ends_with(kMountedMnt));
    NS_CHECK(s.dump().find("Volume name &quot;music&quot;") != std::string::npos);
    NS_CHECK_EQ(rc_usb(), "blockdev_add /mnt/sda1\n");
    s.unplug("sda");
    s.block_event("remove", "/block/sda", true);
    NS_CHECK_EQ(mounts(), "");
    NS_CHECK_EQ(rc_usb(), "blockdev_add /mnt/sda1\nblockdev_remove /dev/sda\n");
  });
  EXPECT_FALSE(s.root().exists("/tmp/disktype.dump"));
  // The sharing services stopped before each event and started after it in
  // their orders, the user's USB script around both, through the real rows
  // (nfs and rsync have none yet).
  std::string cmds = s.cmds();
  const std::string stop_sharing = "stopservice dlna\nstopservice samba3\nstopservice ftpsrv\n";
  EXPECT_NE(cmds.find(stop_sharing + "insmod crc16\n"), std::string::npos) << cmds;
  EXPECT_NE(cmds.find(std::string("ext4\n") + "startservice samba3 -f\nstartservice ftpsrv -f\nstartservice dlna -f\n" +
                      kStartRcUsb + "stopservice run_rc_usb\n" + stop_sharing + kStartRcUsb +
                      "startservice samba3 -f\nstartservice ftpsrv -f\nstartservice dlna -f\nstopservice run_rc_usb\n"),
            std::string::npos)
      << cmds;
}

TEST_F(StorageDisks, Ext4DiskWithoutPartitionTable) {
  auto d = disk("ext4.img", 32, "", {{0, "mkfs.ext4 -q -F {}"}});
  EXPECT_IN_NETNS([&] {
    own_dev();
    plug("sdb", *d);
    s.block_event("add", "/block/sdb", true);
    NS_CHECK_EQ(mounts(), "$ROOT/dev/sdb $ROOT/tmp/mnt/discsdb ext4\n");
    NS_CHECK(s.dump().ends_with(kMountedMnt));
    s.unplug("sdb");
    s.block_event("remove", "/block/sdb", true);
    NS_CHECK_EQ(mounts(), "");
  });
}

TEST_F(StorageDisks, DiskWithoutFileSystem) {
  auto d = disk("blank.img", 16, "", {});
  EXPECT_IN_NETNS([&] {
    own_dev();
    plug("sda", *d);
    s.block_event("add", "/block/sda", true);
    NS_CHECK_EQ(mounts(), "");
    NS_CHECK(s.dump().find("Blank disk/medium\n") != std::string::npos);
    NS_CHECK(s.dump().ends_with("Status: <b>Not mounted - Unsupported file system or disk not formated</b>\n"));
    NS_CHECK_EQ(rc_usb(), "");  // nothing was mounted, so no mount was announced
    s.unplug("sda");
    s.block_event("remove", "/block/sda", true);
    NS_CHECK_EQ(mounts(), "");
  });
}

TEST_F(StorageDisks, GptDiskMountsEachPartitionWithItsType) {
  if (access("/usr/sbin/mkfs.xfs", X_OK) != 0) GTEST_SKIP() << "mkfs.xfs is missing (xfsprogs)";
  auto d = disk("gpt.img", 360, "gpt", {{20, "mkfs.ext4 -q -L 'gpt<b>' {}"}, {320, "mkfs.xfs -q -f {}"}});
  EXPECT_IN_NETNS([&] {
    own_dev();
    plug("sda", *d);
    s.block_event("add", "/block/sda", true);
    NS_CHECK_EQ(mounts(), "$ROOT/dev/sda1 $ROOT/tmp/mnt/sda_1 ext4\n$ROOT/dev/sda2 $ROOT/tmp/mnt/sda_2 xfs\n");
    NS_CHECK(s.dump().find("EFI GPT") != std::string::npos);
    NS_CHECK(s.dump().find("&quot;gpt&lt;b&gt;&quot;") != std::string::npos);
    NS_CHECK(s.dump().ends_with(kMountedMnt));
    s.unplug("sda");
    s.block_event("remove", "/block/sda", true);
    NS_CHECK_EQ(mounts(), "");
  });
}

// A stick holding a settings backup: restored once when allowed (plugged in
// twice), never when not.
TEST_F(StorageDisks, StickWithSettingsBackup) {
  s.set({"router_name=FromStick"});
  nrv::test::run_service({"backup", "/tmp/nvrambak.bin"}, {{"NRV_ROOT", s.path()}}, "nvram");
  s.set({"router_name=Local"});
  auto d = disk("stick.img", 32, "", {{0, "mkfs.ext4 -q -F {}"}});
  ASSERT_TRUE(d->run_on(-1, "debugfs -w -R 'write " + s.root().at("/tmp/nvrambak.bin") + " nvrambak.bin' {}"));
  for (bool allowed : {false, true}) {
    SCOPED_TRACE(allowed ? "allowed" : "not allowed");
    s.set({std::string("usb_restore_settings=") + (allowed ? "1" : "0"), "router_name=Local"});
    s.clear_logs();
    EXPECT_IN_NETNS([&] {
      own_dev();
      plug("sdc", *d);
      for (int plugged = 0; plugged < 2; ++plugged) {
        s.block_event("add", "/block/sdc", true);
        NS_CHECK_EQ(mounts(), "$ROOT/dev/sdc $ROOT/tmp/mnt/discsdc ext4\n");
        // Restored by the first plug only: the second finds the same backup.
        NS_CHECK_EQ(s.get("router_name"), allowed && plugged == 0 ? "FromStick" : "Local");
        s.set({"router_name=Local", std::string("usb_restore_settings=") + (allowed ? "1" : "0")});
        s.block_event("remove", "/block/sdc", true);
        NS_CHECK_EQ(mounts(), "");
      }
    });
    std::string cmds = s.cmds();
    EXPECT_EQ(cmds.find("event 3 1 15") != std::string::npos, allowed) << cmds;
    EXPECT_EQ(cmds.find("event 3 1 15"), cmds.rfind("event 3 1 15"));  // once at most
  }
}

// Labels are the disk's text: they choose no type, run nothing, and reach the
// status file only as text.
TEST_F(StorageDisks, HostileLabelsRunNothing) {
  s.stand_in("reboot");
  auto d = disk("label.img", 32, "", {{0, "mkfs.ext4 -q -F -L '<i>$(reboot)</i>' {}"}});
  EXPECT_IN_NETNS([&] {
    own_dev();
    plug("sda", *d);
    s.block_event("add", "/block/sda", true);
    NS_CHECK_EQ(mounts(), "$ROOT/dev/sda $ROOT/tmp/mnt/discsda ext4\n");
    NS_CHECK(s.dump().find("&lt;i&gt;$(reboot)&lt;/i&gt;") != std::string::npos);
    NS_CHECK(s.dump().find("<i>") == std::string::npos);
    s.block_event("remove", "/block/sda", true);
    // A label with a line break that reads like a type line.
    NS_CHECK(d->run_on(-1, "e2label {} \"$(printf '\\nXFS file system')\""));
    s.block_event("add", "/block/sda", true);
    NS_CHECK_EQ(mounts(), "$ROOT/dev/sda $ROOT/tmp/mnt/discsda ext4\n");
    s.block_event("remove", "/block/sda", true);
  });
  EXPECT_EQ(s.cmds().find("reboot"), std::string::npos);
}

// A USB interface event names no disk: its removal unmounts the disks that
// went, and leaves the others mounted.
TEST_F(StorageDisks, UsbRemovalUnmountsOnlyTheDiskThatWent) {
  auto a = disk("a.img", 32, "", {{0, "mkfs.ext4 -q -F {}"}});
  auto b = disk("b.img", 32, "", {{0, "mkfs.ext2 -q -F {}"}});
  EXPECT_IN_NETNS([&] {
    own_dev();
    plug("sda", *a);
    s.event("hotplug_usb", {{"ACTION", "add"}, {"TYPE", "8/6/80"}}, true);
    NS_CHECK_EQ(mounts(), "$ROOT/dev/sda $ROOT/tmp/mnt/discsda ext4\n");
    plug("sdb", *b);
    s.block_event("add", "/block/sdb", true);
    std::string both = mounts();
    NS_CHECK_EQ(std::count(both.begin(), both.end(), '\n'), 2);
    s.unplug("sdb");
    s.event("hotplug_usb", {{"ACTION", "remove"}, {"TYPE", "8/6/80"}}, true);
    NS_CHECK_EQ(mounts(), "$ROOT/dev/sda $ROOT/tmp/mnt/discsda ext4\n");
    NS_CHECK_EQ(s.get("usb_reason"), "");  // the USB script ran and took them
  });
}

}  // namespace
