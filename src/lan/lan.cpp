// The LAN bridge br0: the board's port layout, the member ports with their
// MTU, queue length and MAC, the bridge's spanning-tree settings, MAC and
// address, the loopback interface, then the static routes and "/tmp/hosts".
#include <cstdio>
#include <csignal>
#include <optional>
#include <string>

#include "lan/lan.h"
#include "lan/lan_util.h"
#include "lan/wireless_seam.h"
#include "platform/net/link_ops.h"
#include "platform/net/net.h"
#include "platform/net/route_ext.h"
#include "platform/sys/airbag.h"
#include "platform/sys/board.h"
#include "platform/sys/exec.h"
#include "platform/sys/files.h"
#include "platform/sys/proc.h"
#include "router/bridge_config.h"
#include "router/lan_mac.h"
#include "router/port_settings.h"
#include "router/wireless.h"
#include "store/nvram.h"
#include "text/lists.h"
#include "text/text.h"
#include "text/validate.h"

using nrv::lan::log;

namespace {

constexpr const char* kLan = "br0";
constexpr int kBoardNoIxp1 = 10511;   // one on-chip port less, ixp0 is the uplink

struct Layout {
  std::string lan_ifnames;
  std::string wan_ifname;
};

Layout board_layout() {
  const bool small = getRouterBrand() == kBoardNoIxp1;
  Layout l;
  l.lan_ifnames = small ? "ixp0 eth0 eth1 wlan0 wlan1 wlan2 wlan3 ofdm"
                        : "ixp0 ixp1 eth0 eth1 wlan0 wlan1 wlan2 wlan3 ofdm";
  nvram_set("wan_ifnames", "");
  const bool wired_uplink = !getSTA() && !getWET() && !nvram_match("wan_proto", "disabled") &&
                            !nvram_match("wan_proto", "3g") && !nvram_match("wan_proto", "iphone") &&
                            !nvram_match("wan_proto", "android");
  if (wired_uplink) {
    const char* choice = nvram_safe_get("wan_ifname2");
    if (*choice && nrv::valid_ifname(choice))
      l.wan_ifname = choice;
    else {
      if (*choice) log("ignoring bad wan_ifname2");
      l.wan_ifname = small ? "ixp0" : "ixp1";
    }
    nvram_set("wan_ifnames", l.wan_ifname);
  }
  return l;
}

void store_layout(const Layout& l) {
  if (nvram_match("lan_ifname", kLan) && nvram_match("wan_ifname", l.wan_ifname) &&
      nvram_match("lan_ifnames", l.lan_ifnames))
    return;
  nvram_set("lan_ifname", kLan);
  nvram_set("wan_ifname", l.wan_ifname);
  nvram_set("lan_ifnames", l.lan_ifnames);
  nvram_async_commit();
}

bool is_mac_set(const char* key) {
  const char* v = nvram_safe_get(key);
  return *v && !nvram_match(key, "00:00:00:00:00:00");
}

// A cloned MAC for the first radio device. A cloned wired MAC
// ("def_hwaddr") alone changes nothing here: the radio needs one of its own,
// not the all-zero one; the uplink applies the wired one.
void clone_radio_mac() {
  if (!nvram_match("mac_clone_enable", "1") || !is_mac_set("def_whwaddr")) return;
  auto mac = nrv::lan::mac_setting("def_whwaddr");
  if (!mac || !ifexists("wifi0")) return;
  ifconfig("wifi0", 0, nullptr, nullptr);
  set_hwaddr("wifi0", *mac);
}

// The LAN's mask: contiguous and from /8 to /30. A /0 takes in every
// address, a /31 or /32 leaves no room for a host or no LAN route at all,
// and a mask with holes is no mask: each is refused for the default one.
std::string lan_netmask() {
  constexpr const char* kDefault = "255.255.255.0";
  std::string_view v = nvram_safe_get("lan_netmask");
  auto prefix = nrv::parse_netmask(v);
  if (prefix && *prefix >= 8 && *prefix <= 30) return nrv::ipv4_text(nrv::prefix_to_mask(*prefix));
  if (!v.empty()) log("lan_netmask refused: not a mask from /8 to /30, using %s", kDefault);
  return kDefault;
}

// The bridge's address, read once for the start.
struct LanAddress {
  std::optional<std::string> ip = nrv::lan::ipv4_setting("lan_ipaddr");
  std::string mask = lan_netmask();
};

void bridge_up_with_address(const LanAddress& a) {
  ifconfig(kLan, IFUP, a.ip ? a.ip->c_str() : nullptr, a.ip ? a.mask.c_str() : nullptr);
}

// One member candidate; adds it to the "ead" arguments when it is wired.
void bring_in_port(const std::string& port, const std::string& wan, nrv::Argv& ead, bool& ead_any) {
  if (!ifexists(port)) return;
  const bool radio = nrv::starts_with(port, "wlan");
  if (!radio && !nrv::starts_with(port, "ra")) {
    ead.add("-d").add(port);
    ead_any = true;
  }
  std::fprintf(stderr, "check %s\n", port.c_str());
  if (port == wan) return;
  std::fprintf(stderr, "name=[%s] lan_ifname=[%s]\n", port.c_str(), kLan);
  if (ifconfig(port.c_str(), IFUP, "0.0.0.0", nullptr) < 0) return;
  if (!radio) ifconfig(port.c_str(), 0, nullptr, nullptr);
  int mtu = configured_mtu(port);
  if (mtu > 0) set_mtu(port, mtu);
  int txq = getTXQ(port);
  if (txq >= 0) set_txqueuelen(port, txq);
  if (auto mac = nrv::lan::mac_setting(port + "_hwaddr")) set_hwaddr(port, *mac);
  if (!radio) ifconfig(port.c_str(), IFUP, nullptr, nullptr);
  attach_lan_port(port);
}

void build_bridge(const Layout& layout) {
  if (!isbridge(kLan)) br_add_bridge(kLan);
  set_promisc(kLan, true);
  br_set_stp_state(kLan, getBridgeSTP(kLan));
  br_set_bridge_max_age(kLan, getBridgeMaxAge(kLan));
  br_set_bridge_forward_delay(kLan, getBridgeForwardDelay(kLan));
  killall("ead", SIGKILL);

  nrv::Argv ead{"ead"};
  bool ead_any = false;
  for (auto word : nrv::words(layout.lan_ifnames))
    if (word.size() <= 79) bring_in_port(std::string(word), layout.wan_ifname, ead, ead_any);
  if (ead_any) {
    ead.add("-B");
    ead.start_logged();
  }
  ifconfig(kLan, IFUP, nullptr, nullptr);
  set_promisc(kLan, true);
  if (ifexists("eth0")) ifconfig("eth0:0", 0, nullptr, nullptr);
}

}  // namespace

