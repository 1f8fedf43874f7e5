// Commits to the persistent copies and what survives a reboot (the root's
// /tmp removed).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "store/nvram.h"
#include "support/testenv.h"

using nrv::test::TempRoot;

namespace {

struct Persist : ::testing::Test {
  TempRoot root;
  void reboot() {
    std::filesystem::remove_all(root.at("/tmp"));
    nrv::nvram_reset_for_tests();
  }
  ino_t inode(const char* rel) {
    struct stat st {};
    return stat(root.at(rel).c_str(), &st) == 0 ? st.st_ino : 0;
  }
};

TEST_F(Persist, FirstStartUsesBuiltInDefaults) {
  EXPECT_STREQ(nvram_get("router_name"), "Norvane");
  EXPECT_STREQ(nvram_get("lan_ipaddr"), "192.168.1.1");
  struct stat st;
  ASSERT_EQ(stat(root.at("/tmp/nvram").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(Persist, RefusesAForeignLiveDirectory) {
  std::filesystem::create_directories(root.at("/tmp/elsewhere"));
  chmod(root.at("/tmp/elsewhere").c_str(), 0700);
  ASSERT_EQ(symlink("elsewhere", root.at("/tmp/nvram").c_str()), 0);
  EXPECT_EQ(nvram_set("x", "1"), -1);
  EXPECT_EQ(nvram_get("router_name"), nullptr);
  EXPECT_TRUE(std::filesystem::is_empty(root.at("/tmp/elsewhere")));
  unlink(root.at("/tmp/nvram").c_str());
  ASSERT_EQ(mkdir(root.at("/tmp/nvram").c_str(), 0777), 0);
  chmod(root.at("/tmp/nvram").c_str(), 0777);
  nrv::nvram_reset_for_tests();
  EXPECT_EQ(nvram_set("x", "1"), -1);
}

TEST_F(Persist, CommittedSurvivesUncommittedAndStatesDoNot) {
  nvram_set("kept", "a\nb");
  nvram_unset("router_name");
  ASSERT_EQ(nvram_commit(), 0);
  nvram_set("lost", "1");
  nvram_set("kept", "changed");
  EXPECT_TRUE(nvram_states("kept"));
  EXPECT_FALSE(nvram_states("kept"));
  reboot();
  EXPECT_STREQ(nvram_get("kept"), "a\nb");
  EXPECT_FALSE(nvram_exists("lost"));
  EXPECT_FALSE(nvram_exists("router_name"));  // the defaults do not come back
  EXPECT_TRUE(nvram_states("kept"));
  EXPECT_FALSE(root.exists("/nvram/nvram.prev"));
}

TEST_F(Persist, UnchangedCommitIsSkippedAndPreviousCopyKept) {
  nvram_set("x", "1");
  ASSERT_EQ(nvram_commit(), 0);
  ino_t first = inode("/nvram/nvram.bin");
  ASSERT_EQ(nvram_commit(), 0);
  EXPECT_EQ(inode("/nvram/nvram.bin"), first);
  nvram_set("x", "2");
  ASSERT_EQ(nvram_commit(), 0);
  EXPECT_NE(inode("/nvram/nvram.bin"), first);
  ASSERT_TRUE(root.exists("/nvram/nvram.prev"));

  // A damaged newest copy falls back to the previous one.
  std::string bin = root.read("/nvram/nvram.bin");
  bin[bin.size() - 2] ^= 0x20;
  root.write("/nvram/nvram.bin", bin, 0600);
  reboot();
  EXPECT_STREQ(nvram_get("x"), "1");

  // Neither copy good: built-in defaults.
  root.write("/nvram/nvram.bin", "junk", 0600);
  root.write("/nvram/nvram.prev", "", 0600);
  reboot();
  EXPECT_FALSE(nvram_exists("x"));
  EXPECT_STREQ(nvram_get("router_name"), "Norvane");
}

TEST_F(Persist, NewestValidCopyWins) {
  nvram_set("x", "1");
  ASSERT_EQ(nvram_commit(), 0);
  nvram_set("x", "2");
  ASSERT_EQ(nvram_commit(), 0);
  // A crash after copying to nvram.prev but with nvram.bin missing.
  std::filesystem::rename(root.at("/nvram/nvram.bin"), root.at("/nvram/keep"));
  reboot();
  EXPECT_STREQ(nvram_get("x"), "1");
  // Both present: the higher sequence, whichever name it has.
  std::filesystem::rename(root.at("/nvram/nvram.prev"), root.at("/nvram/nvram.bin"));
  std::filesystem::rename(root.at("/nvram/keep"), root.at("/nvram/nvram.prev"));
  reboot();
  EXPECT_STREQ(nvram_get("x"), "2");
}

// The image may link /nvram to where the flash is mounted.
TEST_F(Persist, FlashDirectoryMayBeALink) {
  ASSERT_EQ(mkdir(root.at("/flash").c_str(), 0700), 0);
  ASSERT_EQ(symlink("flash", root.at("/nvram").c_str()), 0);
  nvram_set("x", "1");
  ASSERT_EQ(nvram_commit(), 0);
  EXPECT_TRUE(root.exists("/flash/nvram.bin"));
  reboot();
  EXPECT_STREQ(nvram_get("x"), "1");
}

TEST_F(Persist, AsyncCommitLands) {
  nvram_set("bg", "yes");
  ASSERT_EQ(nvram_async_commit(), 0);
  for (int i = 0; i < 500 && !root.exists("/nvram/nvram.bin"); ++i) usleep(10000);
  usleep(50000);  // the rename is the last step; give the sync a moment
  reboot();
  EXPECT_STREQ(nvram_safe_get("bg"), "yes");
}

}  // namespace
