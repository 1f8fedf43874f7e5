// Network driver detection on the PCI and USB buses: probing runs only when
// the bus digest changed; otherwise the remembered driver list is replayed.
#include <string>

#include "boot/boot.h"
#include "platform/net/net.h"
#include "platform/sys/files.h"
#include "platform/sys/log.h"
#include "platform/sys/module_params.h"
#include "platform/sys/modules.h"
#include "platform/sys/probe.h"
#include "store/nvram.h"
#include "text/lists.h"
#include "text/text.h"
#include "text/validate.h"

namespace {

// Candidates are probed in this order, and one stays only when it adds an interface beyond those
// already counted. When two drivers can serve the same card, the earlier one gets it and the later
// one is unloaded, so moving a name can change which driver a machine ends up with.
constexpr const char* kPciDrivers[] = {
    "hv_netvsc", "vmxnet3", "virtio_net", "3c574_cs", "3c589_cs", "3c59x", "8139cp", "8139too", "8390", "acenic",
    "altera_tse", "alx", "amd-xgbe", "amd8111e", "atl1", "atl1c", "atl1e", "atl2", "axnet_cs", "be2net", "bna",
    "bnx2x", "bnxt_en", "cassini", "cnic", "cpsw_ale", "cxgb4", "de2104x", "de4x5", "dl2k", "dmfe", "dnet",
    "dwc-xlgmac", "dwmac-intel", "dwmac-loongson", "e100", "e1000", "e1000e", "e1000gcu", "e1000gbe", "ec_bhf",
    "ena", "enc28j60", "encx24j600-regmap", "encx24j600", "enic", "epic100", "et131x", "ethoc", "fealnx", "fm10k",
    "fmvj18x_cs", "forcedeth", "genet", "hamachi", "hp100", "hinic", "i40e", "i40evf", "iavf", "ice", "igb", "igc",
    "ionic", "igbvf", "ipg", "ixgb", "ixgbe", "ixgbevf", "jme", "ks8842", "ks8851", "ks8851_mll", "ks8851_common",
    "ks8851_par", "ks8851_spi", "ksz884x", "lan743x", "libcxgb", "ll_temac", "macb", "mana", "mlx4_core", "mlx4_en",
    "mlx5_core", "mlxsw_i2c", "mlxsw_minimal", "mlxsw_pci", "mse102x", "myri10ge", "natsemi", "nb8800", "ne2k-pci",
    "netxen_nic", "nfp", "ngbe", "niu", "nmclan_cs", "ns83820", "pcnet32", "pcnet_cs", "qed", "qede", "qla3xxx",
    "qlcnic", "qlge", "r6040", "r8169", "r8125", "s2io", "rmnet", "samsung-sxgbe", "sc92031", "sfc", "sis190",
    "sis900", "skge", "sk98lin", "sky2", "smc91c92_cs", "smsc911x", "smsc9420", "starfire", "stmmac", "sundance",
    "sungem", "sunhme", "tehuti", "tg3", "tlan", "tulip", "txgbe", "typhoon", "uli526x", "via-rhine", "via-velocity",
    "vxge", "w5100", "w5300", "winbond-840", "xilinx_emac", "xilinx_emaclite", "xirc2ps_cs", "xircom_cb",
    "yellowfin",
};
static_assert(std::size(kPciDrivers) == 145);

constexpr const char* kUsbDrivers[] = {
    "aqc111", "asix", "ax88179_178a", "catc", "ch9200", "cx82310_eth", "dm9601", "gl620a", "int51x1",
    "kalmia", "kaweth", "lan78xx", "lg-vl600", "mcs7830", "net1080", "pegasus", "plusb", "r8152",
    "r8153_ecm", "rtl8150", "sierra_net", "smsc75xx", "smsc95xx", "sr9700", "sr9800", "usbnet", "zaurus",
};
static_assert(std::size(kUsbDrivers) == 27);

constexpr const char* kPciDevices = "/proc/bus/pci/devices";

// The vendor and device ids of every PCI function, in bus order.
std::optional<std::string> pci_fingerprint() {
  auto list = nrv::read_file(kPciDevices);
  if (!list) return std::nullopt;
  std::string text;
  // Only the second field of a line goes into the digest: a line whose second field is "10ec8168"
  // adds " 10ec8168 ". The slot in the first field and the interrupt and address columns after it
  // are left out, as those can differ between boots on the same hardware. Lines with fewer than
  // two fields or an id that is not 32-bit hex are skipped.
  for (auto line : nrv::split_fields(*list, "\n")) {
    auto fields = nrv::split_words(line);
    if (fields.size() < 2) continue;
    auto id = nrv::parse_hex(fields[1], 0xffffffffULL);
    if (id) text += nrv::format(" %llx ", *id);
  }
  return nrv::digest_text(text);
}

int load(std::string_view module, bool use_insmod) { return use_insmod ? insmod(module) : modprobe(module); }
void unload(std::string_view module, bool use_insmod) {
  if (use_insmod)
    rmmod(module);
  else
    modprobe_remove(module);
}

}  // namespace

