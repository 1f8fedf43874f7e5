/*
 * Starts the uplink client that the protocol name selects, on an interface already prepared by the
 * caller. start_protocol picks one starter; the PPP-based ones first settle which interface
 * carries the session, then get the name server and tunnel server reachable, and then run pppd or
 * hand over to a link starter. Interface names and addresses from nvram go through ifname_setting
 * and address_setting, so a malformed one becomes "" and the step that needs it is skipped or gets
 * a null argument. Results that later steps read, such as "tvnicfrom" and "pptp_server_ip", are
 * passed on through nvram.
 */
#include "wan/protocols.h"

#include <string_view>

#include "daemons/daemons.h"
#include "daemons/stops.h"
#include "firewall/firewall.h"
#include "platform/net/net.h"
#include "platform/net/resolve.h"
#include "platform/sys/exec.h"
#include "platform/sys/files.h"
#include "platform/sys/log.h"
#include "platform/sys/modules.h"
#include "platform/sys/root.h"
#include "platform/sys/system.h"
#include "router/daemon_control.h"
#include "router/dns.h"
#include "router/wireless.h"
#include "store/nvram.h"
#include "text/text.h"
#include "text/validate.h"
#include "wan/links.h"
#include "wan/ppp_files.h"
#include "wan/wan.h"

