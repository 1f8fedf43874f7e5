// The DHCP client's hooks "/tmp/dhcpc" (row dhcpc) and "/tmp/dhcpc_tv"
// (row dhcpc_tv): the event word in argv[1], the lease in the environment.
// The lease comes from the network: every value is parsed by its type before
// it is stored, written or used.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "firewall/firewall.h"
#include "lan/routes.h"
#include "platform/net/net.h"
#include "platform/net/resolve.h"
#include "platform/net/route_ext.h"
#include "platform/sys/airbag.h"
#include "platform/sys/clock.h"
#include "platform/sys/files.h"
#include "platform/sys/log.h"
#include "daemons/daemons.h"
#include "daemons/stops.h"
#include "router/daemon_control.h"
#include "router/dns.h"
#include "router/host_names.h"
#include "router/uplink_values.h"
#include "store/nvram.h"
#include "text/text.h"
#include "text/validate.h"
#include "wan/links.h"
#include "wan/protocols.h"
#include "wan/wan.h"

using nrv::wan::address_setting;

namespace {

constexpr int kNoEvent = 22;
constexpr const char* kHostMask = "255.255.255.255";
constexpr const char* kLeaseRoutes = "/tmp/udhcpstaticroutes";
constexpr const char* kTvRoutes = "/tmp/tvrouting";

void refused(const char* name) { nrv_loginfo("dhcpc", "%s refused: not a valid value", name); }

// An environment value with its trailing line break removed; none when unset.
std::optional<std::string> lease_env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  std::string s = v;
  nrv::chomp(s);
  return s;
}

// The lease as the client hands it over; a value that is set but does not
// parse is logged and counts as absent.
struct Lease {
  std::string iface;
  std::optional<std::string> ip, subnet, router, dns, domain;
  std::optional<long long> seconds;
};

std::optional<std::string> parsed(const char* name, std::string (*parse)(std::string_view)) {
  auto v = lease_env(name);
  if (!v) return std::nullopt;
  std::string p = parse(*v);
  if (p.empty()) {
    refused(name);
    return std::nullopt;
  }
  return p;
}

std::string netmask_text(std::string_view v) {
  auto prefix = nrv::parse_netmask(v);
  return prefix ? nrv::ipv4_text(nrv::prefix_to_mask(*prefix)) : "";
}

Lease read_lease() {
  Lease l;
  if (auto i = lease_env("interface"); i && nrv::valid_ifname(*i)) l.iface = *i;
  l.ip = parsed("ip", nrv::uplink_address);
  l.subnet = parsed("subnet", netmask_text);
  l.router = parsed("router", nrv::uplink_gateway);
  if (auto d = lease_env("dns")) {
    int dropped = 0;
    l.dns = nrv::uplink_addresses(*d, &dropped);
    if (dropped) refused("dns");
  }
  // A domain that is not a valid name is stored as none, never as text.
  if (auto d = lease_env("domain")) {
    l.domain = nrv::uplink_domain(*d);
    if (l.domain->empty() && !d->empty()) refused("domain");
  }
  if (auto s = lease_env("lease")) {
    l.seconds = nrv::parse_number(*s, 0, 0xffffffffLL);
    if (!l.seconds) refused("lease");
  }
  return l;
}

// A lease taken for the carrier of a tunnel or of the dual-access session.
bool carrier_lease(const std::string& proto) {
  return (proto == "pptp" && nvram_matchi("pptp_use_dhcp", 1)) || (proto == "l2tp" && nvram_matchi("l2tp_use_dhcp", 1)) ||
         (proto == "pppoe_dual" && nvram_matchi("pptp_use_dhcp", 1));
}

// The lease's classless static routes ("staticroutes", else the older
// "msstaticroutes": pairs "destination/prefix router") as route lines on
// `iface` in `path`, the file the route reader takes them from; removed when
// the lease has none.
void keep_lease_routes(const std::string& iface, const char* path) {
  std::string text;
  for (const char* name : {"staticroutes", "msstaticroutes"}) {
    auto v = lease_env(name);
    if (!v || v->empty()) continue;
    // Only the pair form: its first word is a destination with a prefix.
    auto words = nrv::split_words(*v);
    std::vector<int> bad;
    auto routes = !words.empty() && words[0].find('/') != std::string_view::npos
                      ? nrv::lan::parse_dhcp_routes(*v, bad)
                      : std::vector<nrv::RouteSpec>{};
    if (routes.empty() || !bad.empty()) {
      refused(name);
      continue;
    }
    for (nrv::RouteSpec& r : routes) {
      r.dev = iface;
      text += "ip route add " + nrv::route_spec_text(r) + "\n";
    }
    break;
  }
  if (text.empty()) {
    nrv::remove_file(path);
  } else if (nrv::write_file(path, text) < 0) {
    nrv_loginfo("dhcpc", "%s: cannot write", path);
  }
}

