// The PPP daemon's hooks "/tmp/ppp/ip-up" and "/tmp/ppp/ip-down". Their
// environment comes from the link's peer: every value is parsed by its type
// before it is stored.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "daemons/stops.h"
#include "netservices/ddns.h"
#include "platform/net/ifaddr.h"
#include "platform/net/net.h"
#include "platform/net/route_ext.h"
#include "platform/sys/board.h"
#include "platform/sys/clock.h"
#include "platform/sys/exec.h"
#include "platform/sys/files.h"
#include "platform/sys/log.h"
#include "platform/sys/root.h"
#include "router/daemon_control.h"
#include "router/dns.h"
#include "router/uplink_values.h"
#include "router/user_scripts.h"
#include "router/wan.h"
#include "store/nvram.h"
#include "text/validate.h"
#include "wan/links.h"
#include "wan/protocols.h"
#include "wan/wan.h"

using nrv::wan::address_setting;
using nrv::wan::ifname_setting;

namespace {

// The time before which the clock has not been set.
constexpr long long kClockUnset = 1087818159;

// An environment value with every blank removed, at most 127 characters;
// none when unset.
std::optional<std::string> getenv_nospace(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  std::string out;
  for (const char* p = v; *p && out.size() < 127; ++p)
    if (*p != ' ' && *p != '\t') out.push_back(*p);
  return out;
}

void refused(const char* name) { nrv_loginfo("wan", "%s refused: not a valid value", name); }

// An address from the environment; "" (logged) when set but not one.
std::string env_address(const char* name) {
  auto v = getenv_nospace(name);
  if (!v || v->empty()) return "";
  std::string a = nrv::uplink_address(*v);
  if (a.empty()) refused(name);
  return a;
}

// A text the peer names itself by ("AC_NAME", "SRV_NAME"), shown as it is.
void store_text(const char* name, const char* key) {
  auto v = getenv_nospace(name);
  if (!v) return;
  if (nrv::safe_text(*v))
    nvram_set(key, *v);
  else
    refused(name);
}

void record_local_address(const std::string& proto, const std::string& ifname, const std::string& local) {
  // The PPP daemon has set the address with its peer already; setting it
  // again would drop the peer and the route to it.
  if (get_ipv4_of(ifname) == local)
    ifconfig(ifname.c_str(), IFUP, nullptr, nullptr);
  else
    ifconfig(ifname.c_str(), IFUP, local.c_str(), "255.255.255.255");
  if (proto == "pppoe" || proto == "pppoe_dual" || proto == "3g") {
    nvram_set("wan_ipaddr_buf", nvram_safe_get("wan_ipaddr"));
    nvram_set("wan_ipaddr", local);
    nvram_set("wan_netmask", "255.255.255.255");
    if (proto == "3g") nvram_unset("3gnetmodetoggle");
  } else if (proto == "pptp" || proto == "l2tp") {
    nvram_set("wan_ipaddr_buf", nvram_safe_get("wan_ipaddr"));
    nvram_set(proto == "pptp" ? "pptp_get_ip" : "l2tp_get_ip", local);
  }
}

long long counter(const char* value) {
  auto n = nrv::parse_number(value ? value : "", 0, LLONG_MAX);
  return n ? *n : 0;
}

// The PPP traffic counters: the link's bytes added to the stored totals.
void add_traffic() {
  for (auto [key, env] : {std::pair{"ppp_byte_in", "BYTES_RCVD"}, std::pair{"ppp_byte_out", "BYTES_SENT"}}) {
    const char* bytes = std::getenv(env);
    if (bytes && !nrv::parse_number(bytes, 0, LLONG_MAX)) refused(env);
    long long total = counter(nvram_safe_get(key)), add = counter(bytes);
    nvram_set(key, std::to_string(total > LLONG_MAX - add ? LLONG_MAX : total + add));
  }
  long long now = nrv_now();
  nvram_set("ppp_byte_stamp", std::to_string(now > kClockUnset ? now : 0));
  nvram_async_commit();
}

}  // namespace

int make_hook_link(const char* link) { return nrv::make_symlink(nrv::rooted("/sbin/rc"), link); }

bool hook_may_act(const char* hook) {
  if (wait_for_action()) return true;
  nrv_loginfo("wan", "%s: a change is still being applied, event not handled", hook);
  return false;
}