namespace nrv::wan {
namespace {

// A route with this mask matches a single address, so the DNS and tunnel server routes leave other
// traffic alone.
constexpr const char* kHostMask = "255.255.255.255";

void refused(const char* key) { nrv_loginfo("wan", "%s refused: not a valid value", key); }

// With the option on, a malformed "wan_iface" stores "" in "tvnicfrom"; the key is removed only
// when the option is off.
void tv_nic_from_setting() {
  if (nvram_matchi("pptp_iptv", 1))
    nvram_set("tvnicfrom", ifname_setting("wan_iface"));
  else
    nvram_unset("tvnicfrom");
}

// A tagged interface of the VDSL line: made with vconfig when missing.
void vdsl_vlan(const std::string& base, const std::string& name, const char* vid) {
  // An interface that already exists is left exactly as it is, so a repeated start neither adds it
  // twice nor touches its state.
  if (ifexists(name)) return;
  // The naming scheme must be set before the add: DEV_PLUS_VID pads the id to four digits, so eth0
  // with id 7 becomes "eth0.0007", the name the ifconfig below expects.
  eval_va("vconfig", "set_name_type", "DEV_PLUS_VID");
  eval_va("vconfig", "add", base, vid);
  ifconfig(name.c_str(), IFUP, nullptr, nullptr);
}

// The interface PPPoE runs on: the VLAN 7 of a VDSL line (with the IPTV
// client on VLAN 8 when the line carries it), else the WAN port itself.
std::string pppoe_nic(const std::string& ifname) {
  // Tagged interfaces left from an earlier VDSL setting are removed before the plain port is used.
  if (!nvram_matchi("wan_vdsl", 1)) {
    remove_vdsl_vlans(ifname);
    return ifname;
  }
  // A port named like "vlan2" is itself a VLAN on eth0, so the tags go on eth0: "eth0.0007" and
  // "eth0.0008".
  const std::string base = starts_with(ifname, "vlan") ? "eth0" : ifname;
  const std::string tv = base + ".0008", nic = base + ".0007";
  // Both names have the same length, so checking one covers the other. The "" returned here makes
  // start_pppoe give up before it writes any options.
  if (!valid_ifname(tv)) {
    nrv_loginfo("wan", "%s: no room for a VDSL VLAN name", base.c_str());
    return "";
  }
  if (nvram_matchi("dtag_vlan8", 1) && nvram_matchi("dtag_bng", 0)) {
    vdsl_vlan(base, tv, "8");
    // The TV client gets its own pid file and hook link, which keeps it apart from a DHCP client
    // on the uplink.
    nvram_set("tvnicfrom", tv);
    make_hook_link("/tmp/dhcpc_tv");
    start_dhcpc(tv.c_str(), "/var/run/udhcpc_tv.pid", "/tmp/dhcpc_tv");
  }
  vdsl_vlan(base, nic, "7");
  return nic;
}

// Called before pppd starts, so that whatever is found in these files afterwards belongs to the
// new session.
void remove_ppp_logs() {
  for (const char* f : {"/tmp/ppp/log", "/tmp/ppp/connect-log", "/tmp/ppp/set-pppoepid"}) remove_file(f);
}

// The interface comes up even without a valid address, and a mask is passed only together with an
// address. There is no lease or session to wait for, so wan_done follows at once; the gratuitous
// ARP comes last because it needs the address in place.
void start_static(const WanStart& w) {
  std::string ip = address_setting("wan_ipaddr"), mask = address_setting("wan_netmask");
  ifconfig(w.wanface.c_str(), IFUP, ip.empty() ? nullptr : ip.c_str(), ip.empty() || mask.empty() ? nullptr : mask.c_str());
  wan_done(w.wanface.c_str());
  log_eval_va("gratarp", w.wanface);
}

void start_pppoe(const WanStart& w) {
  make_ppp_dir();
  std::string nic = pppoe_nic(w.ifname);
  // An empty name short-circuits the write. Both failures return before any running client or
  // daemon is stopped.
  if (nic.empty() || write_pppoe_options(nic, false) < 0) {
    nrv_loginfo("wan", "/tmp/ppp/options.pppoe not written, PPPoE not started");
    return;
  }
  remove_ppp_logs();
  stop_dhcpc();
  stop_pptp();
  stop_daemon("pppd", "PPP daemon");
  start_pppmodules();
  log_eval_va("pppd", "file", rooted("/tmp/ppp/options.pppoe"));
  wan_ppp_started(w.status, "start_pppoe");
}

// With DHCP on the carrier this only starts the client and returns; start_pppoe_dual is called
// here for a static carrier alone.
void start_pppoe_dual_carrier(const WanStart& w) {
  tv_nic_from_setting();
  if (nvram_matchi("pptp_use_dhcp", 1)) {
    nvram_set("wan_get_dns", "");
    start_dhcpc(w.ifname.c_str());
    return;
  }
  std::string carrier = carrier_of("wan_iface");
  std::string ip = address_setting("wan_ipaddr_static"), mask = address_setting("wan_netmask_static");
  std::string gw = address_setting("pptp_wan_gateway_static");
  if (!carrier.empty()) ifconfig(carrier.c_str(), IFUP, ip.empty() ? nullptr : ip.c_str(), mask.empty() ? nullptr : mask.c_str());
  dns_to_resolv();
  if (!gw.empty()) {
    dns_host_routes(true, carrier, gw);
    // Drops the default route through the carrier's gateway. The DNS servers stay reachable
    // through the host routes just added.
    route_del(nullptr, 0, "0.0.0.0", gw.c_str(), "0.0.0.0");
  }
  start_firewall();
  start_pppoe_dual(w.status);
}

// Modules, options and secrets are set up only on WAN_BOOT; a redial relies on what the boot start
// left behind. The carrier is then configured by DHCP or statically before pppd is launched.
void start_pptp(const WanStart& w) {
  tv_nic_from_setting();
  stop_dhcpc();
  stop_pppoe();
  stop_vpn_modules();
  const PppCredentials c = ppp_credentials();
  if (w.status == WAN_BOOT) {
    start_pppmodules();
    insmod("gre pptp");
    make_ppp_dir();
    write_pptp_options(nvram_safe_get("pptp_server_name"), c.user.c_str());
    if (write_ppp_secrets(c) < 0) return;  // no PPP daemon without its secrets
    writeprocsysnet("ipv4/ip_forward", "1");
  }
  nvram_set("pptp_ifname", w.ifname);
  if (nvram_matchi("pptp_use_dhcp", 1)) {
    nvram_set("wan_get_dns", "");
    // Must be cleared before the client starts, or the 1 left by an earlier lease would end the
    // wait at once.
    nvram_unset("dhcpc_done");
    // The lease's bound event sets "dhcpc_done"; a client that did not
    // start has nothing to wait for.
    if (start_dhcpc(w.ifname.c_str()) == 0)
      for (int i = 0; i < 60 && !nvram_matchi("dhcpc_done", 1); ++i) nrv_sleep(1);
    // Reached after the bound event, after 60 rounds without one, or when the client failed to
    // start; the tunnel is attempted in each case.
    stop_dhcpc();
    // Rewrites the options with the server from "pptp_server_ip", on redial too; the boot step
    // above wrote them with "pptp_server_name".
    write_pptp_options(nvram_safe_get("pptp_server_ip"), c.user.c_str());
  } else {
    static_carrier(w.ifname, "pptp_wan_gateway", "pptp_server_name", "pptp_server_ip");
  }
  log_eval_va("pppd", "file", rooted("/tmp/ppp/options.pptp"));
  if (nvram_matchi("ppp_demand", 1)) {
    // A pending start request forces the dial, and the key is then removed so that one request
    // dials once. Without a request, "listen" runs on the LAN interface, provided its name is
    // valid.
    if (nvram_match("action_service", "start_pptp") || nvram_match("action_service", "start_l2tp")) {
      start_force_to_dial();
      nvram_unset("action_service");
    } else if (std::string lan = ifname_setting("lan_ifname"); !lan.empty()) {
      log_eval_va("listen", lan);
    }
  }
  // wland stays stopped while the firewall is rebuilt and returns only after it.
  stop_wland();
  stop_firewall();
  start_firewall();
  start_wland();
}

void start_l2tp_carrier(const WanStart& w) {
  tv_nic_from_setting();
  if (nvram_matchi("l2tp_use_dhcp", 1)) {
    nvram_set("wan_get_dns", "");
    start_dhcpc(w.ifname.c_str());
    return;
  }
  start_l2tp(w.status);
}

}  // namespace

// Adding and deleting each fetch the DNS list anew, so a delete matches the earlier add only if
// the list has not changed in between.
void dns_host_routes(bool add, const std::string& carrier, const std::string& gw) {
  for (const std::string& dns : get_dns_list(0)) {
    if (add)
      route_add(carrier.c_str(), 0, dns.c_str(), gw.c_str(), kHostMask);
    else
      route_del(carrier.c_str(), 0, dns.c_str(), gw.c_str(), kHostMask);
  }
}

// Works in three stages: address and resolver, lookup through temporary routes, then one lasting
// host route to the server. Without a gateway the lookup still runs, but no route is touched.
void static_carrier(const std::string& carrier, const char* gw_key, const char* name_key, const char* ip_key) {
  std::string ip = address_setting("wan_ipaddr"), mask = address_setting("wan_netmask");
  std::string gw = address_setting(gw_key);
  if (!carrier.empty())
    ifconfig(carrier.c_str(), IFUP, ip.empty() ? nullptr : ip.c_str(), ip.empty() || mask.empty() ? nullptr : mask.c_str());
  // The resolver file has to be in place before getIPFromName below.
  dns_to_resolv();
  if (!gw.empty()) {
    dns_host_routes(true, carrier, gw);
    // A temporary default route, needed only for the lookup and deleted right after it, so that it
    // does not compete with the tunnel's.
    route_add(carrier.c_str(), 0, "0.0.0.0", gw.c_str(), "0.0.0.0");
  }
  std::string server = getIPFromName(nvram_safe_get(name_key));
  if (!gw.empty()) {
    route_del(carrier.c_str(), 0, "0.0.0.0", gw.c_str(), "0.0.0.0");
    dns_host_routes(false, carrier, gw);
  }
  nvram_set(ip_key, server);
  if (!gw.empty() && gw != "0.0.0.0") route_add(carrier.c_str(), 0, server.c_str(), gw.c_str(), kHostMask);
}

std::string carrier_of(const char* key) {
  if (auto sta = getSTA()) return *sta;
  return ifname_setting(key);
}

// An unset key gives "" silently; only a non-empty bad value is logged.
std::string ifname_setting(const char* key) {
  const char* v = nvram_safe_get(key);
  if (valid_ifname(v)) return v;
  if (*v) refused(key);
  return "";
}

// The address is returned as ipv4_text writes it, not as it was stored.
std::string address_setting(const char* key) {
  if (auto a = parse_ipv4(nvram_safe_get(key))) return ipv4_text(*a);
  if (!nvram_empty(key)) refused(key);
  return "";
}

void remove_vdsl_vlans(const std::string& ifname) {
  const bool on_eth0 = starts_with(ifname, "vlan") || ifname == "eth0";
  const std::string base = on_eth0 ? "eth0" : ifname;
  // The removal order depends on the base: "vlan2" gives eth0.0007 then eth0.0008, while "eth1"
  // gives eth1.0008 then eth1.0007.
  const char* order[2] = {on_eth0 ? ".0007" : ".0008", on_eth0 ? ".0008" : ".0007"};
  for (const char* suffix : order) {
    std::string name = base + suffix;
    if (valid_ifname(name) && ifexists(name)) eval_va("vconfig", "rem", name);
  }
}

// DHCP and static run on w.wanface, the PPP kinds on w.ifname. An unknown name ends up in
// start_static; "disabled" does not get here from start_wan, which returns earlier.
void start_protocol(const WanStart& w) {
  const std::string& p = w.proto;
  if (p == "3g")
    start_3g_link(w.status);
  else if (p == "pppoe")
    start_pppoe(w);
  else if (p == "pppoe_dual")
    start_pppoe_dual_carrier(w);
  else if (p == "dhcp" || p == "dhcp_auth" || p == "heartbeat")
    start_dhcpc(w.wanface.c_str());
  else if (p == "pptp")
    start_pptp(w);
  else if (p == "l2tp")
    start_l2tp_carrier(w);
  else
    start_static(w);
}

}  // namespace nrv::wan
