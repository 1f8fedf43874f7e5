/*
 * Gives the LAN bring-up its calls into the radios and the static routes. The radio steps return
 * early when the device count is zero, and the interface changes are also skipped without wifi0.
 */
#include "lan/wireless_seam.h"

#include "lan/routes.h"
#include "platform/net/net.h"
#include "router/wan.h"
#include "router/wireless.h"
#include "store/nvram.h"
#include "wireless/wireless.h"

namespace nrv::lan {

std::string wireless_device() { return getdevicecount() > 0 && ifexists("wifi0") ? "wifi0" : ""; }

void radios_before_bridge() {
  if (getdevicecount() == 0) return;
  std::string wdev = wireless_device();
  deconfigure_wifi();
  if (!wdev.empty()) ifconfig(wdev.c_str(), 0, nullptr, nullptr);
  if (getSTA()) {
    std::string mac = wan_default_mac();
    // An empty default MAC leaves the stored wan_hwaddr as it was.
    if (!mac.empty()) nvram_set("wan_hwaddr", mac);
  }
  if (!wdev.empty()) ifconfig(wdev.c_str(), IFUP, nullptr, nullptr);
}

void radios_configure() {
  if (getdevicecount() == 0) return;
  configure_wifi();
}

void set_routes() { start_set_routes(); }

}  // namespace nrv::lan