// Returns 1 when a remembered list was replayed or at least one driver was kept, 0 when the device
// list gave no digest or the probe kept nothing. Without a digest the stored list and digest stay
// as they were.
int detect_bus_drivers(const char* device_list, const char* hash_key, const char* list_key,
                       std::span<const char* const> candidates, bool use_insmod) {
  std::optional<std::string> digest;
  if (std::string_view(device_list) == kPciDevices) {
    digest = pci_fingerprint();
  } else {
    char buf[40];
    if (hash_file_string(device_list, buf, sizeof buf)) digest = buf;
  }
  if (!digest) return 0;

  // Both conditions are needed: an empty list does not count as remembered, so a bus where nothing
  // was kept is probed again on the next run even though its digest matches.
  if (nvram_match(hash_key, *digest) && !nvram_empty(list_key)) {
    std::string list = nvram_safe_get(list_key);
    for (auto module : nrv::words(list)) load(module, use_insmod);
    return 1;
  }

  // The mark to beat moves up with each driver kept. Starting from 1 interface, a driver that
  // brings the count to 2 is kept, and the next one has to bring it to 3.
  int base = getifcount("eth");
  nvram_unset(list_key);
  std::string kept;
  for (const char* module : candidates) {
    // A driver that was there before is not ours to try or to unload, but it
    // is one the bus uses: listed, so that the next boot replays the list
    // instead of probing every candidate again.
    if (nrv::module_loaded(module)) {
      nrv::append_word(kept, module);
      nvram_set(list_key, kept);
      continue;
    }
    if (load(module, use_insmod) != 0) {
      unload(module, use_insmod);
      continue;
    }
    // The count is read right after the load, and only interfaces counted under "eth" matter; a
    // driver that adds none by then is unloaded again.
    int now = getifcount("eth");
    if (now > base) {
      nrv::append_word(kept, module);
      nvram_set(list_key, kept);
      base = now;
    } else {
      unload(module, use_insmod);
    }
  }
  // The digest is stored after the last candidate, then committed together with the finished list,
  // so the two describe the same probe.
  nvram_set(hash_key, *digest);
  nvram_commit();
  return kept.empty() ? 0 : 1;
}

int detect_pci_drivers() {
  return detect_bus_drivers(kPciDevices, "pci_detected", "pcidrivers", kPciDrivers, false);
}

int detect_usb_drivers() {
  // The shared layers go in before the probe because drivers such as asix build on usbnet and
  // usbcore. Since usbnet is also a candidate, the probe finds it already loaded and lists it
  // without trying it.
  insmod("usb-common nls_base usbcore usbnet cdc_ether cdc_ncm dcd-wdm");
  return detect_bus_drivers("/proc/bus/usb/devices", "usb_detected", "usbdrivers", kUsbDrivers, true);
}

int start_detectdrivers() {
  // Overwriting both digests makes the comparison in detect_bus_drivers fail, so this row probes
  // both buses instead of replaying the remembered lists.
  nvram_set("usb_detected", "0");
  nvram_set("pci_detected", "0");
  detect_pci_drivers();
  detect_usb_drivers();
  return 0;
}
