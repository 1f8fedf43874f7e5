// Network driver detection: probing keeps exactly the drivers that add an
// "eth" interface (for real, with a stand-in modprobe in a network
// namespace), an unchanged bus replays the remembered list, and the old
// database conversion runs once and erases only after success.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "boot/boot.h"
#include "boot/boot_fixture.h"
#include "boot/first_stage.h"
#include "platform/sys/root.h"
#include "store/nvram.h"
#include "support/netns.h"

namespace {

using namespace nrv::test;

constexpr const char* kPci =
    "0000\t8086100e\t0\tfebc0000\n"
    "0008\t10ec8139\t0\tfebd0000\n";

// modprobe that makes an "eth" interface for e1000 and r8169, fails for
// virtio_net, and loads anything else without effect; every call is logged.
constexpr const char* kModprobe =
    "#!/bin/sh\n"
    "echo \"$*\" >> \"$NRV_ROOT/modprobe.log\"\n"
    "case \"$*\" in\n"
    "  e1000) ip link add eth0 type veth peer name p0 ;;\n"
    "  r8169) ip link add eth1 type veth peer name p1 ;;\n"
    "  virtio_net) exit 1 ;;\n"
    "esac\n"
    "exit 0\n";

void use_record_mode() {
  setenv("NRV_SYS", "record", 1);
  nrv::reset_environment_cache();
}

TEST(DriverDetection, KeepsTheDriversThatAddInterfaces) {
  if (!can_use_netns()) GTEST_SKIP() << "needs root and network namespaces";
  TempRoot root;
  root.write("/proc/bus/pci/devices", kPci);
  root.write("/proc/modules", "");  // a kernel with loadable modules, none loaded
  root.write("/bin/modprobe", kModprobe, 0755);
  std::string r = root.path();
  setenv("PATH", (r + "/bin:" + getenv("PATH")).c_str(), 1);
  EXPECT_IN_NETNS([r] {
    NS_CHECK_EQ(detect_pci_drivers(), 1);
    NS_CHECK_EQ(std::string(nvram_safe_get("pcidrivers")), "e1000 r8169");
    NS_CHECK(!nvram_empty("pci_detected"));
    std::string log = read_text(r + "/modprobe.log");
    // A failed load is undone; a load without a new interface is undone.
    NS_CHECK(log.find("virtio_net\n-r virtio_net\n") != std::string::npos);
    NS_CHECK(log.find("hv_netvsc\n-r hv_netvsc\n") != std::string::npos);
    NS_CHECK(log.find("e1000\ne1000e\n") != std::string::npos);  // kept: no "-r e1000"
    NS_CHECK(log.find("-r e1000\n") == std::string::npos);
    NS_CHECK(log.find("-r r8169\n") == std::string::npos);
  });
  setenv("PATH", std::string(getenv("PATH")).substr(r.size() + 5).c_str(), 1);
}

TEST(DriverDetection, UnchangedBusReplaysTheList) {
  TempRoot root;
  root.write("/proc/bus/pci/devices", kPci);
  use_record_mode();
  EXPECT_EQ(detect_pci_drivers(), 0);  // nothing adds an interface here
  std::string digest = nvram_safe_get("pci_detected");
  EXPECT_FALSE(digest.empty());
  EXPECT_EQ(root.calls().find("modprobe hv_netvsc\nmodprobe -r hv_netvsc\nmodprobe vmxnet3\n"), 0u);

  // Same bus, a remembered list: replayed, nothing probed.
  nvram_set("pcidrivers", "e1000 r8169");
  root.write("/.calls", "");
  EXPECT_EQ(detect_pci_drivers(), 1);
  EXPECT_EQ(root.calls(), "modprobe e1000\nmodprobe r8169\n");

  // Same bus, empty list: probed again.
  nvram_set("pcidrivers", "");
  root.write("/.calls", "");
  EXPECT_EQ(detect_pci_drivers(), 0);
  EXPECT_NE(root.calls().find("modprobe yellowfin\nmodprobe -r yellowfin\n"), std::string::npos);

  // A bus with one more device: a new digest, probed again.
  nvram_set("pcidrivers", "e1000");
  root.write("/proc/bus/pci/devices", std::string(kPci) + "0010\t14e41677\t0\n");
  root.write("/.calls", "");
  detect_pci_drivers();
  EXPECT_NE(nvram_safe_get("pci_detected"), digest);
  EXPECT_NE(root.calls().find("modprobe -r hv_netvsc\n"), std::string::npos);

  // A remembered list is made of checked module names.
  nvram_set("pcidrivers", "e1000 $(reboot) r8169");
  root.write("/.calls", "");
  detect_pci_drivers();
  EXPECT_EQ(root.calls(), "modprobe e1000\nmodprobe r8169\n");
}

// A driver the bus already uses (loaded before the probe) is neither tried
// nor unloaded, but it is listed: the next boot on the same bus replays the
// list instead of probing all 145 candidates again.
TEST(DriverDetection, DriverLoadedBeforeIsListedAndReplayed) {
  TempRoot root;
  root.write("/proc/bus/pci/devices", kPci);
  root.write("/proc/modules", "e1000e 286720 0 - Live 0x0000000000000000\nmii 16384 0 - Live 0x0\n");
  use_record_mode();
  EXPECT_EQ(detect_pci_drivers(), 1);
  EXPECT_EQ(std::string(nvram_safe_get("pcidrivers")), "e1000e");
  const std::string probed = root.calls();
  EXPECT_EQ(probed.find("modprobe e1000e\n"), std::string::npos) << "not tried";
  EXPECT_EQ(probed.find("modprobe -r e1000e\n"), std::string::npos) << "not unloaded";
  root.write("/.calls", "");
  EXPECT_EQ(detect_pci_drivers(), 1);
  EXPECT_EQ(root.calls(), "modprobe e1000e\n") << "the next boot replays, it does not probe";
}

TEST(DriverDetection, NoBusListNoDigest) {
  TempRoot root;
  use_record_mode();
  EXPECT_EQ(detect_pci_drivers(), 0);
  EXPECT_EQ(detect_bus_drivers("/proc/bus/usb/devices", "usb_detected", "usbdrivers", {}, true), 0);
  EXPECT_EQ(root.calls(), "");
  EXPECT_TRUE(nvram_empty("pci_detected"));
}

TEST(DriverDetection, DetectdriversProbesAgainWhateverWasRemembered) {
  TempRoot root;
  root.write("/proc/bus/pci/devices", kPci);
  use_record_mode();
  detect_pci_drivers();
  nvram_set("pcidrivers", "e1000");
  root.write("/.calls", "");
  start_detectdrivers();
  EXPECT_EQ(root.calls().find("modprobe hv_netvsc\nmodprobe -r hv_netvsc\n"), 0u);
}

// The conversion tool under the root: it logs its runs and exits with the
// status in "$NRV_ROOT/convert.status"; the flash tool logs its arguments.
TEST(OldDatabase, ConvertedOnceAndErasedOnlyAfterSuccess) {
  TempRoot root;
  root.write("/usr/sbin/convertnvram", "#!/bin/sh\necho convert >> \"$NRV_ROOT/tools.log\"\nexit $(cat \"$NRV_ROOT/convert.status\")\n", 0755);
  root.write("/sbin/mtd", "#!/bin/sh\necho \"mtd $*\" >> \"$NRV_ROOT/tools.log\"\n", 0755);
  nvram_set("lan_ipaddr", "192.168.1.1");  // the live store exists
  root.write("/tmp/nvram/nvram.db", "old settings");

  struct Step {
    const char* status;
    const char* db;  // null: unchanged
    const char* log_after;
  };
  const Step steps[] = {
      {"1", nullptr, "convert\n"},                                      // failed: nothing erased
      {"0", nullptr, "convert\nconvert\nmtd erase nvram\n"},            // converted, erased
      {"0", nullptr, "convert\nconvert\nmtd erase nvram\n"},            // same file: not again
      {"0", "newer old settings", "convert\nconvert\nmtd erase nvram\nconvert\nmtd erase nvram\n"},
  };
  for (const Step& s : steps) {
    root.write("/convert.status", s.status);
    if (s.db) root.write("/tmp/nvram/nvram.db", s.db);
    nrv::boot::convert_old_database();
    EXPECT_EQ(root.read("/tools.log"), s.log_after) << s.status;
  }
  EXPECT_FALSE(nvram_empty("nvram_db_converted"));
}

TEST(OldDatabase, NoFileNothingRun) {
  TempRoot root;
  root.write("/usr/sbin/convertnvram", "#!/bin/sh\necho convert >> \"$NRV_ROOT/tools.log\"\n", 0755);
  nrv::boot::convert_old_database();
  EXPECT_FALSE(root.exists("/tools.log"));
}

}  // namespace