int ipup_main(int argc, char** argv) {
  const char* env_ifname = std::getenv("IFNAME");
  const std::string ifname = env_ifname ? env_ifname : "";
  if (argc > 2 && std::strcmp(argv[1], "wwan0") == 0 && std::strcmp(argv[2], "fastpath") == 0) {
    wan_done("wwan0");
    return 0;
  }
  stop_daemon("listen", "activity listener");
  const char* link = argc > 1 ? argv[1] : "";
  if (!nrv::valid_ifname(ifname) || !nrv::valid_ifname(link)) {
    nrv_loginfo("wan", "ip-up: interface refused: not an interface name");
    return -1;
  }
  nvram_set("wan_iface", ifname);
  if (!hook_may_act("ip-up")) return -1;
  if (nrv::append_file("/tmp/ppp/link", link) < 0) {
    int err = errno;
    std::fprintf(stderr, "/tmp/ppp/link: %s\n", std::strerror(err));
    nrv_loginfo("wan", "/tmp/ppp/link: %s", std::strerror(err));
    return err;
  }
  const std::string proto = nvram_safe_get("wan_proto");
  nvram_set("pppd_pppifname", ifname);
  if (proto == "pppoe" || proto == "pppoe_dual") nvram_set("pppoe_ifname", ifname);

  if (std::string local = env_address("IPLOCAL"); !local.empty()) record_local_address(proto, ifname, local);
  if (std::string remote = env_address("IPREMOTE"); !remote.empty()) {
    nvram_set("wan_gateway", remote);
    if (proto == "pptp") {
      route_del(nullptr, 0, "0.0.0.0", nullptr, "0.0.0.0");
      route_add(ifname.c_str(), 0, "0.0.0.0", remote.c_str(), "0.0.0.0");
    }
  }
  std::string dns = env_address("DNS1");
  if (std::string dns2 = env_address("DNS2"); !dns2.empty()) dns += (dns.empty() ? "" : " ") + dns2;
  nvram_set("wan_get_dns", dns);
  store_text("AC_NAME", "ppp_get_ac");
  store_text("SRV_NAME", "ppp_get_srv");
  if (auto mtu = getenv_nospace("MTU")) {
    if (nrv::parse_number(*mtu, 1, 65535))
      nvram_set("wan_run_mtu", *mtu);
    else
      refused("MTU");
  }
  wan_done(ifname.c_str());
  return 0;
}

int ipdown_main(int, char**) {
  if (!hook_may_act("ip-down")) return -1;
  run_custom_scripts(".ipdown");
  led_control(4, LED_OFF);
  run_custom_scripts(".ipdown");
  stop_ddns();
  stop_ntpc();
  nrv::remove_file("/tmp/ppp/link");

  const std::string proto = nvram_safe_get("wan_proto");
  const std::string wan_ifname = ifname_setting("wan_ifname");
  const std::string gw_buf = address_setting("wan_gateway_buf");
  if (proto == "l2tp") {
    nvram_set("wan_get_dns", "");
    dns_to_resolv();
    std::string server = address_setting("l2tp_server_ip");
    if (!server.empty() && !wan_ifname.empty())
      route_del(wan_ifname.c_str(), 0, server.c_str(), gw_buf.empty() ? nullptr : gw_buf.c_str(), "255.255.255.255");
    nvram_set("wan_gateway", gw_buf);
    // The link's default route is still there while this hook runs: the
    // carrier's replaces it (an add would find it and fail).
    if (auto gw = nrv::parse_ipv4(gw_buf); gw && !wan_ifname.empty()) {
      nrv::RouteSpec r;
      r.gateway = *gw;
      r.dev = wan_ifname;
      nrv::route_spec_replace(r);
    }
  } else if (proto == "pptp") {
    route_del(nullptr, 0, "0.0.0.0", nullptr, "0.0.0.0");
    nvram_set("wan_gateway", gw_buf);
    if (!gw_buf.empty()) route_add(nullptr, 0, "0.0.0.0", gw_buf.c_str(), "0.0.0.0");
    // Once: the rule is taken out first, so repeated link drops do not pile
    // up copies.
    if (std::string tunnel = ifname_setting("pptp_ifname"); !tunnel.empty()) {
      eval_va_silence("iptables", "-t", "nat", "-D", "POSTROUTING", "-o", tunnel, "-j", "MASQUERADE");
      eval_va("iptables", "-t", "nat", "-A", "POSTROUTING", "-o", tunnel, "-j", "MASQUERADE");
    }
  }
  nvram_set("pppoe_ifname", "");
  nvram_set("pppd_pppifname", "");
  if (nvram_matchi("ppp_traffic", 1)) add_traffic();
  if (nvram_matchi("ppp_demand", 1) &&
      (proto == "pptp" || proto == "l2tp" || proto == "pppoe_dual" || proto == "pppoe")) {
    stop_daemon("listen", "activity listener");
    if (std::string lan = ifname_setting("lan_ifname"); !lan.empty()) log_eval_va("listen", lan);
  }
  return 1;
}
