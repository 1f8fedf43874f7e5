/*
 * Turns the settings and a snapshot of the system into the text of the dnsmasq configuration.
 * current_env() takes the snapshot, read_common() parses the values that several sections share,
 * and build_dnsmasq_conf() passes both to the section writers, which append to one string in a
 * fixed order. Bad values are logged by key and dropped, so the rest of the file is still built.
 */
#include "netservices/dnsmasq_conf.h"

#include <arpa/inet.h>

#include "netservices/dnsmasq_sections.h"
#include "platform/net/ifaddr.h"
#include "platform/net/net.h"
#include "platform/sys/log.h"
#include "router/dns.h"
#include "router/wan.h"
#include "router/wireless.h"
#include "store/nvram.h"
#include "text/lists.h"
#include "text/text.h"
#include "text/validate.h"

namespace nrv::dns {

// The precision arguments are needed because a string_view need not end in a null character.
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

namespace {

// The forwarder counts as off unless switched on ("1").
bool dnsmasq_on_lan() { return !nvram_matchi("dhcpfwd_enable", 1) || nvram_matchi("dns_crypt", 1); }

// Unlike dnsmasq_on_lan(), "dns_crypt" plays no part: with forwarding and DNSCrypt both on,
// dnsmasq answers DNS on the LAN but serves no DHCP there.
bool lan_dhcp_served(const DnsmasqEnv& env) {
  return !env.client_bridge && nvram_match("lan_proto", "dhcp") && !nvram_matchi("dhcpfwd_enable", 1);
}

std::vector<Scope> extra_scopes(long long count) {
  std::vector<Scope> out;
  const char* list = nvram_safe_get("mdhcpd");
  int index = 0;
  for (auto word : words(list)) {
    // Counts words read, not scopes kept: with a count of 2 and a first entry that is "Off", at
    // most one scope results.
    if (index++ >= count) break;
    Scope s;
    s.ifname = std::string(entry_field(word, 0, "><:"));
    s.state = std::string(entry_field(word, 1, "><:"));
    s.start = std::string(entry_field(word, 2, "><:"));
    s.count = std::string(entry_field(word, 3, "><:"));
    s.lease = std::string(entry_field(word, 4, "><:"));
    if (s.state == "Off") continue;
    if (!valid_ifname_item(s.ifname)) {
      // The index has already moved on, so the first entry is logged as scope 0.
      log_bad("mdhcpd", format("scope %d: bad interface name", index - 1));
      continue;
    }
    std::string_view ip = nvram_nget("%s_ipaddr", s.ifname.c_str());
    std::string_view nm = nvram_nget("%s_netmask", s.ifname.c_str());
    // An interface without an address or netmask is passed over silently; only malformed ones are
    // logged.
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

}  // namespace

Common read_common(const DnsmasqEnv& env) {
  Common c;
  c.on_lan = dnsmasq_on_lan();
  c.lan_served = lan_dhcp_served(env);
  c.lan_if = checked("lan_ifname", valid_ifname_item);
  c.lan_ip = checked("lan_ipaddr", [](std::string_view v) { return parse_ipv4(v).has_value(); });
  if (!c.lan_ip.empty()) c.lan_ip = canonical_ip(c.lan_ip);
  // Without a valid count "mdhcpd" is not read at all. scope_count keeps the configured number,
  // which can exceed the number of scopes accepted.
  if (nvram_exists("mdhcpd_count")) {
    if (auto n = parse_number(nvram_safe_get("mdhcpd_count"), 0, 1000)) {
      c.scope_count = *n;
      c.scopes = extra_scopes(*n);
    } else {
      log_bad("mdhcpd_count", "ignoring bad value");
    }
  }
  return c;
}

DnsmasqConf build_dnsmasq_conf(const DnsmasqEnv& env) {
  DnsmasqConf conf;
  std::string& out = conf.text;
  const Common common = read_common(env);
  write_listen(out, env, common);
  out += "resolv-file=/tmp/resolv.dnsmasq\n";
  write_upstream(out, common);
  write_ipv6_ra(out);
  write_domain(out);
  write_dhcp(out, env, common, conf.leases);
  write_dns_tail(out, common);
  return conf;
}

DnsmasqEnv current_env() {
  DnsmasqEnv env;
  const std::string names = getIfLists();
  for (auto w : words(names)) env.interfaces.emplace_back(w);
  env.wan_face = safe_get_wan_face();
  env.client_bridge = getWET().has_value();
  env.dns_servers = get_dns_list(1);
  // Looked up when a writer asks, not when the snapshot is taken.
  env.ipv6_of = [](const std::string& ifname) { return getifaddr_any(ifname); };
  return env;
}

}  // namespace nrv::dns
