// Driver loading with stand-ins for insmod and rmmod that keep the root's
// /proc/modules and, for the modules named in the root's "radio_modules",
// make a phy under the root's /sys/class/ieee80211 (and remove it again),
// as a card's driver would. The PCI bus is the root's /sys/bus/pci.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "store/nvram.h"
#include "support/testenv.h"

namespace {

using nrv::test::TempRoot;

class Drivers : public ::testing::Test {
 protected:
  void SetUp() override {
    root_.write("/etc/board", "radios=1\n");
    root_.write("/proc/modules", "");
    root_.write("/bin/insmod",
                "#!/bin/sh\necho \"insmod $*\" >> \"$NRV_ROOT/cmds.log\"\n"
                "echo \"$1 1000 0 - Live 0x0\" >> \"$NRV_ROOT/proc/modules\"\n"
                "if grep -qw \"$1\" \"$NRV_ROOT/radio_modules\" 2>/dev/null; then\n"
                "  n=0; while [ -e \"$NRV_ROOT/sys/class/ieee80211/phy$n\" ]; do n=$((n+1)); done\n"
                "  mkdir -p \"$NRV_ROOT/sys/class/ieee80211/phy$n\"; echo \"$1\" > \"$NRV_ROOT/sys/class/ieee80211/phy$n/driver\"\n"
                "fi\n",
                0755);
    root_.write("/bin/rmmod",
                "#!/bin/sh\necho \"rmmod $*\" >> \"$NRV_ROOT/cmds.log\"\n"
                "sed -i \"/^$1 /d\" \"$NRV_ROOT/proc/modules\"\n"
                "for d in \"$NRV_ROOT\"/sys/class/ieee80211/phy*; do grep -qx \"$1\" \"$d/driver\" 2>/dev/null && rm -r \"$d\"; done\n"
                "exit 0\n",
                0755);
  }
  void card(const char* slot, const char* id) {
    root_.write(std::string("/sys/bus/pci/devices/0000:00:") + slot + "/device", std::string(id) + "\n");
  }
  nrv::test::RunResult drivers() {
    return nrv::test::run_service({"wifi_drivers", "start"},
                                  {{"NRV_ROOT", root_.path()},
                                   {"PATH", root_.path() + "/bin:" + std::string(std::getenv("PATH"))}});
  }
  std::string cmds() const { return root_.read("/cmds.log"); }

  TempRoot root_;
};

const std::string kCompression =
    "insmod xxhash\ninsmod zstd_common\ninsmod zstd_compress\ninsmod zstd_decompress\ninsmod lzo_compress\n"
    "insmod lzo_decompress\ninsmod lz4_compress\ninsmod lz4_decompress\ninsmod lzma_compress\ninsmod lzma_decompress\n";
const std::string kStack = "insmod compat\ninsmod compat_firmware_class\ninsmod cfg80211\ninsmod mac80211\ninsmod ath\n";
const std::string kAth11k =
    "insmod thermal_sys\ninsmod hwmon\ninsmod ath11k\ninsmod qrtr\ninsmod mhi\ninsmod qrtr-mhi\ninsmod ath11k_pci\n";

// One ath9k card in slot 00.0: the stack and ath9k stay, ath9k_htc, which
// brings no radio, goes again.
TEST_F(Drivers, AnAth9kCardKeepsItsDriver) {
  root_.write("/radio_modules", "ath9k\n");
  card("00.0", "0x002a");
  auto r = drivers();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(cmds(), kCompression + kStack + "insmod ath9k overdrive=0\ninsmod ath9k_htc\nrmmod ath9k_htc\n" + kAth11k);
  EXPECT_NE(root_.log().find("sysinit: load ATH9K 802.11n Driver"), std::string::npos);
  EXPECT_TRUE(root_.exists("/sys/class/ieee80211/phy0"));
  EXPECT_STREQ(nvram_safe_get("rate_control"), "minstrel");
}

// "no_ath9k" with only an ath9k card: no module brought a radio, so ath goes.
TEST_F(Drivers, NoRadioModuleUnloadsAth) {
  nvram_set("no_ath9k", "1");
  card("00.0", "0x0029");
  auto r = drivers();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(cmds(), kCompression + kStack + "rmmod ath\n" + kAth11k);
}

// An ath5k card in slot 0b.0 beside an ath9k driver loaded before this
// call: ath5k stays for its radio; ath9k, which brings no new radio now, is
// not unloaded, since this call did not load it; ath9k_htc goes.
TEST_F(Drivers, OnlyWhatThisCallLoadedIsUnloaded) {
  root_.write("/radio_modules", "ath5k ath9k\n");
  root_.write("/proc/modules", "ath9k 1000 0 - Live 0x0\ncfg80211 1000 0 - Live 0x0\n");
  root_.write("/sys/class/ieee80211/phy0/driver", "ath9k\n");
  card("0b.0", "0x0013");
  auto r = drivers();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(cmds(), kCompression +
                        "insmod compat\ninsmod compat_firmware_class\ninsmod mac80211\ninsmod ath\n"
                        "insmod ath5k\ninsmod ath9k_htc\nrmmod ath9k_htc\n" +
                        kAth11k);
  EXPECT_TRUE(root_.exists("/sys/class/ieee80211/phy0") && root_.exists("/sys/class/ieee80211/phy1"));
}

// No recognised card: only the ath11k family, which "noath11k" leaves out.
TEST_F(Drivers, WithoutACardOnlyTheAth11kFamily) {
  card("00.0", "0x1234");
  nvram_set("noath11k", "1");
  auto r = drivers();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(cmds(), "insmod thermal_sys\ninsmod hwmon\n");
}

}  // namespace
