// The first boot stage: devinit and sysinit in record mode for three boards
// of the IXP4xx family (golden call logs), the choices they make from
// settings, and the file-system part run for real in a private mount
// namespace.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <unistd.h>

#include <fstream>
#include <iterator>

#include "boot/boot_fixture.h"
#include "boot/first_stage.h"
#include "platform/sys/board.h"
#include "platform/sys/files.h"
#include "platform/sys/root.h"
#include "support/netns.h"
#include "text/text.h"

namespace {

using namespace nrv::test;

constexpr const char* kEeprom1 = "/sys/devices/platform/IXP4XX-I2C.0/i2c-adapter:i2c-0/0-0051/eeprom";
constexpr const char* kEeprom2 = "/sys/devices/platform/IXP4XX-I2C.0/i2c-0/0-0051/eeprom";

std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int x : b) s.push_back(static_cast<char>(x));
  return s;
}

// A RedBoot partition image with the Compex WP188 marker and two MACs.
std::string compex_redboot() {
  std::string img(0x20000, '\xff');
  img.replace(0x1f800, 4, bytes({0x20, 0x02, 0x11, 0x03}));
  img.replace(0x1f810, 6, bytes({0x00, 0x80, 0x48, 0x11, 0x22, 0x33}));
  img.replace(0x1f818, 6, bytes({0x00, 0x80, 0x48, 0x11, 0x22, 0x34}));
  return img;
}

struct Board {
  const char* golden;
  const char* description;
  std::vector<std::string> settings;
  void (*files)(const TempRoot&);
};

const Board kBoards[] = {
    // Kendin switch with the GW2355 SPI driver, CF card, crash log on the "oops" partition.
    {"gw2355.calls", "brand=11023\nname=Gateworks Avila GW2355\nmtd.oops=3\n", {"console_loglevel=5"},
     [](const TempRoot& r) { r.write(kEeprom2, bytes({0, 0x0d, 0xb9, 1, 2, 3, 0, 0x0d, 0xb9, 1, 2, 4, 0, 0, 0, 0})); }},
    // Serial driver and software wireless LEDs; cake asked for but BBR wins; crash log by setting.
    {"gw2358.calls", "brand=11022\nname=Gateworks Cambria GW2358-4\nmtd.oops=0\n",
     {"mtdoops=1", "mtdoops_dev=2", "svqos_aqd=cake", "tcp_congestion_control=bbr", "console_loglevel=5"},
     [](const TempRoot& r) { r.write(kEeprom1, bytes({0, 0x0a, 0x0b, 0x0c, 0x0d, 0xe1, 0, 0x0a, 0x0b, 0x0c, 0x0d, 0xe2, 0, 0, 0, 0})); }},
    // RedBoot marker: its MACs replace the EEPROM's; plain SPI driver; an old database converted.
    {"wp188.calls", "brand=11023\nname=Compex WP188\nmtd.RedBoot=1\n", {"svqos_aqd=fq_codel"},
     [](const TempRoot& r) {
       r.write(kEeprom2, bytes({0, 1, 1, 1, 1, 1, 0, 1, 1, 1, 1, 2, 0, 0, 0, 0}));
       r.write("/dev/mtdblock/1", compex_redboot());
       r.write("/tmp/nvram/nvram.db", "old store");
       chmod(r.at("/tmp/nvram").c_str(), 0700);  // the live store's directory
     }},
};

TEST(FirstStage, RecordedCallsOfThreeBoards) {
  for (const Board& b : kBoards) {
    SCOPED_TRACE(b.golden);
    TempRoot root;
    root.write("/etc/board", b.description);
    seed(root, b.settings);
    b.files(root);
    EXPECT_EQ(run_recorded(root, {"devinit", "start"}).status, 0);
    EXPECT_EQ(run_recorded(root, {"sysinit", "start"}).status, 0);
    std::string calls = with_root_named(root.calls(), root.path());
    if (getenv("NRV_UPDATE_GOLDEN")) {
      std::ofstream(std::string(NRV_SOURCE_DIR) + "/tests/boot/fixtures/" + b.golden) << calls;
      continue;
    }
    EXPECT_EQ(calls, fixture(b.golden));
  }
}

