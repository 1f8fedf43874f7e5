/*
 * Loads or tears down the USB host stack according to "usb_enable" and the settings for storage,
 * printers and USB/IP. Both rows end in load_usb_drivers, and their flag matters only when USB is
 * off: at boot nothing more than the LEDs changes, while at run time the stack is taken down. That
 * teardown depends on its order: services let go of the storage, the storage is unmounted, the
 * modules are unloaded, and the services start again.
 */
#include "boot/drivers.h"

#include <cstdio>
#include <string>

#include "platform/sys/board.h"
#include "platform/sys/exec.h"
#include "platform/sys/files.h"
#include "platform/sys/log.h"
#include "platform/sys/modules.h"
#include "platform/sys/system.h"
#include "store/nvram.h"
#include "text/validate.h"

namespace nrv::boot {
namespace {

// The names go to insmod in one call, in this order, so usb-common and usbcore come before the
// host controller drivers that need them.
constexpr const char* kHostModules =
    "nls_base usb-common usbcore ehci-hcd ehci-platform ehci-fsl ehci-pci usb-uhci uhci-hcd usb-ohci ohci-hcd "
    "ohci-pci xhci-hcd xhci-pci xhci-plat-hcd xhci-mtk dwc_otg usb-libusual fsl-mph-dr-of phy-mxs-usb extcon-core "
    "extcon ci_hdrc ci13xxx_imx usbmisc_imx ci_hdrc_imx phy-qcom-dwc3 dwc3-of-simple dwc3 dwc3-qcom phy-qcom-hsusb "
    "phy-qcom-ssusb phy-qcom-ipq806x-usb phy-qcom-ipq806x-sata phy-qcom-ipq4019-usb phy-qcom-m31 "
    "phy-qcom-usb-ss-22ull";
constexpr const char* kStorageModules =
    "bsg scsi_common scsi_mod scsi_wait_scan crct10dif_common crct10dif_generic crct10dif-arm-ce crc-t10dif crc64 "
    "crc64-rocksoft crc64-rocksoft_generic crct-t10dif t10-pi sd_mod cdrom sr_mod usb-storage uas libata sata_mv "
    "ehci-orion ses";
// Loaded after kStorageModules, because the AHCI drivers build on libata from that list.
// "usb_storage" therefore also decides whether the AHCI and SD/MMC drivers named here are loaded
// by this code.
constexpr const char* kDiskModules =
    "libahci libahci_platform ahci ahci_platform ahci_platforms ahci_imx ahci_mvebu mmc_core pwrseq_emmc "
    "pwrseq_simple mmc_block sdhci sdhci-pltfm sdhci-esdhc-imx sdhci-pxav3";
constexpr const char* kPrinterModules = "printer usblp";
constexpr const char* kUsbIpModules = "usbip_common_mod usbip usbip-core usbip-host vhci-hcd";
// Unloaded when USB is switched off, in this order.
constexpr const char* kUnloadModules =
    "phy-qcom-hsusb phy-qcom-ssusb phy-qcom-ipq806x-sata phy-qcom-ipq806x-usb phy-qcom-ipq4019-usb dwc3-qcom dwc3 "
    "dwc3-of-simple phy-qcom-dwc3 usblp printer uas usb-storage sr_mod cdrom sd_mod t10-pi scsi_wait_scan ses "
    "scsi_mod scsi_common usbmisc_imx ci13xxx_imx ci_hdrc extcon phy-mxs-usb fsl-mph-dr-of ehci-fsl usb-libusual "
    "dwc_otg xhci-mtk xhci-pci xhci-plat-hcd xhci-hcd usb-ohci ohci-pci ohci-hcd uhci-hcd usb-uhci ehci-pci "
    "ehci-platform ehci-hcd fsl-mph-dr-of usbcore usb-common xfs msdos vfat fat ext2 mbcache fuse antfs ntfs3";
// Services that use USB storage: stopped before it goes, started after.
constexpr const char* kStorageServiceOrder[] = {"cron", "samba3", "nfs",      "rsync",
                                                "dlna", "ftpsrv", "lighttpd", "transmission"};

void usb_leds(int state) {
  for (int led : {19, 20, 14, 15}) led_control(led, state);
}

void unmount_storage() {
  std::string_view rel = nvram_safe_get("usb_mntpoint");
  // The setting holds the path without its leading slash: "mnt", also used when it is empty,
  // becomes "/mnt" in the unmount call.
  if (rel.empty()) rel = "mnt";
  // A value that fails the check leaves the storage mounted, and the teardown still goes on to
  // unload the modules. Text refused by safe_text is not copied into the log.
  if (!nrv::valid_mount_point(rel)) {
    nrv_loginfo("usb", "usb_mntpoint \"%s\" is not a plain path under /, not unmounted",
                nrv::safe_text(rel) ? std::string(rel).c_str() : "(control characters)");
    return;
  }
  nrv_umount(("/" + std::string(rel)).c_str());
}

}  // namespace

int load_usb_drivers(int at_boot) {
  std::fprintf(stderr, "[USB] checking...\n");
  if (nvram_match("usb_enable", "1")) {
    usb_leds(LED_ON);
    insmod(kHostModules);
    if (nvram_match("usb_storage", "1")) {
      insmod(kStorageModules);
      insmod(kDiskModules);
    }
    if (nvram_match("usb_printer", "1")) insmod(kPrinterModules);
    if (nvram_match("usb_ip", "1")) {
      insmod(kUsbIpModules);
      eval_va("usbipd", "-D");
    }
    // The mount comes after the module load because usbcore is what provides the usbfs file
    // system.
    nrv_mount("usbfs", "/proc/bus/usb", "usbfs", 0, nullptr);
    return 0;
  }
  usb_leds(LED_OFF);
  if (at_boot) return 0;
  for (const char* svc : kStorageServiceOrder) eval_va("stopservice", svc);
  unmount_storage();
  // Has to follow the unmount: a module behind a mounted file system is in use and cannot be
  // removed.
  rmmod(kUnloadModules);
  for (const char* svc : kStorageServiceOrder) eval_va("startservice_f", svc);
  return 0;
}

}  // namespace nrv::boot

int start_drivers() { return nrv::boot::load_usb_drivers(1); }
int start_drivers_net() { return nrv::boot::load_usb_drivers(0); }
