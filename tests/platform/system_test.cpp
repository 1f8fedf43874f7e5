// The boot-time platform calls in record mode, their input checks, and the
// bus digest.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "platform/sys/module_params.h"
#include "platform/sys/modules.h"
#include "platform/sys/probe.h"
#include "platform/sys/root.h"
#include "platform/sys/system.h"
#include "support/testenv.h"

namespace {

// Exercises the boot-time calls without touching the machine. The fixture records mounts, device
// nodes, module loads, clock and sleep as lines; the module tests run outside record mode, with
// scripts first in PATH that log how they were called. The remaining tests check that a digest is
// repeatable and fits its buffer, and that a read returns all the bytes asked for or fails. Files
// are looked up under a temp root, so each test provides its own /proc/modules or does without.
class SystemRecordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("NRV_SYS", "record", 1);
    nrv::reset_environment_cache();
  }
  nrv::test::TempRoot root_;
};

TEST_F(SystemRecordTest, LinesAndRefusals) {
  // The flags become option words and go before the data string, giving nosuid,noexec,size=512K.
  EXPECT_EQ(nrv_mount("none", "/dev", "tmpfs", MS_NOSUID | MS_NOEXEC, "size=512K"), 0);
  // A null source, type or data is simply left out of the line.
  EXPECT_EQ(nrv_mount(nullptr, "/", nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
  EXPECT_EQ(nrv_mknod("/dev/sda", S_IFBLK, 0660, 8, 0), 0);
  // The path must be absolute, and of the node types a FIFO is not accepted.
  EXPECT_EQ(nrv_mknod("dev/relative", S_IFCHR, 0600, 1, 1), -1);
  EXPECT_EQ(nrv_mknod("/dev/fifo", S_IFIFO, 0600, 0, 0), -1);
  EXPECT_EQ(nrv_console_loglevel(9), -1);
  EXPECT_EQ(insmod_params("mtdoops", {"mtddev=3"}), 0);
  // Each string has to stay a single module parameter, so one with a semicolon or a blank is
  // refused whole.
  EXPECT_EQ(insmod_params("mtdoops", {"mtddev=3;reboot"}), -1);
  EXPECT_EQ(insmod_params("mtdoops", {"mtddev=3 record_size=1"}), -1);
  EXPECT_EQ(insmod_params("mtd oops", {}), -1);
  EXPECT_EQ(modprobe("e1000"), 0);
  EXPECT_EQ(modprobe_remove("e1000"), 0);
  EXPECT_EQ(modprobe("../e1000"), -1);
  EXPECT_EQ(nrv_settime(0), 0);
  nrv_sleep(20);
  // Of the fifteen calls above, seven are refused and leave no line; the other eight appear in
  // call order.
  EXPECT_EQ(root_.calls(),
            "mount -t tmpfs -o nosuid,noexec,size=512K none /dev\n"
            "mount -o remount,ro /\n"
            "mknod /dev/sda b 8 0 0660\n"
            "insmod mtdoops mtddev=3\n"
            "modprobe e1000\n"
            "modprobe -r e1000\n"
            "clock 0\n"
            "sleep 20\n");
}

// Outside record mode every load goes through the same step: a module that
// is loaded already is left alone, with or without parameters.
TEST(Modules, LoadedModulesAreNotLoadedAgain) {
  nrv::test::TempRoot root;
  root.write("/proc/modules", "mtdoops 16384 0 - Live 0x0\nnf_nat 40960 1 - Live 0x0\n");
  // Stands in for the real insmod and appends its arguments to /ran, which shows afterwards which
  // loads got that far.
  root.write("/bin/insmod", "#!/bin/sh\necho \"insmod $*\" >> " + root.at("/ran") + "\n", 0755);
  // Kept for restoring below, since later tests in the same process share the environment.
  std::string path = std::getenv("PATH");
  setenv("PATH", (root.at("/bin") + ":" + path).c_str(), 1);
  EXPECT_EQ(insmod_params("mtdoops", {"mtddev=3"}), 0);
  // The argument is a list separated by blanks and each name is checked by itself: nf_nat is
  // skipped, ipt_webstr is loaded.
  EXPECT_EQ(insmod("nf_nat ipt_webstr"), 0);
  EXPECT_EQ(insmod_params("e1000", {"debug=1"}), 0);
  setenv("PATH", path.c_str(), 1);
  EXPECT_EQ(root.read("/ran"), "insmod ipt_webstr\ninsmod e1000 debug=1\n");
}

// A kernel built without loadable modules (no /proc/modules) has all it has
// built in: no module command runs, and every load counts as done.
TEST(Modules, KernelWithoutModulesRunsNoModuleCommand) {
  nrv::test::TempRoot root;
  // The scripts exit with 1, so a tool that did run would show up in /ran and could also fail the
  // call.
  for (const char* tool : {"insmod", "rmmod", "modprobe"})
    root.write(std::string("/bin/") + tool, "#!/bin/sh\necho \"$0 $*\" >> " + root.at("/ran") + "\nexit 1\n", 0755);
  std::string path = std::getenv("PATH");
  setenv("PATH", (root.at("/bin") + ":" + path).c_str(), 1);
  EXPECT_EQ(insmod("nf_nat ipt_webstr"), 0);
  EXPECT_EQ(insmod_params("e1000", {"debug=1"}), 0);
  EXPECT_EQ(rmmod("nf_nat"), 0);
  EXPECT_EQ(modprobe("e1000"), 0);
  EXPECT_EQ(modprobe_remove("e1000"), 0);
  setenv("PATH", path.c_str(), 1);
  EXPECT_FALSE(root.exists("/ran")) << root.read("/ran");
}

TEST(Digest, StableShortAndChecked) {
  char a[40], b[40], small[8];
  ASSERT_TRUE(hash_string(" 8086100e ", a, sizeof a));
  ASSERT_TRUE(hash_string(" 8086100e ", b, sizeof b));
  EXPECT_STREQ(a, b);
  EXPECT_LT(std::string(a).size(), 40u);
  // Only b is overwritten; a still holds the digest of the shorter list, and the two must differ.
  ASSERT_TRUE(hash_string(" 8086100e  10ec8139 ", b, sizeof b));
  EXPECT_STRNE(a, b);
  // Eight bytes cannot hold the digest, and the result is null rather than a shortened one.
  EXPECT_EQ(hash_string("x", small, sizeof small), nullptr);
  nrv::test::TempRoot root;
  EXPECT_EQ(hash_file_string("/proc/bus/usb/devices", a, sizeof a), nullptr);
  root.write("/list", " 8086100e ");
  // The digest of a file equals that of its contents as a string, blanks included.
  ASSERT_TRUE(hash_file_string("/list", b, sizeof b));
  ASSERT_TRUE(hash_string(" 8086100e ", a, sizeof a));
  EXPECT_STREQ(a, b);
}

TEST(ReadExact, ShortReadIsAFailure) {
  nrv::test::TempRoot root;
  root.write("/blob", "0123456789");
  char buf[6];
  // The file has ten bytes: offset 4 plus 6 ends exactly at its end, while offset 5 plus 6 would
  // need an eleventh and fails.
  EXPECT_TRUE(nrv::read_exact("/blob", 4, buf, 6));
  // The buffer has no room for a terminator, so the length is passed along.
  EXPECT_EQ(std::string(buf, 6), "456789");
  EXPECT_FALSE(nrv::read_exact("/blob", 5, buf, 6));
  EXPECT_FALSE(nrv::read_exact("/missing", 0, buf, 1));
}

}  // namespace
