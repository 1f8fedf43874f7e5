// Driver loading for the radio set-up: the modules of the Atheros cards on
// the PCI bus, each kept only when it brought a radio, then the ath11k
// family, then a short wait for the radios.
#include <algorithm>
#include <array>
#include <string_view>

#include "platform/sys/dirlist.h"
#include "platform/sys/files.h"
#include "platform/sys/log.h"
#include "platform/sys/module_params.h"
#include "platform/sys/modules.h"
#include "platform/sys/system.h"
#include "router/wireless.h"
#include "store/nvram.h"
#include "text/lists.h"
#include "text/text.h"
#include "wireless/radio_setup.h"
#include "wireless/wireless.h"

namespace nrv::wl {
namespace {

constexpr std::array<std::string_view, 20> kAth9kIds = {
    "0x0023", "0x0024", "0x0027", "0x0029", "0x002a", "0x002b", "0x002c", "0x002d", "0x002e", "0x0030",
    "0x0031", "0x0032", "0x0033", "0x0034", "0x0035", "0x0036", "0x0037", "0x0038", "0x000b", "0xabcd"};
constexpr std::array<std::string_view, 19> kAth5kIds = {
    "0x001b", "0x0013", "0x0207", "0x0007", "0xff16", "0x0012", "0x1014", "0x101a", "0x0015", "0x0016",
    "0x0017", "0x0018", "0x0019", "0x001a", "0x018a", "0x001c", "0x001d", "0x9013", "0xff1a"};

template <size_t N>
bool listed(const std::array<std::string_view, N>& ids, std::string_view id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// The phys the kernel shows now.
int phy_count() {
  int n = 0;
  for (const auto& e : nrv::dir_entries("/sys/class/ieee80211"))
    if (nrv::starts_with(e, "phy")) ++n;
  return n;
}

struct Loader {
  int most = -1;       // the most phys seen in this call
  int raised = 0;      // modules that raised it
  bool loaded = false; // a module was loaded by this call

  // True (and the count remembered) when there are more phys than before.
  bool phy_count_grew() {
    int n = phy_count();
    if (n <= most) return false;
    most = n;
    return true;
  }

  // Loads a module (with its parameters); when it brings no radio, unloads
  // it again, unless it was loaded before this call.
  void try_radio_module(std::string_view module, std::initializer_list<std::string_view> params = {}) {
    bool before = nrv::module_loaded(module);
    int rc = params.size() ? insmod_params(module, params) : insmod(module);
    if (rc == 0 && !before) loaded = true;
    if (phy_count_grew()) {
      ++raised;
    } else if (!before) {
      rmmod(module);
    }
  }

  void load(std::string_view list) {
    for (auto m : nrv::words(list))
      if (!nrv::module_loaded(m) && insmod(m) == 0) loaded = true;
  }
};

// The device id of PCI slot "0X.0" of bus 0; "" for an empty slot.
std::string read_pci_device_id(std::string_view slot) {
  auto text = nrv::read_file("/sys/bus/pci/devices/0000:00:" + std::string(slot) + "/device");
  if (!text) return "";
  std::string_view t = *text;
  size_t start = t.find_first_not_of(" \t\n");
  if (start == std::string_view::npos) return "";
  t = t.substr(start);
  return std::string(t.substr(0, t.find_first_of(" \t\n")));
}

}  // namespace

void start_wifi_drivers() {
  bool ath9k = false, ath5k = false;
  for (int slot = 0; slot < 16; ++slot) {
    std::string id = read_pci_device_id(nrv::format("0%x.0", slot));
    ath9k = ath9k || listed(kAth9kIds, id);
    ath5k = ath5k || listed(kAth5kIds, id);
  }
  setting("rate_control", "minstrel", true);
  Loader l;
  l.phy_count_grew();  // the phys there before this call
  if (ath9k || ath5k) {
    nrv_loginfo("sysinit", "load ATH9K 802.11n Driver");
    l.load("xxhash zstd_common zstd_compress zstd_decompress lzo_compress lzo_decompress lz4_compress "
           "lz4_decompress lzma_compress lzma_decompress");
    bool compat_before = nrv::module_loaded("compat");
    if (insmod("compat") != 0) return;
    if (!compat_before) l.loaded = true;
    l.load("compat_firmware_class cfg80211 mac80211");
    bool ath_before = nrv::module_loaded("ath");
    l.load("ath");
    if (ath5k) {
      nrv_loginfo("sysinit", "load ATH5K 802.11 Driver");
      l.try_radio_module("ath5k");
    }
    if (!nvram_match("no_ath9k", "1")) {
      std::string overdrive = nrv::format("overdrive=%lld", number_setting("power_overdrive", 0, 0, 100));
      l.try_radio_module("ath9k", {overdrive});
      l.try_radio_module("ath9k_htc");
    }
    if (l.raised == 0 && !ath_before) rmmod("ath");
    // The drivers' own interfaces go: the radio set-up makes them as configured.
    delete_ath9k_devices(nullptr);
  }
  l.load("thermal_sys hwmon");
  if (!nvram_match("noath11k", "1")) l.load("ath11k qrtr mhi qrtr-mhi ath11k_pci");
  // Radios take a moment to appear after their driver loads; without a
  // driver loaded just now there is nothing to wait for.
  if (!l.loaded) return;
  for (int i = 0; i < 6 && getdevicecount() == 0; ++i) nrv_sleep(1);
}

}  // namespace nrv::wl

int start_wifi_drivers() {
  nrv::wl::start_wifi_drivers();
  return 0;
}