// "wan_gateway_buf": the carrier's gateway for when the tunnel goes down.
void keep_gateway() {
  if (nvram_get("wan_gateway"))
    nvram_set("wan_gateway_buf", nvram_safe_get("wan_gateway"));
  else
    nvram_unset("wan_gateway_buf");
}

// The tunnel server's address, unless its name does not resolve (the
// stored address then stays).
void resolve_server(const char* name_key, const char* ip_key) {
  const char* name = nvram_safe_get(name_key);
  if (!nrv::valid_hostname(name) && !nrv::parse_ipv4(name)) {
    if (*name) refused(name_key);
    return;
  }
  std::string ip = getIPFromName(name);
  if (ip != "0.0.0.0") nvram_set(ip_key, ip);
}

void pptp_carrier(const std::string& iface) {
  dns_to_resolv();
  const std::string gw = address_setting("wan_gateway");
  if (!gw.empty()) {
    nrv::wan::dns_host_routes(true, iface, gw);
    route_add(iface.c_str(), 0, "0.0.0.0", gw.c_str(), "0.0.0.0");
  }
  keep_gateway();
  resolve_server("pptp_server_name", "pptp_server_ip");
  const std::string server = address_setting("pptp_server_ip");
  if (server.empty()) return;
  const std::string mask = address_setting("wan_netmask");
  if (!gw.empty() && gw != "0.0.0.0" && !mask.empty() && mask != "0.0.0.0") {
    route_add(iface.c_str(), 0, server.c_str(), gw.c_str(), mask.c_str());
  } else {
    const std::string buf = address_setting("wan_gateway_buf");
    route_add(iface.c_str(), 0, server.c_str(), buf.empty() ? nullptr : buf.c_str(), kHostMask);
  }
}

void l2tp_carrier(const std::string& iface) {
  dns_to_resolv();
  const std::string gw = address_setting("wan_gateway");
  if (!gw.empty()) nrv::wan::dns_host_routes(true, iface, gw);
  keep_gateway();
  resolve_server("l2tp_server_name", "l2tp_server_ip");
  if (!gw.empty()) route_del(iface.c_str(), 0, gw.c_str(), nullptr, kHostMask);
  const std::string server = address_setting("l2tp_server_ip");
  const std::string buf = address_setting("wan_gateway_buf");
  if (!server.empty()) route_add(iface.c_str(), 0, server.c_str(), buf.empty() ? nullptr : buf.c_str(), kHostMask);
  start_firewall();
  start_l2tp_boot();
}

void dual_carrier() {
  dns_to_resolv();
  start_firewall();
  start_pppoe_dual(WAN_BOOT);
}

void heartbeat_lease(const std::string& iface) {
  nrv::delete_default_routes(iface);
  if (std::string gw = address_setting("wan_gateway"); !gw.empty() && gw != "0.0.0.0")
    route_add(iface.c_str(), 0, "0.0.0.0", gw.c_str(), "0.0.0.0");
  dns_to_resolv();
  start_firewall();
  stop_wland();
  start_wland();
  start_heartbeat_boot();
}

// Stores `value` in `key`: true when that changed it.
bool store(const char* key, const std::string& value) {
  if (value == nvram_safe_get(key)) return false;
  nvram_set(key, value);
  return true;
}

// bound and renew.
int lease_event() {
  nvram_unset("dhcpc_done");
  const Lease l = read_lease();
  if (l.iface.empty()) {
    refused("interface");
    return -1;
  }
  const std::string proto = nvram_safe_get("wan_proto");
  if (proto == "iphone") stop_daemon("ipheth-loop", "IPhone Pairing Daemon");
  keep_lease_routes(l.iface, kLeaseRoutes);

  const bool carrier = carrier_lease(proto);
  bool changed = false;
  std::string carrier_ip, carrier_mask;
  if (l.ip) {
    if (carrier)
      carrier_ip = *l.ip;
    else
      changed = *l.ip != nvram_safe_get("wan_ipaddr");
    nvram_set("wan_ipaddr", *l.ip);
  }
  if (l.subnet) {
    if (carrier)
      carrier_mask = *l.subnet;
    else
      changed = store("wan_netmask", *l.subnet) || changed;
  }
  if (l.router) changed = store("wan_gateway", *l.router) || changed;
  const bool dns_changed = l.dns && store("wan_get_dns", *l.dns);
  if (l.domain) changed = store("wan_get_domain", *l.domain) || changed;
  if (l.seconds) {
    nvram_set("wan_lease", std::to_string(*l.seconds));
    write_lease_expiry(*l.seconds);
  }
  if (!changed) {
    nrv_debug(4, "dhcpc: lease on %s unchanged", l.iface.c_str());
    // The interface is configured already: the lease's routes go in now,
    // and new DNS servers reach the resolver files.
    add_dhcp_routes(kLeaseRoutes);
    if (dns_changed) wan_dns_changed();
    return 0;
  }

  stop_firewall();
  const std::string ip = carrier ? carrier_ip : address_setting("wan_ipaddr");
  const std::string mask = carrier ? carrier_mask : address_setting("wan_netmask");
  if (ip.empty()) {
    nrv_loginfo("dhcpc", "lease without an address for %s, interface left as it is", l.iface.c_str());
  } else {
    ifconfig(l.iface.c_str(), IFUP, ip.c_str(), mask.empty() ? nullptr : mask.c_str());
    add_dhcp_routes(kLeaseRoutes);
  }

  if (proto == "heartbeat")
    heartbeat_lease(l.iface);
  else if (carrier && proto == "pptp")
    pptp_carrier(l.iface);
  else if (carrier && proto == "l2tp")
    l2tp_carrier(l.iface);
  else if (carrier)
    dual_carrier();
  else
    wan_done(l.iface.c_str());
  nvram_set("dhcpc_done", "1");
  return 0;
}

