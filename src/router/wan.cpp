/*
 * Answers questions about the uplink from the settings store and from marker files under /tmp.
 * Nothing is cached, so each call sees the state of that moment. The protocol in "wan_proto"
 * steers most answers: it decides which interface carries the uplink, how a live link is
 * recognised and whether the default MAC is stepped.
 */
#include "router/wan.h"

#include <cstring>

#include "platform/sys/board.h"
#include "platform/sys/files.h"
#include "platform/sys/system.h"
#include "router/wireless.h"
#include "store/nvram.h"
#include "text/mac_step.h"
#include "text/text.h"
#include "text/validate.h"

bool wan_is_ppp(const std::string& proto) {
  return proto == "pppoe" || proto == "pptp" || proto == "l2tp" || proto == "heartbeat" || proto == "pppoa" ||
         proto == "pppoe_dual";
}

namespace {

std::string wan_face() {
  std::string proto = nvram_safe_get("wan_proto");
  if (proto == "disabled") return "";
  // The heartbeat login runs beside a DHCP lease on the port itself.
  if (wan_is_ppp(proto) && proto != "heartbeat") {
    // PPP is tested before the station case below, so PPP over a wireless station still yields the
    // PPP interface.
    const char* ppp = nvram_safe_get("pppd_pppifname");
    return *ppp ? ppp : "ppp0";
  }
  if (proto == "3g") return nvram_match("3gdata", "qmi") || nvram_match("3gdata", "sierradirectip") ? "wwan0" : "ppp0";
  if (auto sta = getSTA()) return *sta;
  return nvram_safe_get("wan_ifname");
}

}  // namespace

// The name comes from settings and goes into commands and rules: one check here.
std::string safe_get_wan_face() {
  std::string face = wan_face();
  return nrv::valid_ifname(face) ? face : "";
}

std::string get_wan_ipaddr() {
  std::string ip = nvram_safe_get("wan_ipaddr");
  return ip.empty() ? "0.0.0.0" : ip;
}

int check_action() { return f_exists("/tmp/.action") ? 1 : 0; }

bool wait_for_action(int seconds) {
  // The file is looked at before each sleep: with `seconds` 0 a running change gives false at
  // once, with 30 it is slept on up to 30 times.
  for (int waited = 0; check_action(); ++waited) {
    if (waited >= seconds) return false;
    nrv_sleep(1);
  }
  return true;
}

int check_wan_link(int which) {
  if (which == 1) return f_exists("/tmp/ppp/link.dual") ? 1 : 0;
  std::string proto = nvram_safe_get("wan_proto");
  // A PPP link, here including heartbeat, is up when its link file exists; other protocols need
  // both an address and "wanup" 1.
  if (wan_is_ppp(proto)) return f_exists("/tmp/ppp/link") ? 1 : 0;
  std::string ip = get_wan_ipaddr();
  return ip != "0.0.0.0" && nvram_matchi("wanup", 1) ? 1 : 0;
}

bool routing_mode(std::string_view word) {
  for (std::string_view w : nrv::split_words(nvram_safe_get("wk_mode")))
    if (w == word) return true;
  return false;
}

bool has_gateway() { return nrv::split_words(nvram_safe_get("wk_mode")).empty() || routing_mode("gateway"); }

bool wanactive(std::string_view addr) {
  if (nvram_match("wan_proto", "disabled")) return false;
  auto a = nrv::parse_ipv4(addr);
  return a && a->s_addr != 0;
}

int doMultiCast() { return nvram_matchi("block_multicast", 0) ? 1 : 0; }

namespace {
constexpr int kBoardOwnWanMac = 48409;

std::string mac_of(const char* key) {
  auto m = nrv::parse_mac(nvram_safe_get(key));
  return m ? nrv::mac_text(*m) : "";
}
}  // namespace

std::string getSystemMac() { return mac_of("et0macaddr"); }

std::string wan_default_mac() {
  std::string mac = getSystemMac();
  if (mac.empty() || getRouterBrand() == kBoardOwnWanMac || nvram_match("wan_proto", "disabled")) return mac;
  // With a base ending in 10 this gives 11. Under "port_swap" the second port's MAC replaces it
  // and is stepped; without that MAC, 11 becomes 12.
  mac = MAC_ADD(mac);
  if (nvram_matchi("port_swap", 1)) {
    if (std::string et1 = mac_of("et1macaddr"); !et1.empty()) mac = et1;
    mac = MAC_ADD(mac);
  }
  return mac;
}
