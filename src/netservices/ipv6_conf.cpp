#include "netservices/ipv6_conf.h"

#include <cctype>

#include "platform/net/ifaddr.h"
#include "platform/sys/log.h"
#include "platform/sys/root.h"
#include "router/dns.h"
#include "router/uplink_values.h"
#include "router/wan.h"
#include "store/nvram.h"
#include "text/bytes.h"
#include "text/lists.h"
#include "text/mac_step.h"
#include "text/text.h"

namespace nrv::ipv6 {
namespace {

void refused(const char* tag, std::string_view key) {
  nrv_loginfo(tag, "%.*s refused: not a valid value", static_cast<int>(key.size()), key.data());
}

// An interface name that is one plain word in the daemons' files (the kernel
// also takes ';', '{' or '"' in a name).
bool conf_ifname(std::string_view name) { return valid_ifname(name) && valid_word(name, "._-"); }

// "lan_ifname" when it is a valid interface name; "" (logged) otherwise.
std::string lan_ifname(const char* tag) {
  std::string lan = nvram_safe_get("lan_ifname");
  if (conf_ifname(lan)) return lan;
  refused(tag, "lan_ifname");
  return "";
}

// A number setting within [lo, hi]; none when unset, none (logged) when bad.
std::optional<long long> number_key(const char* tag, const char* key, long long lo, long long hi) {
  std::string_view v = nvram_safe_get(key);
  if (v.empty()) return std::nullopt;
  auto n = parse_number(v, lo, hi);
  if (!n) refused(tag, key);
  return n;
}

// "ipv6_prefix" as parsed; none when unset, none (logged) when bad.
std::optional<in6_addr> delegated_prefix(const char* tag) {
  std::string_view v = nvram_safe_get("ipv6_prefix");
  if (v.empty()) return std::nullopt;
  auto a = parse_ipv6(v);
  if (!a) refused(tag, "ipv6_prefix");
  return a;
}

// Hex digits taken two at a time and joined by ':' ("0a1b" -> "0a:1b").
std::optional<std::string> hex_pairs(std::string_view v) {
  if (v.empty() || v.size() % 2 || v.size() > 256) return std::nullopt;
  std::string out;
  for (size_t i = 0; i < v.size(); i += 2) {
    if (!std::isxdigit(static_cast<unsigned char>(v[i])) || !std::isxdigit(static_cast<unsigned char>(v[i + 1])))
      return std::nullopt;
    if (i) out += ':';
    out.append(v.substr(i, 2));
  }
  return out;
}

// Every byte of `v` as ":%02X".
std::string hex_bytes(std::string_view v) {
  std::string out;
  for (unsigned char c : v) out += format(":%02X", c);
  return out;
}

// The options a "dhcp_auth" uplink sends: the option request (6) and the
// provider's authentication (11), client identifier (1), vendor class (16,
// enterprise 1038) and user class (15).
void write_auth_options(std::string& out) {
  out += "send raw-option 6 00:0b:00:11:00:17:00:18;\n";
  for (auto [key, option] : {std::pair{"dhcp6c_authentication", 11}, std::pair{"dhcp6c_clientid", 1}}) {
    std::string_view v = nvram_safe_get(key);
    if (v.empty()) continue;
    if (auto pairs = hex_pairs(v))
      out += format("send raw-option %d %s;\n", option, pairs->c_str());
    else
      refused("dhcp6c", key);
  }
  for (auto [key, option] : {std::pair{"dhcp6c_vendorclass", 16}, std::pair{"dhcp6c_userclass", 15}}) {
    std::string_view v = nvram_safe_get(key);
    if (v.empty()) continue;
    if (v.size() > 255) {
      refused("dhcp6c", key);
      continue;
    }
    const char* head = option == 16 ? "00:00:04:0e:" : "";
    out += format("send raw-option %d %s%02X:%02X%s;\n", option, head, static_cast<unsigned>(v.size() >> 8),
                  static_cast<unsigned>(v.size() & 0xff), hex_bytes(v).c_str());
  }
}

// The LAN interfaces the delegated prefix is split over.
std::vector<std::string> prefix_interfaces() {
  if (nvram_match("dhcp6c_custom", "0")) return {"br0"};
  std::vector<std::string> out;
  for (auto w : words(nvram_safe_get("dnsipv6_interfaces"))) {
    if (conf_ifname(w))
      out.emplace_back(w);
    else
      nrv_loginfo("dhcp6c", "dnsipv6_interfaces: bad interface name left out");
  }
  return out;
}

}  // namespace

Ipv6Env current_env() {
  Ipv6Env env;
  env.wan_face = safe_get_wan_face();
  std::string lan = nvram_safe_get("lan_ifname");
  env.lan_ipv6 = getifaddr_global(lan);
  env.dns = get_dns_list(1);
  env.dns_ra = get_dns_list(2);
  env.state_script = rooted("/sbin/dhcp6c-state");
  return env;
}

std::optional<std::string> build_dhcp6c_conf(const Ipv6Env& env) {
  if (!conf_ifname(env.wan_face)) {
    nrv_loginfo("dhcp6c", "no uplink interface");
    return std::nullopt;
  }
  const int plen = static_cast<int>(number_key("dhcp6c", "ipv6_pf_len", 0, 128).value_or(0));
  std::string out = format(
      "interface %s {\n send ia-pd 0;\n send rapid-commit;\n request domain-name-servers;\n script \"%s\";\n",
      env.wan_face.c_str(), env.state_script.c_str());
  if (nvram_match("wan_proto", "dhcp_auth")) write_auth_options(out);
  out += format("};\nid-assoc pd 0 {\nprefix ::/%d infinity;\n", plen);
  const int sla_len = plen > 64 ? 0 : 64 - plen;
  int id = 0;
  for (const std::string& ifname : prefix_interfaces()) {
    // A number the prefix has no room for would make a second interface's
    // prefix overlap the first's.
    if (sla_len < 31 && id >= (1 << sla_len)) {
      nrv_loginfo("dhcp6c", "no room in a /%d prefix for %s, left out", plen, ifname.c_str());
      continue;
    }
    out += format(" prefix-interface %s {\n  sla-id %d;\n  sla-len %d;\n };\n", ifname.c_str(), id++, sla_len);
  }
  out += "};\nid-assoc na 0 { };\n";
  return out;
}

std::optional<std::string> build_dhcp6s_conf(const Ipv6Env& env) {
  const std::string lan = lan_ifname("dhcp6s");
  if (lan.empty()) return std::nullopt;
  std::string out = "option refreshtime 900;\n";
  // The server hands out IPv6 servers only; the LAN's own address is a
  // global one (a link-local one means nothing to a client without its zone).
  std::string servers;
  if (nvram_matchi("dnsmasq_enable", 1)) {
    if (!env.lan_ipv6.empty()) servers = " " + env.lan_ipv6;
  } else {
    for (const std::string& s : env.dns)
      if (s.find(':') != std::string::npos) servers += " " + s;
  }
  if (!servers.empty()) out += "option domain-name-servers" + servers + ";\n";
  // The uplink's domain names as the state script stored them: the first.
  if (std::string_view names = nvram_safe_get("ipv6_get_domain"); !names.empty()) {
    bool all_valid = safe_text(names);
    std::string_view first;
    for (auto w : words(names)) {
      all_valid &= valid_domain(w);
      if (first.empty()) first = w;
    }
    if (!all_valid)
      refused("dhcp6s", "ipv6_get_domain");
    else if (!first.empty())
      out += "option domain-name \"" + std::string(first) + "\";\n";
  }
  out += "\ninterface " + lan + " {\n";
  std::optional<in6_addr> prefix;
  if (nvram_matchi("dhcp6s_seq_ips", 1)) {
    prefix = delegated_prefix("dhcp6s");
    if (!prefix) nrv_loginfo("dhcp6s", "no prefix yet: no address pool");
  }
  if (prefix) {
    in6_addr first = *prefix, last = *prefix;
    store_u16(first.s6_addr + 14, 0x1000, ByteOrder::Big);
    store_u16(last.s6_addr + 14, 0xffff, ByteOrder::Big);
    out += "\tallow rapid-commit;\n\taddress-pool pool1 30 86400;\n};\n";
    out += "pool pool1 {\n \t range " + ipv6_text(first) + " to " + ipv6_text(last) + ";\n};\n";
  } else {
    out += "\tallow rapid-commit;\n};\n";
  }
  // The owner's own host declarations, as written.
  if (!nvram_empty("dhcp6s_hosts")) out += "\n" + std::string(nvram_safe_get("dhcp6s_hosts")) + "\n";
  return out;
}

std::optional<std::string> build_radvd_conf(const Ipv6Env& env) {
  const std::string lan = lan_ifname("radvd");
  if (lan.empty()) return std::nullopt;
  const std::string typ = nvram_safe_get("ipv6_typ");
  const bool managed =
      nvram_matchi("dhcp6s_enable", 1) && (nvram_matchi("dhcp6s_seq_ips", 1) || !nvram_empty("dhcp6s_hosts"));
  long long mtu;
  if (auto m = number_key("radvd", "ipv6_mtu", 1280, 65535)) {
    mtu = *m;
  } else {
    long long wan_mtu = number_key("radvd", "wan_mtu", 576, 65535).value_or(1500);
    // A tunnel carries IPv6 in IPv4: 20 bytes less.
    mtu = typ == "ipv6native" ? wan_mtu : wan_mtu - 20;
  }
  if (mtu < 1280) {
    // radvd refuses a link MTU below IPv6's minimum: none is advertised.
    nrv_loginfo("radvd", "link MTU %lld is below 1280, not advertised", mtu);
    mtu = 0;
  }
  std::string prefix = "::";
  if (typ == "ipv6to4")
    prefix = "0:0:0:1::";
  else if (auto p = delegated_prefix("radvd"))
    prefix = ipv6_text(*p);
  std::string base6to4;
  if (typ == "ipv6to4") {
    if (conf_ifname(env.wan_face))
      base6to4 = "  Base6to4Interface " + env.wan_face + ";\n";
    else
      nrv_loginfo("radvd", "no uplink interface for the 6to4 prefix");
  }
  std::string out = format(
      "interface %s\n{\n IgnoreIfMissing on;\n AdvSendAdvert on;\n MinRtrAdvInterval 3;\n MaxRtrAdvInterval 10;\n"
      " AdvHomeAgentFlag off;\n AdvManagedFlag %s;\n AdvOtherConfigFlag on;\n AdvLinkMTU %lld;\n prefix %s/64 \n {\n"
      "  AdvOnLink on;\n  AdvAutonomous %s;\n  AdvValidLifetime 30;\n  AdvPreferredLifetime 20;\n%s };\n",
      lan.c_str(), managed ? "on" : "off", mtu, prefix.c_str(), managed ? "off" : "on", base6to4.c_str());
  if (!env.dns_ra.empty()) {
    out += " RDNSS";
    for (const std::string& s : env.dns_ra) out += " " + s;
    out += "{};\n";
  }
  out += "};\n";
  return out;
}

std::string duid_file(const Mac& mac) {
  std::string out;
  append_u16(out, 10, ByteOrder::Host);
  append_u16(out, 3, ByteOrder::Big);  // DUID-LL
  append_u16(out, 1, ByteOrder::Big);  // Ethernet
  out.append(reinterpret_cast<const char*>(mac.data()), mac.size());
  return out;
}

std::optional<Mac> dhcp6c_mac() {
  std::string mac;
  if (nvram_matchi("port_swap", 1)) {
    mac = nvram_safe_get("et1macaddr");
    if (mac.empty()) mac = MAC_ADD(getSystemMac());
  } else {
    mac = getSystemMac();
  }
  if (mac.empty()) mac = std::string(nvram_safe_get("et0macaddr_safe")).substr(0, 17);
  return parse_mac(mac);
}

std::optional<Mac> dhcp6s_mac() { return parse_mac(nvram_safe_get("lan_hwaddr")); }

in6_addr prefix_of(const in6_addr& address, int length) {
  in6_addr out = address;
  int n = 128 - length;
  for (int i = 15; i >= 0 && n > 0; --i, n -= 8)
    out.s6_addr[i] = n >= 8 ? 0 : static_cast<uint8_t>(out.s6_addr[i] & ~((1u << n) - 1));
  return out;
}

}  // namespace nrv::ipv6
