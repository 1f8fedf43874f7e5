#include "netservices/dnsmasq_conf.h"

#include <arpa/inet.h>

#include "netservices/dnsmasq_sections.h"
#include "platform/dns.h"
#include "platform/ifaddr.h"
#include "platform/lists.h"
#include "platform/log.h"
#include "platform/net.h"
#include "platform/nvram.h"
#include "platform/text.h"
#include "platform/validate.h"
#include "platform/wan.h"
#include "platform/wireless.h"

namespace nrv::dns {

void log_bad(std::string_view key, std::string_view why) {
  nrv_loginfo("dnsmasq", "%.*s: %.*s", static_cast<int>(key.size()), key.data(), static_cast<int>(why.size()),
              why.data());
}

std::string checked(const char* key, bool (*valid)(std::string_view)) {
  std::string_view v = nvram_safe_get(key);
  if (v.empty()) return {};
  if (!valid(v)) {
    log_bad(key, "ignoring bad value");
    return {};
  }
  return std::string(v);
}

// The forwarder counts as off unless switched on ("1").
bool dnsmasq_on_lan() { return !nvram_matchi("dhcpfwd_enable", 1) || nvram_matchi("dns_crypt", 1); }

bool lan_dhcp_served(const DnsmasqEnv& env) {
  return !env.client_bridge && nvram_match("lan_proto", "dhcp") && !nvram_matchi("dhcpfwd_enable", 1);
}

std::vector<Scope> extra_scopes(bool on_only) {
  std::vector<Scope> out;
  if (!nvram_exists("mdhcpd_count")) return out;
  auto count = parse_number(nvram_safe_get("mdhcpd_count"), 0, 1000);
  if (!count) {
    log_bad("mdhcpd_count", "ignoring bad value");
    return out;
  }
  const char* list = nvram_safe_get("mdhcpd");
  int index = 0;
  for (auto word : words(list)) {
    if (index++ >= *count) break;
    Scope s;
    s.ifname = std::string(entry_field(word, 0, "><:"));
    s.state = entry_field(word, 1, "><:");
    s.start = entry_field(word, 2, "><:");
    s.count = entry_field(word, 3, "><:");
    s.lease = entry_field(word, 4, "><:");
    if (on_only ? s.state != "On" : s.state == "Off") continue;
    if (!valid_ifname_item(s.ifname)) {
      log_bad("mdhcpd", format("scope %d: bad interface name", index - 1));
      continue;
    }
    std::string_view ip = nvram_nget("%s_ipaddr", s.ifname.c_str());
    std::string_view nm = nvram_nget("%s_netmask", s.ifname.c_str());
    if (ip.empty() || nm.empty()) continue;
    auto a = parse_ipv4(ip);
    auto m = parse_ipv4(nm);
    if (!a || !m || mask_to_prefix(*m) < 0) {
      log_bad("mdhcpd", "scope " + s.ifname + ": bad address or netmask");
      continue;
    }
    s.address = ipv4_text(*a);
    s.netmask = ipv4_text(*m);
    s.addr = ntohl(a->s_addr);
    s.mask = ntohl(m->s_addr);
    out.push_back(std::move(s));
  }
  return out;
}

DnsmasqConf build_dnsmasq_conf(const DnsmasqEnv& env) {
  DnsmasqConf conf;
  std::string& out = conf.text;
  write_listen(out, env);
  out += "resolv-file=/tmp/resolv.dnsmasq\n";
  write_upstream(out);
  write_ipv6_ra(out);
  write_domain(out);
  write_dhcp(out, env, conf.leases);
  write_dns_tail(out);
  return conf;
}

DnsmasqEnv current_env() {
  DnsmasqEnv env;
  const std::string names = getIfLists();
  for (auto w : words(names)) env.interfaces.emplace_back(w);
  env.wan_face = safe_get_wan_face();
  env.client_bridge = getWET().has_value();
  env.dns_servers = get_dns_list(1);
  env.ipv6_of = [](const std::string& ifname) { return getifaddr_any(ifname); };
  return env;
}

}  // namespace nrv::dns
