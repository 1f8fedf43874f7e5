// Mounting and unmounting by system call: record lines, and the real calls
// in a private mount namespace.
#include "platform/sys/system.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "platform/sys/root.h"
#include "support/netns.h"
#include "support/testenv.h"

namespace {

using nrv::test::TempRoot;

bool mounted(const std::string& path) {
  std::ifstream in("/proc/self/mountinfo");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string id, parent, dev, root, point;
    f >> id >> parent >> dev >> root >> point;
    if (point == path) return true;
  }
  return false;
}

TEST(Mounts, RecordLines) {
  TempRoot root;
  setenv("NRV_SYS", "record", 1);
  nrv::reset_environment_cache();
  EXPECT_EQ(nrv_mount("usbfs", "/proc/bus/usb", "usbfs", 0, nullptr), 0);
  EXPECT_EQ(nrv_umount("/mnt"), 0);
  EXPECT_EQ(root.calls(), "mount -t usbfs usbfs /proc/bus/usb\numount /mnt\n");
}

TEST(Mounts, RealMountAndUnmountInANamespace) {
  if (!nrv::test::can_use_netns()) GTEST_SKIP() << "needs root and namespaces";
  TempRoot root;
  root.write("/mnt/.keep", "");
  root.write("/other/.keep", "");
  symlink(root.at("/other").c_str(), root.at("/link").c_str());
  std::string mnt = root.at("/mnt"), other = root.at("/other");
  std::string failures = nrv::test::run_in_netns([&] {
    NS_CHECK_EQ(nrv_mount("none", "/mnt", "tmpfs", 0, nullptr), 0);
    NS_CHECK(mounted(mnt));
    NS_CHECK_EQ(nrv_umount("/mnt"), 0);
    NS_CHECK(!mounted(mnt));
    // A link is not followed: what it points at stays mounted.
    NS_CHECK_EQ(nrv_mount("none", "/other", "tmpfs", 0, nullptr), 0);
    NS_CHECK_EQ(nrv_umount("/link"), -1);
    NS_CHECK(mounted(other));
    NS_CHECK_EQ(nrv_umount("/other"), 0);
  });
  EXPECT_EQ(failures, "");
}

}  // namespace