int attach_lan_port(std::string_view port) {
  std::string name(port);
  if (!nrv::valid_ifname(name)) return -1;
  if (nrv::lan::is_bridged(name)) return br_add_interface(assigned_bridge(name), name);
  int rc = nrv::lan::up_with_own_address(name);
  log_eval_va("gratarp", name);
  return rc;
}

int start_lan() {
  airbag_setpostinfo("start_lan");
  writeprocsysnet("bridge/bridge-nf-call-arptables", "0");
  writeprocsysnet("bridge/bridge-nf-call-ip6tables", "0");
  writeprocsysnet("bridge/bridge-nf-call-iptables", "0");
  writeprocsysnet("ipv4/neigh/default/gc_thresh1", "1");
  auto gc = nrv::lan::number_setting("net.ipv4.neigh.default.gc_interval", 0, 1000000, "120");
  writeprocsysnet("ipv4/neigh/default/gc_interval", gc ? std::to_string(*gc).c_str() : "120");

  if (!nrv::net_control_available()) {
    log("cannot open a network control socket, LAN not started");
    return -1;
  }
  Layout layout = board_layout();
  // A broadcast or group MAC (an erased EEPROM) is no MAC either.
  auto et0 = nrv::parse_mac(nvram_safe_get("et0macaddr"));
  if (nvram_empty("et0macaddr") || (et0 && !nrv::unicast_mac(*et0))) {
    std::string mac = get_hwaddr("ixp0");
    if (!mac.empty()) nvram_set("et0macaddr", mac);
  }
  store_layout(layout);

  nrv::lan::radios_before_bridge();
  build_bridge(layout);
  clone_radio_mac();
  const LanAddress address;
  bridge_up_with_address(address);
  nrv::lan::radios_configure();
  nvram_set("sta_ifname", getSTA().value_or(""));
  set_lan_mac(kLan);
  bridge_up_with_address(address);
  log_eval_va("gratarp", kLan);

  // Both routes are there already on a second start: that is no failure.
  if (!nvram_match("lan_gateway", "0.0.0.0")) {
    if (auto gw = nrv::lan::ipv4_setting("lan_gateway")) {
      nrv::RouteSpec def;
      def.gateway = nrv::parse_ipv4(*gw);
      def.dev = kLan;
      nrv::route_spec_add(def);
    }
  }
  ifconfig("lo", IFUP, "127.0.0.1", "255.0.0.0");
  nrv::RouteSpec loopback;
  loopback.dst.s_addr = htonl(INADDR_LOOPBACK & 0xff000000);
  loopback.prefix = 8;
  loopback.dev = "lo";
  nrv::route_spec_add(loopback);
  nrv::lan::set_routes();
  br_set_stp_state(kLan, getBridgeSTP(kLan));
  write_lan_hosts();
  return 0;
}

int stop_lan() {
  std::string lan = nvram_safe_get("lan_ifname");
  if (!nrv::valid_ifname(lan)) return -1;
  ifconfig(lan.c_str(), 0, nullptr, nullptr);
  if (!nrv::starts_with(lan, "br")) return 0;
  std::string wan = nvram_safe_get("wan_ifname");
  for (auto word : nrv::words(nvram_safe_get("lan_ifnames"))) {
    std::string port(word);
    if (port.size() >= 80 || port == wan || !ifexists(port)) continue;
    ifconfig(port.c_str(), 0, nullptr, nullptr);
    if (getBridge(port) == lan) br_del_interface(lan, port);
  }
  if (isbridge(lan)) br_del_bridge(lan);
  return 0;
}
