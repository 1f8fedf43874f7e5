#include "lan/wireless_seam.h"

#include "platform/net.h"
#include "platform/nvram.h"
#include "platform/wireless.h"

namespace nrv::lan {
namespace {

// Wire at merge: deconfigure_wifi(), configure_wifi() from the wireless
// subsystem and wan_default_mac() from the uplink bring-up; until then a
// board with radios gets only the device handling below.
int deconfigure_wifi() { return 0; }
int configure_wifi() { return 0; }
std::string wan_default_mac() { return {}; }

}  // namespace

std::string wireless_device() { return getdevicecount() > 0 && ifexists("wifi0") ? "wifi0" : ""; }

void radios_before_bridge() {
  if (getdevicecount() == 0) return;
  std::string wdev = wireless_device();
  deconfigure_wifi();
  if (!wdev.empty()) ifconfig(wdev.c_str(), 0, nullptr, nullptr);
  if (getSTA()) {
    std::string mac = wan_default_mac();
    if (!mac.empty()) nvram_set("wan_hwaddr", mac);
  }
  if (!wdev.empty()) ifconfig(wdev.c_str(), IFUP, nullptr, nullptr);
}

void radios_configure() {
  if (getdevicecount() == 0) return;
  configure_wifi();
}

// Wire at merge: return start_set_routes() from the routes engineer's src/lan/routes*.
void set_routes() {}

}  // namespace nrv::lan
