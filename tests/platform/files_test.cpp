// Files under the root prefix, kernel file writes, modules and board queries,
// in the real and the record backends.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/sys/board.h"
#include "platform/sys/files.h"
#include "platform/sys/modules.h"
#include "platform/sys/root.h"
#include "support/testenv.h"

namespace {

using nrv::test::TempRoot;

mode_t mode_of(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

class RecordMode {
 public:
  RecordMode() {
    setenv("NRV_SYS", "record", 1);
    nrv::reset_environment_cache();
  }
  ~RecordMode() {
    unsetenv("NRV_SYS");
    nrv::reset_environment_cache();
  }
};

TEST(Files, WholeFileWritesKeepModeAndRefuseLinks) {
  TempRoot root;
  umask(022);
  ASSERT_EQ(nrv::mkdir_p("/tmp/a/b", 01777), 0);
  EXPECT_EQ(mode_of(root.at("/tmp/a/b")), 01777u);  // not cut by the umask
  ASSERT_EQ(nrv::write_file("/tmp/a/secret", "key\n", 0600), 0);
  EXPECT_EQ(mode_of(root.at("/tmp/a/secret")), 0600u);
  EXPECT_EQ(nrv::read_file("/tmp/a/secret").value_or(""), "key\n");
  // Rewriting replaces the file whole; a symbolic link in its place is
  // replaced, never followed.
  root.write("/victim", "keep");
  ASSERT_EQ(nrv::make_symlink(root.at("/victim"), "/tmp/a/link"), 0);
  ASSERT_EQ(nrv::write_file("/tmp/a/link", "new"), 0);
  EXPECT_EQ(root.read("/victim"), "keep");
  EXPECT_EQ(root.read("/tmp/a/link"), "new");
  EXPECT_FALSE(nrv::read_file("/tmp/missing").has_value());
}

// Like mkdir -p: what exists is left as it is; what is missing is made with
// the mode asked. A link on the way is followed only when root made it; one
// planted by another user is never followed. make_own_dir also refuses a
// link in the last place and a directory of another user.
TEST(Files, MakeDirsLeavesWhatExistsAndNeverFollowsAPlantedLink) {
  if (!nrv::test::can_plant_as_nobody()) GTEST_SKIP() << "needs root to plant as another user";
  TempRoot root;
  umask(022);
  ::chmod(root.path().c_str(), 0755);
  ASSERT_EQ(nrv::mkdir_p("/tmp", 01777), 0);
  ASSERT_EQ(nrv::mkdir_p("/tmp/nvram", 0700), 0);
  EXPECT_EQ(nrv::mkdir_p("/tmp", 0755), 0);
  EXPECT_EQ(nrv::mkdir_p("/tmp/nvram", 0755), 0);
  EXPECT_EQ(mode_of(root.at("/tmp")), 01777u);
  EXPECT_EQ(mode_of(root.at("/tmp/nvram")), 0700u);
  EXPECT_EQ(nrv::mkdir_p("/tmp/../etc", 0755), -1);

  ASSERT_EQ(nrv::mkdir_p("/victim", 0700), 0);
  ::chown(root.at("/victim").c_str(), 65534, 65534);
  ASSERT_EQ(nrv::test::run_as_nobody("ln -s " + root.at("/victim") + " " + root.at("/tmp/planted")).status, 0);
  for (const char* path : {"/tmp/planted", "/tmp/planted/sub"}) {
    EXPECT_EQ(nrv::mkdir_p(path, 01777), -1) << path;
    EXPECT_EQ(errno, ELOOP) << path;
    EXPECT_EQ(nrv::make_own_dir(path, 01777), -1) << path;
  }
  EXPECT_EQ(mode_of(root.at("/victim")), 0700u);
  EXPECT_FALSE(root.exists("/victim/sub"));

  // Root's own link (as /var -> /tmp/var on the router) is followed on the
  // way, but is no directory of its own.
  ASSERT_EQ(nrv::mkdir_p("/tmp/var", 0755), 0);
  ASSERT_EQ(::symlink("tmp/var", root.at("/var").c_str()), 0);
  EXPECT_EQ(nrv::make_own_dir("/var/log/daemon", 0700), 0);
  EXPECT_EQ(mode_of(root.at("/tmp/var/log/daemon")), 0700u);
  EXPECT_EQ(nrv::mkdir_p("/var", 0755), 0);
  EXPECT_EQ(nrv::make_own_dir("/var", 0755), -1);

  // Another user's directory is none of the system's.
  ASSERT_EQ(nrv::test::run_as_nobody("mkdir " + root.at("/tmp/theirs")).status, 0);
  EXPECT_EQ(nrv::mkdir_p("/tmp/theirs", 0700), 0);
  EXPECT_EQ(nrv::make_own_dir("/tmp/theirs", 0700), -1);
  EXPECT_EQ(errno, EPERM);
  EXPECT_EQ(nrv::make_own_dir("/tmp/theirs/sub", 0700), -1);
  EXPECT_FALSE(root.exists("/tmp/theirs/sub"));
}

// A directory held open makes or checks the ones below it under the same
// rules as make_own_dir, one plain name each.
TEST(Files, OwnDirChildrenUnderTheSameRules) {
  if (!nrv::test::can_plant_as_nobody()) GTEST_SKIP() << "needs root to plant as another user";
  TempRoot root;
  umask(022);
  ::chmod(root.path().c_str(), 0755);
  ASSERT_EQ(nrv::mkdir_p("/tmp", 01777), 0);
  const nrv::OwnDir top("/tmp/homes", 0755);
  ASSERT_TRUE(top.ok());
  EXPECT_EQ(top.path(), "/tmp/homes");
  {
    const nrv::OwnDir made(top, "alice", 0750);
    EXPECT_TRUE(made.ok());
    EXPECT_EQ(made.path(), "/tmp/homes/alice");
    EXPECT_EQ(mode_of(root.at("/tmp/homes/alice")), 0750u);
  }
  ::chmod(root.at("/tmp/homes/alice").c_str(), 0700);
  EXPECT_TRUE(nrv::OwnDir(top, "alice", 0755).ok());
  EXPECT_EQ(mode_of(root.at("/tmp/homes/alice")), 0700u);  // what exists keeps its mode
  for (const char* bad : {"..", ".", "", "a/b"}) {
    EXPECT_FALSE(nrv::OwnDir(top, bad, 0755).ok()) << bad;
    EXPECT_EQ(errno, EINVAL) << bad;
  }
  ASSERT_EQ(nrv::mkdir_p("/victim", 0700), 0);
  ::chown(root.at("/victim").c_str(), 65534, 65534);
  ASSERT_EQ(::symlink(root.at("/victim").c_str(), root.at("/tmp/homes/link").c_str()), 0);
  EXPECT_FALSE(nrv::OwnDir(top, "link", 0755).ok());
  EXPECT_EQ(errno, ELOOP);
  ASSERT_EQ(nrv::test::run_as_nobody("mkdir " + root.at("/tmp/theirs")).status, 0);
  const nrv::OwnDir theirs("/tmp/theirs", 0755);
  EXPECT_FALSE(theirs.ok());
  EXPECT_FALSE(nrv::OwnDir(theirs, "sub", 0755).ok());
  EXPECT_FALSE(root.exists("/tmp/theirs/sub"));
}

TEST(Files, KernelWritesRealAndRecorded) {
  TempRoot root;
  EXPECT_EQ(writeprocsysnet("ipv4/conf/br0/loop", "1"), 0);
  EXPECT_EQ(root.read("/proc/sys/net/ipv4/conf/br0/loop"), "1");
  EXPECT_EQ(writeint("/proc/sys/vm/x", 42), 0);
  EXPECT_EQ(root.read("/proc/sys/vm/x"), "42");
  // A name built from a setting cannot climb out of /proc/sys.
  EXPECT_EQ(writeprocsysnet("ipv4/conf/../../../../etc/passwd", "x"), -1);
  for (const char* bad : {"../../x", "..", ".", ""})
    EXPECT_EQ(writevaproc("1", "/proc/sys/net/ipv4/conf/%s/loop", bad), -1) << bad;
  EXPECT_EQ(writevaproc("2", "/proc/sys/net/ipv4/conf/%s/loop", "br0"), 0);
  EXPECT_EQ(root.read("/proc/sys/net/ipv4/conf/br0/loop"), "2");
  EXPECT_TRUE(f_exists("/proc/sys/vm/x"));
  {
    RecordMode rec;
    EXPECT_EQ(writeprocsys("kernel/panic", "3"), 0);
    EXPECT_EQ(insmod("ipt_webstr  nf_nat bad;name"), -1);
    EXPECT_EQ(rmmod("nf_nat"), 0);
    EXPECT_EQ(led_control(1, LED_OFF), 0);
    EXPECT_EQ(set_gpio(7, 1), 0);
  }
  EXPECT_EQ(root.calls(),
            "write /proc/sys/kernel/panic 3\n"
            "insmod ipt_webstr\n"
            "insmod nf_nat\n"
            "rmmod nf_nat\n"
            "led 1 1\n"
            "gpio 7 1\n");
  EXPECT_NE(root.log().find("skipping bad module name \"bad;name\""), std::string::npos);
  EXPECT_FALSE(root.exists("/proc/sys/kernel/panic"));
}

TEST(Files, AbsentKernelFileIsLoggedNotFatal) {
  TempRoot root;
  unsetenv("NRV_ROOT");
  nrv::reset_environment_cache();
  EXPECT_EQ(writeproc("/proc/sys/net/no/such/knob", "1"), -1);
  setenv("NRV_ROOT", root.path().c_str(), 1);
  nrv::reset_environment_cache();
  EXPECT_NE(root.log().find("cannot write /proc/sys/net/no/such/knob"), std::string::npos);
}

TEST(Board, AnswersFromTheBoardDescription) {
  TempRoot root;
  nrv::board_reset_for_tests();
  EXPECT_EQ(getRouterBrand(), 0);
  EXPECT_EQ(getMTD("nvram"), -1);
  root.write("/etc/board", "# test board\nbrand=0x101101\nname=Gateworks Avila\nmtd.nvram=3\nled.1=power\n");
  nrv::board_reset_for_tests();
  EXPECT_EQ(getRouterBrand(), 0x101101);
  EXPECT_EQ(getRouterName(), "Gateworks Avila");
  EXPECT_EQ(getMTD("nvram"), 3);
  EXPECT_EQ(led_control(1, LED_ON), 0);
  EXPECT_EQ(root.read("/sys/class/leds/power/brightness"), "1");
  EXPECT_EQ(led_control(2, LED_ON), -1);
  nrv::board_reset_for_tests();
}

}  // namespace
