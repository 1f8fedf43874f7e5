// Dual link: two wireless uplinks, each with its own routing table (100 for
// wlan0, 200 for wlan1); the LAN's traffic is marked and sent through the
// table of the other side ("master" uses 200, "slave" 100). The mark rule
// is also part of the firewall's mangle table, so a rebuild keeps it.
#include <arpa/inet.h>

#include "platform/net/route_ext.h"
#include "platform/net/rules.h"
#include "platform/sys/exec.h"
#include "platform/sys/log.h"
#include "store/nvram.h"
#include "text/validate.h"
#include "wireless/wireless.h"

namespace {

nrv::PolicyRule mark_rule(uint32_t table) {
  nrv::PolicyRule r;
  r.fwmark = 1;
  r.table = table;
  return r;
}

// The network of a radio's own address and the default route through its
// parent, in `table`.
void uplink_table(const char* radio, uint32_t table) {
  std::string p = std::string(radio) + "_";
  auto ip = nrv::parse_ipv4(nvram_safe_get(p + "ipaddr"));
  auto prefix = nrv::parse_netmask(nvram_safe_get(p + "netmask"));
  if (ip && prefix) {
    nrv::RouteSpec net;
    uint32_t mask = *prefix ? htonl(~0u << (32 - *prefix)) : 0;
    net.dst.s_addr = ip->s_addr & mask;
    net.prefix = *prefix;
    net.dev = radio;
    net.table = table;
    net.src = *ip;
    nrv::route_spec_add(net);
  } else {
    nrv_loginfo("duallink", "%sipaddr or %snetmask does not check out: no network route in table %u", p.c_str(),
                p.c_str(), table);
  }
  auto parent = nrv::parse_ipv4(nvram_safe_get(p + "duallink_parent"));
  if (!parent) {
    nrv_loginfo("duallink", "%sduallink_parent is not an IPv4 address: no default route in table %u", p.c_str(), table);
    return;
  }
  nrv::RouteSpec def;
  def.gateway = *parent;
  def.table = table;
  nrv::route_spec_add(def);
}

}  // namespace

int start_duallink() {
  std::string_view role = nvram_safe_get("duallink");
  if (role != "master" && role != "slave") return 0;
  uint32_t table = role == "master" ? 200 : 100;
  nrv::route_flush_table(100);
  nrv::route_flush_table(200);
  // Both rules go, so a change of role leaves no rule of the other.
  nrv::rule_del(mark_rule(100));
  nrv::rule_del(mark_rule(200));
  // The firewall's own PREROUTING rules stay: only this one is replaced.
  eval_va_silence("iptables", "-t", "mangle", "-D", "PREROUTING", "-i", "br0", "-j", "MARK", "--set-mark", "1");
  uplink_table("wlan0", 100);
  uplink_table("wlan1", 200);
  eval_va("iptables", "-t", "mangle", "-A", "PREROUTING", "-i", "br0", "-j", "MARK", "--set-mark", "1");
  return nrv::rule_add(mark_rule(table)) == 0 ? 0 : -1;
}