// Record mode alone (outside commands not recorded): the clock, LED and flash
// tools are still only written down, never run.
TEST(FirstStage, RecordModeRunsNoSystemWideTool) {
  TempRoot root;
  root.write("/etc/board", "brand=1\nname=ADI Engineering Pronghorn Metro\n");
  for (const char* tool : {"hwclock", "ledtool", "setmac", "modprobe", "insmod"})
    root.write(std::string("/path/") + tool, "#!/bin/sh\necho " + std::string(tool) + " >> \"$NRV_ROOT/ran\"\n", 0755);
  std::string path = root.path() + "/path:" + getenv("PATH");
  run_service({"devinit", "start"}, {{"NRV_ROOT", root.path()}, {"NRV_SYS", "record"}, {"PATH", path}});
  run_service({"sysinit", "start"}, {{"NRV_ROOT", root.path()}, {"NRV_SYS", "record"}, {"PATH", path}});
  EXPECT_FALSE(root.exists("/ran")) << root.read("/ran");
  std::string calls = root.calls();
  for (const char* line : {"exec hwclock -s -u\n", "exec ledtool 4 1\n", "clock 0\n", "insmod ixp4xx_wdt\n"})
    EXPECT_NE(calls.find(line), std::string::npos) << line;
}

TEST(FirstStage, MacsAndProgressOfTheCompexBoard) {
  TempRoot root;
  root.write("/etc/board", kBoards[2].description);
  kBoards[2].files(root);
  auto r = run_recorded(root, {"sysinit", "start"});
  EXPECT_EQ(r.err,
            "set console loglevel\n"
            "try modules for ethernet adapters\n"
            "load IXP helper\n"
            "load IXP Core Driver\n"
            "load IXP Ethernet Driver\n"
            "initialize Ethernet\n"
            "Load OCF Drivers\n"
            "Load Sensor Driver\n"
            "Read MAC Addresses from EEPROM\n"
            "Load SPI Kendin Switch Driver\n"
            "Detect additional Device capabilities\n"
            "Compex WP188 detected\n"
            "configure IXP0 to 00:80:48:11:22:33\n"
            "configure IXP1 to 00:80:48:11:22:34\n"
            "Load Hardware Watchdog\n"
            "blink led\n"
            "Enable Watchdog\n");
  EXPECT_EQ(setting(root, "et0macaddr"), "00:80:48:11:22:33");
  EXPECT_EQ(setting(root, "et0macaddr_safe"), "00:80:48:11:22:33");
  EXPECT_EQ(setting(root, "intel_eth"), "0");
  EXPECT_EQ(setting(root, "wl0_ifname"), "wlan0");
  EXPECT_EQ(setting(root, "use_crypto"), "0");
}

TEST(FirstStage, ShortEepromOrPartitionIsSkipped) {
  TempRoot root;
  root.write("/etc/board", "brand=1\nname=x\nmtd.RedBoot=1\n");
  root.write(kEeprom1, bytes({0, 1, 2, 3, 4, 5, 6, 7}));  // 8 of 16 bytes
  std::string redboot = compex_redboot();
  root.write("/dev/mtdblock/1", redboot.substr(0, 0x1f812));  // marker, MAC cut short
  run_recorded(root, {"sysinit", "start"});
  EXPECT_EQ(setting(root, "et0macaddr"), "");
  std::string calls = root.calls();
  EXPECT_EQ(calls.find(" address "), std::string::npos) << calls;
  EXPECT_NE(calls.find("ip link set dev ixp0 down"), std::string::npos) << "the marker itself was read";
}

