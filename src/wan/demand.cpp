// Dial on demand: the PPP daemon makes "ppp0" at once with provisional
// addresses; the uplink is processed on those until the real dial.
#include "platform/net/ifaddr.h"
#include "platform/net/net.h"
#include "platform/sys/log.h"
#include "platform/sys/system.h"
#include "store/nvram.h"
#include "wan/links.h"
#include "wan/wan.h"

namespace {

// Reads an address of the interface, up to four times a second apart.
std::string read_with_retries(const char* ifname, std::string (*read)(std::string_view)) {
  for (int attempt = 0; attempt < 4; ++attempt) {
    std::string a = read(ifname);
    if (!a.empty()) return a;
    nrv_loginfo("wan", "%s: no address yet", ifname);
    if (attempt < 3) nrv_sleep(1);
  }
  return "";
}

}  // namespace

void demand_capture(const char* ifname, const char* ip_key, const char* mask_key, const char* gw_key) {
  for (int attempt = 0; attempt < 6 && ifconfig(ifname, IFUP, nullptr, nullptr) != 0; ++attempt)
    if (attempt < 5) nrv_sleep(1);
  // All reads failing leaves the keys as they were rather than storing
  // empty addresses that would read as unset.
  if (std::string ip = read_with_retries(ifname, get_ipv4_of); !ip.empty()) {
    nvram_set(ip_key, ip);
    nvram_set(mask_key, "255.255.255.255");
  }
  if (std::string peer = read_with_retries(ifname, get_ipv4_peer_of); !peer.empty()) nvram_set(gw_key, peer);
}

void wan_ppp_started(int status, const char* action) {
  if (nvram_matchi("ppp_demand", 1)) {
    demand_capture("ppp0", "wan_ipaddr", "wan_netmask", "wan_gateway");
    wan_done("ppp0");
    if (nvram_match("action_service", action)) {
      nrv_sleep(3);
      start_force_to_dial();
      nvram_unset("action_service");
    }
  } else if (status == WAN_BOOT) {
    start_redial();
  }
}
