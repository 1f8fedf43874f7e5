// Taking every radio down: the wireless daemons, the interfaces of each
// radio, its daemon files and its marker.
#include <cstdio>

#include "platform/net/net.h"
#include "platform/sys/board.h"
#include "platform/sys/dirlist.h"
#include "platform/sys/exec.h"
#include "platform/sys/files.h"
#include "platform/sys/log.h"
#include "platform/wifi/radio.h"
#include "router/daemon_control.h"
#include "router/wireless.h"
#include "text/text.h"
#include "text/validate.h"
#include "wireless/radio_setup.h"
#include "wireless/wireless.h"

namespace {

// Stops the wireless daemons, then walks the radios by index and removes what was set up for each.
// deconfigure_wifi() drives it: is_mac80211() sends a radio either to deconfigure_mac80211(),
// which passes its phy to nrv::wl::delete_ath9k_devices(), or to deconfigure_legacy(), which works
// through wlanconfig. Interfaces are taken down before the destroy commands run. This helper acts
// on br0 alone: an interface in no bridge, or in another one, compares unequal and stays where it
// is.
void leave_br0(const std::string& ifname) {
  if (getBridge(ifname) == std::optional<std::string>("br0")) br_del_interface("br0", ifname);
}

// A radio of the older family: its WDS links, main interface and virtual
// interfaces taken down, then destroyed.
void deconfigure_legacy(const std::string& radio) {
  for (int k = 0; k <= 9; ++k) {
    std::string wds = nrv::format("%s.wds%d", radio.c_str(), k);
    if (!ifexists(wds)) continue;
    leave_br0(wds);
    ifconfig(wds.c_str(), 0, nullptr, nullptr);
  }
  leave_br0(radio);
  ifconfig(radio.c_str(), 0, nullptr, nullptr);
  // Collected while the interfaces still exist, because the destroy loop runs after the radio
  // itself is gone and does not look again. A gap does not end the search: with wlan0.1 and
  // wlan0.3 present, both are listed.
  std::vector<std::string> vifs;
  for (int k = 1; k <= 9; ++k) {
    std::string vif = nrv::format("%s.%d", radio.c_str(), k);
    if (!ifexists(vif)) continue;
    ifconfig(vif.c_str(), 0, nullptr, nullptr);
    vifs.push_back(vif);
  }
  eval_va("wlanconfig", radio, "destroy");
  for (const auto& vif : vifs) eval_va("wlanconfig", vif, "destroy");
}

void deconfigure_mac80211(int index, const std::string& radio) {
  nrv_debug(1, "mac80211: start %s", "deconfigure_single_ath9k");
  int phy = get_ath9k_phy_idx(index);
  std::fprintf(stderr, "ath9k deconfigure_single: phy%d wlan%d\n", phy, index);
  nrv::remove_file("/tmp/" + radio + "_hostap.conf");
  nrv::remove_file("/tmp/" + radio + "_wpa_supplicant.conf");
  nrv::wl::delete_ath9k_devices(nrv::format("phy%d", phy).c_str());
  nrv_debug(1, "mac80211: leave %s", "deconfigure_single_ath9k");
}

}  // namespace

namespace nrv::wl {

void delete_ath9k_devices(const char* phy) {
  nrv_debug(1, "mac80211: start %s", "delete_ath9k_devices");
  std::vector<std::string> phys;
  // A null phy selects each "phy" entry of the class directory; otherwise the named one alone is
  // handled.
  if (phy) {
    phys.emplace_back(phy);
  } else {
    for (const auto& p : nrv::dir_entries("/sys/class/ieee80211"))
      if (nrv::starts_with(p, "phy")) phys.push_back(p);
  }
  for (const auto& p : phys) {
    // The name becomes part of a sysfs path, and the interface names below become command
    // arguments, so one that fails the check is skipped.
    if (!nrv::valid_ifname(p)) continue;
    for (const auto& name : nrv::dir_entries("/sys/class/ieee80211/" + p + "/device/net")) {
      if (!nrv::valid_ifname(name)) continue;
      // Unlike leave_br0(), this leaves whichever bridge holds the interface.
      if (auto br = getBridge(name)) br_del_interface(*br, name);
      ifconfig(name.c_str(), 0, nullptr, nullptr);
      eval_va("iw", "dev", name, "del");
    }
  }
  nrv_debug(1, "mac80211: leave %s", "delete_ath9k_devices");
}

}  // namespace nrv::wl

void deconfigure_wifi() {
  // The daemons go first, before the interfaces they work on are removed.
  stop_daemon("wrt-radauth", "Radius daemon");
  stop_daemon("hostapd", "hostapd daemon");
  stop_daemon("wpa_supplicant", "wpa_supplicant daemon");
  for (const auto& e : nrv::dir_entries("/var/run"))
    if (nrv::starts_with(e, "ath")) nrv::remove_file("/var/run/" + e);
  for (int i = 0, n = getdevicecount(); i < n; ++i) {
    std::string radio = nrv::format("wlan%d", i);
    // The comma keeps both LED calls under the one if.
    if (radio == "wlan0") led_control(17, LED_OFF), led_control(11, LED_OFF);
    if (radio == "wlan1") led_control(18, LED_OFF), led_control(12, LED_OFF);
    if (is_mac80211(radio)) deconfigure_mac80211(i, radio);
    else deconfigure_legacy(radio);
    nrv::remove_file(nrv::format("/tmp/wlan%d_configured", i));
    nrv::wl::forget_radio_off(i);
  }
  invalidate_channelcache();
}

int start_deconfigurewifi() {
  deconfigure_wifi();
  return 0;
}