// An erased EEPROM reads all 0xFF; a group address is no port's MAC either.
// Such a MAC is neither stored nor set, so the LAN falls back to the port's
// own; a sound one beside it still counts.
TEST(FirstStage, EepromMacThatNoPortCanOwnIsLeftOut) {
  struct Case {
    std::initializer_list<int> eeprom;
    const char* et0;
    const char* calls_absent;
    const char* calls_present;
  };
  const Case cases[] = {
      {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, "", " address ",
       nullptr},
      {{0x01, 0x00, 0x5e, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0, 0, 0, 0}, "", " address ", nullptr},
      {{0x00, 0x0d, 0xb9, 0x01, 0x02, 0x03, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0}, "00:0D:B9:01:02:03",
       "dev ixp1 address", "ip link set dev ixp0 address 00:0d:b9:01:02:03\n"},
  };
  for (const Case& c : cases) {
    TempRoot root;
    root.write("/etc/board", "brand=1\nname=x\n");
    root.write(kEeprom1, bytes(c.eeprom));
    run_recorded(root, {"sysinit", "start"});
    EXPECT_EQ(setting(root, "et0macaddr"), c.et0);
    EXPECT_EQ(setting(root, "et0macaddr_safe"), c.et0);
    const std::string calls = root.calls();
    EXPECT_EQ(calls.find(c.calls_absent), std::string::npos) << calls;
    if (c.calls_present) {
      EXPECT_NE(calls.find(c.calls_present), std::string::npos) << calls;
    }
  }
}

TEST(FirstStage, PronghornMacsComeFromSetmac) {
  TempRoot root;
  root.write("/etc/board", "brand=1\nname=ADI Engineering Pronghorn Metro\n");
  auto r = run_recorded(root, {"sysinit", "start"});
  std::string calls = with_root_named(root.calls(), root.path());
  EXPECT_NE(calls.find("exec setmac -f $ROOT/dev/mtdblock/7 -n 1 -i 0 -r npe_eth0_esa\n"
                       "exec setmac -f $ROOT/dev/mtdblock/7 -n 1 -i 1 -r npe_eth1_esa\n"),
            std::string::npos)
      << calls;
  EXPECT_NE(r.err.find("Pronghorn Metro detected\n"), std::string::npos);
  EXPECT_EQ(calls.find("insmod scsi_common"), std::string::npos) << "no CF slot";
}

// The queueing discipline and the crash log, from the settings.
TEST(FirstStage, QdiscAndCrashLogChoices) {
  struct Case {
    std::vector<std::string> settings;
    const char* oops;  // board's "oops" partition index, or null
    std::string expect;
  };
  const Case cases[] = {
      {{}, nullptr, "insmod sch_sfq\nwrite /proc/sys/net/core/default_qdisc sfq\n"},
      {{"svqos_aqd=pie"}, nullptr, "insmod sch_pie\nwrite /proc/sys/net/core/default_qdisc pie\n"},
      {{"svqos_aqd=fq_codel_fast"}, nullptr,
       "insmod sch_fq_codel_fast\nwrite /proc/sys/net/core/default_qdisc fq_codel_fast\n"},
      {{"svqos_aqd=codel", "tcp_congestion_control=bbr"}, nullptr,
       "insmod sch_codel\nwrite /proc/sys/net/core/default_qdisc codel\nwrite /proc/sys/net/core/default_qdisc fq_codel\n"},
      // Index 0 does not count; then the setting decides.
      {{"mtdoops=1", "mtdoops_dev=4"}, "0", "insmod sch_sfq\nwrite /proc/sys/net/core/default_qdisc sfq\ninsmod mtdoops mtddev=4\n"},
      {{"mtdoops=1", "mtdoops_dev=4"}, "2", "insmod sch_sfq\nwrite /proc/sys/net/core/default_qdisc sfq\ninsmod mtdoops mtddev=2\n"},
      {{"mtdoops=0", "mtdoops_dev=4"}, nullptr, "insmod sch_sfq\nwrite /proc/sys/net/core/default_qdisc sfq\n"},
      // Only digits reach the module as its argument.
      {{"mtdoops=1", "mtdoops_dev=4 mtdoops_dev=1;reboot"}, nullptr,
       "insmod sch_sfq\nwrite /proc/sys/net/core/default_qdisc sfq\n"},
  };
  for (const Case& c : cases) {
    TempRoot root;
    root.write("/etc/board", c.oops ? std::string("mtd.oops=") + c.oops + "\n" : "");
    seed(root, c.settings);
    setenv("NRV_SYS", "record", 1);
    nrv::reset_environment_cache();
    nrv::board_reset_for_tests();
    nrv::boot::set_default_qdisc();
    nrv::boot::start_crash_log();
    EXPECT_EQ(root.calls(), c.expect) << c.settings.size();
  }
}

