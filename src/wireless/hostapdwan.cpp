// The access point of the radio that serves as the uplink station, brought
// up alone: its hostapd (re)started on the file the radio set-up wrote, so a
// repeater's access point can follow once the station has associated.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/sys/files.h"
#include "platform/sys/log.h"
#include "router/wireless.h"
#include "store/nvram.h"
#include "text/lists.h"
#include "text/validate.h"
#include "wireless/radio_setup.h"
#include "wireless/security.h"
#include "wireless/wireless.h"

namespace {

int refuse(const std::string& why) {
  std::fprintf(stderr, "hostapdwan: %s\n", why.c_str());
  nrv_loginfo("hostapd", "hostapdwan: %s", why.c_str());
  return -1;
}

}  // namespace

int start_hostapdwan() {
  auto radio = getSTA();
  if (!radio) return refuse("no radio serves as the uplink");
  if (nvram_match(*radio + "_net_mode", "disabled")) return refuse(*radio + " is disabled");
  std::vector<std::string> vifs;
  for (auto word : nrv::words(nvram_safe_get(*radio + "_vifs"))) {
    std::string vif(word);
    if (nrv::valid_ifname(vif) && !nvram_match(vif + "_mode", "disabled")) vifs.push_back(vif);
  }
  // A mac80211 radio has one file for all its access points, named after
  // the radio; the older family one for each interface.
  std::vector<std::string> ifnames{*radio};
  ifnames.insert(ifnames.end(), vifs.begin(), vifs.end());
  int started = 0, rc = 0;
  for (const std::string& ifname : ifnames) {
    std::string conf = "/tmp/" + ifname + "_hostap.conf";
    if (!f_exists(conf.c_str())) continue;
    if (nrv::wl::launch_hostapd(conf, ifname) == 0) ++started;
    else rc = -1;
  }
  if (started == 0 && rc == 0) return refuse(*radio + " has no access point set up");
  // hostapd makes its interfaces afresh: those on a segment of their own
  // get their address back (bridged ones hostapd puts into their bridge).
  for (const std::string& vif : vifs)
    if (nvram_match(vif + "_bridged", "0") && !nvram_match(vif + "_mode", "sta")) nrv::wl::own_address(vif);
  return rc;
}
