// The mount table as the storage rows see it: only what lies under the root
// prefix, with the prefix taken off, names with blanks whole.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <filesystem>

#include "platform/sys/mounts.h"
#include "support/netns.h"
#include "support/testenv.h"

namespace {

TEST(Mounts, TableUnderTheRootAndLazyUnmount) {
  if (!nrv::test::can_use_netns()) GTEST_SKIP() << "needs root and a private mount namespace (unshare -m)";
  nrv::test::TempRoot root;
  std::filesystem::create_directories(root.at("/tmp/mnt/a b"));
  std::filesystem::create_symlink("tmp/mnt", root.at("/mnt"));
  EXPECT_IN_NETNS([&] {
    NS_CHECK(mount("tmpfs", root.at("/tmp/mnt/a b").c_str(), "tmpfs", 0, nullptr) == 0);
    auto table = nrv::mounts();
    NS_CHECK_EQ(table.size(), 1u);
    if (table.size() == 1) {
      NS_CHECK_EQ(table[0].target, "/tmp/mnt/a b");
      NS_CHECK_EQ(table[0].source, "tmpfs");
      NS_CHECK_EQ(table[0].fstype, "tmpfs");
    }
    NS_CHECK_EQ(nrv::resolved_path("/mnt"), "/tmp/mnt");
    NS_CHECK_EQ(nrv::umount_lazy("/tmp/mnt/a b"), 0);
    NS_CHECK(nrv::mounts().empty());
    NS_CHECK_EQ(nrv::umount_lazy("/tmp/mnt/a b"), -1);  // nothing mounted there any more
  });
}

}  // namespace