TEST(FirstStage, AbsentKernelKnobIsLoggedAndSkipped) {
  if (!can_use_netns()) GTEST_SKIP() << "needs root and network namespaces";
  TempRoot root;
  std::string log = root.path() + "/.log";
  // Inside a network namespace core/default_qdisc is not offered.
  EXPECT_IN_NETNS([log] {
    if (access("/proc/sys/net/core/default_qdisc", F_OK) == 0) return;  // this kernel offers it: nothing to show
    unsetenv("NRV_ROOT");
    nrv::reset_environment_cache();
    NS_CHECK_EQ(writeprocsysnet("core/default_qdisc", "sfq"), -1);
    NS_CHECK(read_text(log).find("cannot write /proc/sys/net/core/default_qdisc") != std::string::npos);
  });
}

// The file-system part for real: mounts, nodes and directories with their
// exact modes under a umask that would cut them.
TEST(FirstStage, FilesystemsNodesAndDirectoriesForReal) {
  if (!can_use_netns()) GTEST_SKIP() << "needs root and a private mount namespace";
  TempRoot root;
  for (const char* d : {"/proc", "/sys", "/tmp", "/dev"}) mkdir((root.path() + d).c_str(), 0755);
  std::string r = root.path();
  EXPECT_IN_NETNS([r] {
    umask(077);
    nrv::boot::mount_pseudo_filesystems();
    nrv::boot::make_dev();
    nrv::boot::make_runtime_dirs();
    std::ifstream in("/proc/self/mountinfo");
    std::string line, mounts;
    while (std::getline(in, line))
      if (line.find(r) != std::string::npos) mounts += line.substr(line.find(r)) + "\n";
    for (const char* want : {"/proc ", "/sys ", "/tmp ", "/dev ", "/dev/pts "})
      NS_CHECK(mounts.find(r + want) != std::string::npos);
    NS_CHECK(mounts.find("- ramfs ramfs") != std::string::npos);
    NS_CHECK(mounts.find("- tmpfs none ") != std::string::npos);
    NS_CHECK(mounts.find("size=512k") != std::string::npos);
    struct Want {
      const char* path;
      mode_t type, mode;
      unsigned major, minor;
    };
    const Want wants[] = {
        {"/dev/null", S_IFCHR, 0666, 1, 3},       {"/dev/console", S_IFCHR, 0600, 5, 1},
        {"/dev/nvram", S_IFCHR, 0600, 229, 0},    {"/dev/watchdog", S_IFCHR, 0600, 10, 130},
        {"/dev/pts", S_IFDIR, 0755, 0, 0},        {"/tmp/www", S_IFDIR, 0700, 0, 0},
        {"/tmp/nvram", S_IFDIR, 0700, 0, 0},      {"/tmp/var", S_IFDIR, 01777, 0, 0},
        {"/tmp/services", S_IFDIR, 01777, 0, 0},  {"/tmp/eap_identities", S_IFDIR, 01777, 0, 0},
        {"/var/lock", S_IFDIR, 0755, 0, 0},       {"/var/lock/subsys", S_IFDIR, 01777, 0, 0},
        {"/var/log", S_IFDIR, 01777, 0, 0},       {"/var/run", S_IFDIR, 0755, 0, 0},
        {"/var/tmp", S_IFDIR, 01777, 0, 0},
    };
    for (const Want& w : wants) {
      struct stat st {};
      NS_CHECK_EQ(stat((r + w.path).c_str(), &st), 0);
      NS_CHECK_EQ(st.st_mode & S_IFMT, w.type);
      // devpts mounted over /dev/pts shows its own root mode
      if (std::string(w.path) != "/dev/pts") {
        NS_CHECK_EQ(nrv::format("%s %o", w.path, st.st_mode & 07777), nrv::format("%s %o", w.path, w.mode));
      }
      NS_CHECK_EQ(st.st_uid, 0u);
      if (w.type == S_IFCHR) NS_CHECK_EQ(st.st_rdev, makedev(w.major, w.minor));
    }
  });
}

}  // namespace
