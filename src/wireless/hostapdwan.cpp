// The access point of the radio that serves as the uplink station, brought
// up alone: its hostapd (re)started on the file the radio set-up wrote, so a
// repeater's access point can follow once the station has associated.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/net/net.h"
#include "platform/sys/files.h"
#include "platform/sys/log.h"
#include "platform/wifi/radio.h"
#include "router/wireless.h"
#include "store/nvram.h"
#include "wireless/radio_setup.h"
#include "wireless/security.h"
#include "wireless/wireless.h"

namespace {

int refuse(const std::string& why) {
  std::fprintf(stderr, "hostapdwan: %s\n", why.c_str());
  nrv_loginfo("hostapd", "hostapdwan: %s", why.c_str());
  return -1;
}

bool has_ap_file(const std::string& ifname) { return f_exists(("/tmp/" + ifname + "_hostap.conf").c_str()); }

// hostapd on the interface's file. An interface whose hostapd does not start
// gets no address; on the older family it would beacon open, so it goes
// down. One on a segment of its own gets its address back (hostapd makes the
// interfaces afresh and puts bridged ones into their bridge).
bool launch(const std::string& ifname, bool mac80211) {
  if (nrv::wl::launch_hostapd("/tmp/" + ifname + "_hostap.conf", ifname) == 0) return true;
  if (!mac80211) ifconfig(ifname.c_str(), 0, nullptr, nullptr);
  return false;
}

void own_address_if_unbridged(const std::string& vif) {
  if (nvram_match(vif + "_bridged", "0")) nrv::wl::own_address(vif);
}

}  // namespace

int start_hostapdwan() {
  auto radio = getSTA();
  if (!radio) return refuse("no radio serves as the uplink");
  if (nvram_match(*radio + "_net_mode", "disabled")) return refuse(*radio + " is disabled");
  std::vector<std::string> aps;
  for (const std::string& vif : nrv::wl::vifs_of(*radio)) {
    std::string_view mode = nvram_safe_get(vif + "_mode");
    if (mode != "disabled" && mode != "sta") aps.push_back(vif);
  }
  // A mac80211 radio has one file for all its access points, named after
  // the radio; the older family one for each interface.
  if (is_mac80211(*radio)) {
    if (!has_ap_file(*radio)) return refuse(*radio + " has no access point set up");
    if (!launch(*radio, true)) return -1;
    for (const std::string& vif : aps) own_address_if_unbridged(vif);
    return 0;
  }
  int started = 0, rc = 0;
  for (const std::string& vif : aps) {
    if (!has_ap_file(vif)) continue;
    if (!launch(vif, false)) {
      rc = -1;
      continue;
    }
    ++started;
    own_address_if_unbridged(vif);
  }
  if (started == 0 && rc == 0) return refuse(*radio + " has no access point set up");
  return rc;
}
