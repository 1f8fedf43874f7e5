// The WAN-up processing: what follows every new uplink address.
#include <cstdio>
#include <string>

#include "netservices/dnsmasq.h"
#include "platform/net/net.h"
#include "platform/net/route_ext.h"
#include "platform/sys/airbag.h"
#include "platform/sys/board.h"
#include "platform/sys/clock.h"
#include "platform/sys/files.h"
#include "platform/sys/log.h"
#include "platform/sys/scripts.h"
#include "platform/sys/system.h"
#include "router/bridge_config.h"
#include "router/dns.h"
#include "router/uplink_values.h"
#include "router/user_scripts.h"
#include "router/wan.h"
#include "store/nvram.h"
#include "text/validate.h"
#include "wan/ipv6_uplink.h"
#include "wan/protocols.h"
#include "wan/uplink_services.h"
#include "wan/wan.h"

using namespace nrv::wan;

namespace {

// Carries a new uplink address through the router: wan_done swaps the default routes, sets the
// host routes of a tunnel, writes the resolver files, brings up IPv6 and then stops and starts
// table services by name. The helpers share no variables; they meet in nvram settings, which are
// read again at each step, so the place of a step decides which value it sees. start_wan_service
// is the tail of that run and can also be called by itself. wan_dns_changed is a short path that
// leaves routes and the other services alone.
constexpr const char* kHostMask = "255.255.255.255";

bool is(const std::string& proto, std::initializer_list<const char*> names) {
  for (const char* n : names)
    if (proto == n) return true;
  return false;
}

// An empty name ends here, so wan_done can pass an unset interface setting or a rejected argument
// straight in.
void delete_defaults(const std::string& dev) {
  if (!dev.empty()) nrv::delete_default_routes(dev);
}

// The default route through the gateway the link reported; a PPPoE demand
// link may not have its interface ready yet and is given a few seconds.
void add_default_route(const std::string& proto, const std::string& wanface) {
  // A PPTP link takes its gateway from "pptp_get_ip", the same address tunnel_carrier_routes later
  // pins to the carrier. An unset key returns quietly below; a key with unusable content is logged
  // by name only.
  const char* key = proto == "pptp" ? "pptp_get_ip" : "wan_gateway";
  std::string gw = nrv::uplink_gateway(nvram_safe_get(key));
  if (gw.empty()) {
    if (!nvram_empty(key)) nrv_loginfo("wan", "%s refused: not an address", key);
    return;
  }
  // The old default routes are already deleted at this point, so this return leaves the uplink
  // without a new one.
  if (gw == "0.0.0.0") return;
  // Six tries with a one second sleep between them wait five seconds at most, since the last try
  // is not followed by a sleep. wan_done blocks meanwhile. Other links get a single try.
  const int attempts = is(proto, {"pppoe", "pppoa", "pppoe_dual"}) && nvram_matchi("ppp_demand", 1) ? 6 : 1;
  for (int i = 0; i < attempts; ++i) {
    if (route_add(wanface.c_str(), 0, "0.0.0.0", gw.c_str(), "0.0.0.0") == 0) return;
    if (i + 1 < attempts) nrv_sleep(1);
  }
}

// Adds or deletes a route to one address. Without a gateway key, or when its value yields no
// address, the destination is treated as directly reachable on the device.
void host_route(bool add, const std::string& dev, const char* dst_key, const char* gw_key = nullptr) {
  std::string dst = nrv::uplink_address(nvram_safe_get(dst_key));
  std::string gw = gw_key ? nrv::uplink_address(nvram_safe_get(gw_key)) : "";
  if (dst.empty() || dev.empty()) return;
  if (add)
    route_add(dev.c_str(), 0, dst.c_str(), gw.empty() ? nullptr : gw.c_str(), kHostMask);
  else
    route_del(dev.c_str(), 0, dst.c_str(), gw.empty() ? nullptr : gw.c_str(), kHostMask);
}

// The tunnel's carrier keeps a host route to the tunnel's far end.
void tunnel_carrier_routes(const std::string& proto) {
  // Must run before wan_done overwrites "wan_iface" with "wan_ifname"; here the key still holds
  // the interface stored earlier.
  const std::string carrier = ifname_setting("wan_iface");
  if (proto == "pptp") {
    // Leftover routes go first and the results are ignored, so a route that does not exist is no
    // obstacle.
    host_route(false, carrier, "wan_gateway");
    host_route(false, carrier, "pptp_server_ip");
    host_route(true, carrier, "pptp_get_ip");
  } else if (proto == "l2tp") {
    host_route(false, carrier, "wan_gateway");
    host_route(true, carrier, "l2tp_get_ip");
    // With DHCP below L2TP the server may lie outside the local network, so its host route goes
    // through the gateway kept in "wan_gateway_buf".
    if (nvram_matchi("l2tp_use_dhcp", 1)) host_route(true, ifname_setting("wan_ifname"), "l2tp_server_ip", "wan_gateway_buf");
  }
}

void pptp_custom_ipup() {
  std::string script = nvram_safe_get("pptp_customipup");
  if (script.empty()) return;
  // A script without an interpreter line gets one, so "echo up" is stored as "#!/bin/sh", a
  // newline and "echo up".
  if (script.compare(0, 2, "#!") != 0) script = "#!/bin/sh\n" + script;
  nrv::mkdir_p("/tmp/ppp", 0700);
  if (nrv::write_file("/tmp/ppp/sh_pptp_customipup", script, 0744) == 0)
    nrv::run_script("/tmp/ppp/sh_pptp_customipup");
}

// The uplink and the LAN in one network: the board shows it on an LED.
void address_clash_signal(const std::string& proto) {
  auto wan = nrv::parse_ipv4(get_wan_ipaddr());
  auto wmask = nrv::parse_ipv4(nvram_safe_get("wan_netmask"));
  auto lan = nrv::parse_ipv4(nvram_safe_get("lan_ipaddr"));
  auto lmask = nrv::parse_ipv4(nvram_safe_get("lan_netmask"));
  if (!wan || wan->s_addr == 0 || proto == "disabled" || !lan) return;
  auto same_under = [&](const std::optional<in_addr>& m) {
    return m && (wan->s_addr & m->s_addr) == (lan->s_addr & m->s_addr);
  };
  if (same_under(lmask) || same_under(wmask)) nrv_system_command({"ledtool", "5"});
}

}  // namespace