// update: the keys follow the lease; interfaces, routes and services stay.
int update_event() {
  const Lease l = read_lease();
  bool changed = false;
  const std::pair<const char*, const std::optional<std::string>*> fields[] = {
      {"wan_ipaddr", &l.ip}, {"wan_netmask", &l.subnet}, {"wan_gateway", &l.router},
      {"wan_get_dns", &l.dns}, {"wan_get_domain", &l.domain}};
  for (const auto& [key, value] : fields)
    if (*value) changed = store(key, **value) || changed;
  if (l.seconds) {
    changed = store("wan_lease", std::to_string(*l.seconds)) || changed;
    write_lease_expiry(*l.seconds);
  }
  if (changed) set_host_domain_name();
  return 0;
}

int deconfig_event() {
  if (auto i = lease_env("interface"); i && nrv::valid_ifname(*i)) ifconfig(i->c_str(), IFUP, "0.0.0.0", nullptr);
  write_lease_expiry(0);
  for (const char* key : {"wan_ipaddr", "wan_netmask", "wan_gateway"}) nvram_set(key, "0.0.0.0");
  nvram_set("wan_get_dns", "");
  nvram_set("wan_lease", "0");
  for (const char* f : {"/tmp/get_lease_time", "/tmp/lease_time", kLeaseRoutes}) nrv::remove_file(f);
  return 0;
}

// The event a word names, by substring in this order; "" for none.
std::string_view event_of(int argc, char** argv) {
  if (argc < 2 || !argv[1]) return "";
  std::string_view word = argv[1];
  for (std::string_view e : {"deconfig", "bound", "renew", "update", "mbim"})
    if (word.find(e) != std::string_view::npos) return e;
  return "";
}

}  // namespace

void write_lease_expiry(long long seconds) {
  const long long at = static_cast<long long>(nrv_uptime()) + seconds;
  if (nrv::write_file("/tmp/udhcpc.expires", std::to_string(at)) < 0) {
    const char* why = std::strerror(errno);
    std::fprintf(stderr, "/tmp/udhcpc.expires: %s\n", why);
    nrv_loginfo("dhcpc", "/tmp/udhcpc.expires: %s", why);
  }
}

int dhcpc_main(int argc, char** argv) {
  const std::string_view event = event_of(argc, argv);
  if (event.empty()) return kNoEvent;
  if (!hook_may_act("dhcpc")) return -1;
  if (event == "deconfig") {
    airbag_setpostinfo("dhcpc deconfig");
    return deconfig_event();
  }
  if (event == "bound" || event == "renew") {
    airbag_setpostinfo(event == "bound" ? "dhcpc bound" : "dhcpc renew");
    return lease_event();
  }
  if (event == "update") {
    airbag_setpostinfo("dhcpc update");
    return update_event();
  }
  airbag_setpostinfo("dhcpc renew");
  stop_firewall();
  wan_done(nrv::wan::ifname_setting("wan_ifname").c_str());
  nvram_set("dhcpc_done", "1");
  return 0;
}

int dhcpc_tv_main(int argc, char** argv) {
  const std::string_view event = event_of(argc, argv);
  if (event.empty() || event == "mbim") return kNoEvent;
  if (!hook_may_act("dhcpc_tv")) return -1;
  if (event == "deconfig") return 0;
  const Lease l = read_lease();
  if (l.iface.empty() || !l.ip) {
    nrv_loginfo("dhcpc", "IPTV lease without a valid interface and address, not applied");
    return -1;
  }
  nvram_set("tvnicaddr", *l.ip);
  ifconfig(l.iface.c_str(), IFUP, l.ip->c_str(), l.subnet ? l.subnet->c_str() : nullptr);
  keep_lease_routes(l.iface, kTvRoutes);
  add_dhcp_routes(kTvRoutes);
  return 0;
}
