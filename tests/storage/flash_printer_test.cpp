// The flash file system on "/jffs" and the USB printer server.
#include <gtest/gtest.h>
#include <unistd.h>

#include "storage/storage_fixture.h"
#include "support/netns.h"

namespace {

using nrv::test::StorageRoot;

constexpr const char* kModules =
    "insmod crc32\ninsmod lzma_compress\ninsmod lzma_decompress\ninsmod lzo_compress\ninsmod lzo_decompress\n"
    "insmod jffs2\n";

TEST(Flash, RecordedStarts) {
  // The board text gives the partition number: "mtd.norvane=3" leads to mtdblock/3 and is
  // preferred to "mtd.jffs2=5", which counts only when it stands alone. The last two fields are
  // jffs_mounted and clean_jffs2 after the event.
  struct Case {
    const char* what;
    const char* board;
    std::vector<std::string> settings;
    std::string calls;
    const char* mounted;
    const char* clean_after;
  } cases[] = {
      {"mounted", "mtd.norvane=3\nmtd.jffs2=5\n", {"enable_jffs2=1"},
       std::string(kModules) + "exec mtd unlock norvane\nmount -t jffs2 -o noatime /dev/mtdblock/3 /jffs\n", "1", "0"},
      {"the other partition name", "mtd.jffs2=5\n", {"enable_jffs2=1"},
       std::string(kModules) + "exec mtd unlock jffs2\nmount -t jffs2 -o noatime /dev/mtdblock/5 /jffs\n", "1", "0"},
      {"cleaned", "mtd.norvane=3\n", {"enable_jffs2=1", "clean_jffs2=1"},
       std::string("umount -l /jffs\n") + kModules +
           "exec mtd erase norvane\nexec flash_erase $ROOT/dev/mtd3 0 0\nmount -t jffs2 -o noatime /dev/mtdblock/3 /jffs\n",
       "1", "0"},
      {"switched off", "mtd.norvane=3\n", {"enable_jffs2=0", "jffs_mounted=1"}, "umount -l /jffs\n", "0", "0"},
      {"no partition", "", {"enable_jffs2=1"}, "", "0", "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StorageRoot s;
    s.root().write("/etc/board", c.board);
    s.set(c.settings);
    s.event("jffs2", {});
    EXPECT_EQ(nrv::test::rootless(s.calls(), s.path()), c.calls);
    EXPECT_EQ(s.get("jffs_mounted"), c.mounted);
    EXPECT_EQ(s.get("clean_jffs2"), c.clean_after);
  }
  StorageRoot s;
  s.root().write("/etc/board", "mtd.norvane=3\n");
  s.set({"jffs_mounted=1"});
  // Stopping goes through the service row, not an event. The unmount must come before rmmod, as
  // the kernel does not unload a module whose file system is still mounted.
  nrv::test::run_service({"jffs2", "stop"}, {{"NRV_ROOT", s.path()}, {"NRV_SYS", "record"}});
  EXPECT_EQ(s.calls(), "umount /jffs\nrmmod jffs2\n");
  EXPECT_EQ(s.get("jffs_mounted"), "0");
}

// For real, in a mount namespace of its own: a partition that does not mount
// is erased and mounted again, unless the kernel cannot mount jffs2 at all
// (then erasing would only lose the files).
TEST(Flash, FailedMountFormatsOnlyAnUnformattedPartition) {
  if (!nrv::test::can_use_netns()) GTEST_SKIP() << "needs root and a private mount namespace (unshare -m)";
  for (bool kernel_has_jffs2 : {true, false}) {
    SCOPED_TRACE(kernel_has_jffs2 ? "kernel with jffs2" : "kernel without jffs2");
    StorageRoot s;
    s.root().write("/etc/board", "mtd.norvane=3\n");
    s.root().write("/dev/mtdblock/3", std::string(4096, '\xff'));  // no block device: the mount fails
    // This line is the only difference between the two runs, and it alone decides whether the
    // partition may be erased.
    if (kernel_has_jffs2) s.root().write("/proc/filesystems", "nodev\tproc\n\tjffs2\n");
    s.set({"enable_jffs2=1"});
    EXPECT_IN_NETNS([&] { s.event("jffs2", {}, true); });
    std::string cmds = nrv::test::rootless(s.cmds(), s.path());
    // Comparing two booleans checks both directions: the erase must happen with jffs2 support and
    // must not happen without it.
    EXPECT_EQ(cmds.find("mtd erase norvane") != std::string::npos, kernel_has_jffs2) << cmds;
    EXPECT_EQ(cmds.find("flash_erase $ROOT/dev/mtd3 0 0") != std::string::npos, kernel_has_jffs2) << cmds;
    EXPECT_EQ(s.get("jffs_mounted"), "0");
    EXPECT_EQ(s.get("clean_jffs2"), "0");  // reset by the erase, or never set
  }
}

TEST(Printer, DeviceNodesAndServer) {
  // An existing usb/lp0 is used as it is. Without it three lp nodes are made, minors 0 to 2, and
  // the server gets the first. Either setting at 0 means no nodes and no server.
  struct Case {
    const char* what;
    std::vector<std::string> settings;
    bool usb_lp0;
    const char* calls;
    const char* server;  // the stand-in's line, or null
  } cases[] = {
      {"no USB device node yet", {"usb_enable=1", "usb_printer=1"}, false,
       "mknod /dev/lp0 c 180 0 0600\nmknod /dev/lp1 c 180 1 0600\nmknod /dev/lp2 c 180 2 0600\n",
       "p910nd -f $ROOT/dev/lp0 0\n"},
      {"the USB device node", {"usb_enable=1", "usb_printer=1"}, true, "", "p910nd -f $ROOT/dev/usb/lp0 0\n"},
      {"printing off", {"usb_enable=1", "usb_printer=0"}, true, "", nullptr},
      {"USB off", {"usb_enable=0", "usb_printer=1"}, true, "", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StorageRoot s;
    s.set(c.settings);
    if (c.usb_lp0) s.root().write("/dev/usb/lp0", "");
    s.event("printer", {});
    EXPECT_EQ(s.calls(), c.calls);
    // The server starts in the background.
    for (int i = 0; c.server && i < 200 && s.cmds().empty(); ++i) usleep(10000);
    // The wait above ends after 200 rounds of 10 ms, about 2 seconds, so a server that never
    // started shows up here as an empty text.
    EXPECT_EQ(nrv::test::rootless(s.cmds(), s.path()), c.server ? c.server : "");
  }
}

}  // namespace
