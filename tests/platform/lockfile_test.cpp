// Lock files: what another user plants at the name is replaced, never
// followed nor a reason to go on unlocked; a lock held by a live process is
// waited for; a detached child does not keep its parent's lock.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "platform/sys/exec.h"
#include "platform/sys/lockfile.h"
#include "support/testenv.h"

namespace {

using nrv::test::run_as_nobody;
using nrv::test::run_program;
using nrv::test::TempRoot;

// True when another process could take the lock at once.
bool free_for_others(const std::string& path) { return run_program({"flock", "-n", path, "true"}).status == 0; }

void shared_tmp(const TempRoot& root) {
  ::chmod(root.path().c_str(), 0755);
  std::filesystem::create_directories(root.at("/tmp"));
  ::chmod(root.at("/tmp").c_str(), 01777);
}

TEST(LockFile, PlantedEntryIsReplacedAndTheLockTaken) {
  if (!nrv::test::can_plant_as_nobody()) GTEST_SKIP() << "needs root to plant as another user";
  struct Case {
    const char* name;
    const char* plant;  // run as nobody; $V is the victim file, $L the lock's name
  };
  const Case cases[] = {
      {"link to another user's file", "echo keep > $V && ln -s $V $L"},
      {"dangling link", "ln -s $V.none $L"},
      {"another user's file, held by them", "echo keep > $V && : > $L && (flock $L sleep 5 &)"},
      {"a FIFO", "mkfifo $L"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempRoot root;
    shared_tmp(root);
    const std::string lock = root.at("/tmp/.fw_lock"), victim = root.at("/tmp/victim");
    ASSERT_EQ(run_as_nobody("V=" + victim + " L=" + lock + "; " + c.plant).status, 0);
    const std::string kept = root.read("/tmp/victim");
    bool timed_out = true;
    const auto t0 = std::chrono::steady_clock::now();
    int fd = nrv::lock_file("/tmp/.fw_lock", 3000, &timed_out, "L");
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2)) << "not waited for";
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(timed_out);
    struct stat st {};
    ASSERT_EQ(::lstat(lock.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(root.read("/tmp/.fw_lock"), "L");
    EXPECT_EQ(root.read("/tmp/victim"), kept);
    EXPECT_FALSE(free_for_others(lock));
    nrv::unlock_file(fd);
    EXPECT_TRUE(free_for_others(lock));
  }
}

TEST(LockFile, LiveHolderIsWaitedFor) {
  TempRoot root;
  root.write("/tmp/.keep", "");
  const std::string lock = root.at("/tmp/.lock");
  int fd = nrv::lock_file("/tmp/.lock", 0);
  ASSERT_GE(fd, 0);
  nrv::unlock_file(fd);
  // Another process holds it for a second.
  ASSERT_EQ(run_program({"/bin/sh", "-c", "flock " + lock + " sleep 1 >/dev/null 2>&1 & sleep 0.2"}).status, 0);
  bool timed_out = true;
  const auto t0 = std::chrono::steady_clock::now();
  fd = nrv::lock_file("/tmp/.lock", 5000, &timed_out);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(500));
  EXPECT_FALSE(timed_out);
  EXPECT_FALSE(free_for_others(lock));
  nrv::unlock_file(fd);
}

// The detached child lives on after its parent let go of the lock: it must
// not hold it then.
TEST(LockFile, DetachedChildDoesNotKeepTheParentsLock) {
  TempRoot root;
  root.write("/tmp/.keep", "");
  const std::string lock = root.at("/tmp/.lock");
  int fd = nrv::lock_file("/tmp/.lock", 0);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(nrv::start_detached([](void*) { return ::sleep(3) == 0 ? 0 : 1; }, nullptr), 0);
  EXPECT_FALSE(free_for_others(lock));
  nrv::unlock_file(fd);
  EXPECT_TRUE(free_for_others(lock));
}

}  // namespace