void wan_done(const char* face) {
  airbag_setpostinfo("wan_done");
  if (nvram_matchi("wan_testmode", 1)) {
    std::fputs("[WAN IF] testmode: skipping wan_done\n", stderr);
    return;
  }
  // A null or malformed name becomes "", which skips the default route below while the rest of the
  // processing still runs.
  const std::string wanface = face && nrv::valid_ifname(face) ? face : "";
  const std::string proto = nvram_safe_get("wan_proto");

  // Old defaults are removed before the new one is added; for L2TP that includes the one on the
  // interface below the tunnel.
  if (proto == "l2tp") delete_defaults(ifname_setting("wan_ifname"));
  delete_defaults(wanface);
  if (is(proto, {"pppoe", "pppoe_dual"}) && check_wan_link(1)) delete_defaults(ifname_setting("wan_ifname_1"));
  if (proto != "disabled" && !wanface.empty()) add_default_route(proto, wanface);
  tunnel_carrier_routes(proto);
  // The resolver files must be in place before dnsmasq is started further down.
  dns_to_resolv();
  if (nvram_invmatchi("ipv6_enable", 0)) ipv6_uplink_up(proto, wanface);

  uplink_start("set_routes");
  // upnp stays down while zebra restarts and comes back after it.
  uplink_stop("upnp");
  uplink_restart("zebra");
  uplink_start("upnp");
  uplink_restart("wland");
  if (proto == "pptp") pptp_custom_ipup();
  if (std::string lan = ifname_setting("lan_ifname"); !lan.empty()) br_set_stp_state(lan, getBridgeSTP(lan));
  address_clash_signal(proto);
  run_custom_scripts(".ipup");

  // Switched off first, so a disabled uplink leaves the LED dark.
  led_control(4, LED_OFF);
  if (proto != "disabled") {
    led_control(4, LED_ON);
    nrv_loginfo("wan", "WAN is up. IP: %s", get_wan_ipaddr().c_str());
    if (proto == "3g") uplink_restart("redial");
  }
  // Stores the system uptime at this moment, not a duration. A failed write is logged and the run
  // goes on.
  if (nrv::write_file("/tmp/.wanuptime", std::to_string(nrv_uptime())) < 0)
    nrv_loginfo("wan", "cannot write /tmp/.wanuptime");
  nvram_set("wan_iface", nvram_safe_get("wan_ifname"));

  uplink_start("dnsmasq");
  for (const char* s : {"openvpn", "openvpnserverwan", "dhcpfwd", "tor", "radvd"}) uplink_restart(s);
  if ((nvram_invmatchi("dtag_vlan8", 1) && nvram_invmatchi("dtag_bng", 1)) || nvram_matchi("wan_vdsl", 0))
    uplink_stop("igmprt");
  uplink_start("igmprt");
  uplink_start("duallink");
  uplink_start("firewall");
  ipv6_tunnel_broker_update(wanface);
  start_wan_service();
  nvram_set("wanup", "1");
}

int start_wan_service() {
  // Both services are stopped before either is started again.
  uplink_stop("process_monitor");
  uplink_stop("ddns");
  uplink_start("process_monitor");
  uplink_start("ddns");
  return 0;
}

void wan_dns_changed() {
  dns_to_resolv();
  restart_dnsmasq();
}
