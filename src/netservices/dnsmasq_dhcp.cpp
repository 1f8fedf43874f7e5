// The DHCP part of "/tmp/dnsmasq.conf": lease storage, limits, options, the
// main range, the extra scopes' ranges and the static leases.
#include <arpa/inet.h>

#include <bit>
#include <cstdint>
#include <unordered_set>

#include "netservices/dnsmasq_sections.h"
#include "store/nvram.h"
#include "text/lists.h"
#include "text/text.h"
#include "text/validate.h"

namespace nrv::dns {
namespace {

constexpr const char* kLeaseScript = "/etc/lease_update.sh";
constexpr long long kDefaultLanLease = 1440;   // minutes
constexpr long long kDefaultScopeLease = 3660;  // minutes

std::string dotted(uint32_t host_order) {
  in_addr a;
  a.s_addr = htonl(host_order);
  return ipv4_text(a);
}

// "dhcp-range=<if>,<first>,<last>,<mask>,<lease>m" for `count` addresses
// from `first`, kept inside the hosts of the subnet `net`/`mask` (host
// order): dnsmasq refuses a range that crosses its netmask ("inconsistent
// DHCP range") and then serves neither DNS nor DHCP. A range that runs past
// the last host ends there (logged); one whose first address is no host of
// the subnet is left out (logged).
void range_line(std::string& out, std::string_view key, const std::string& ifname, uint32_t first, long long count,
                uint32_t net, uint32_t mask, long long lease) {
  const int prefix = std::popcount(mask);
  const uint32_t broadcast = net | ~mask;
  // A /31 has two hosts and no broadcast; a /32 none to hand out.
  const uint64_t lo = prefix >= 31 ? net : uint64_t{net} + 1, hi = prefix >= 31 ? broadcast : uint64_t{broadcast} - 1;
  const std::string where = format(" (%s/%d)", dotted(net).c_str(), prefix);
  if (count < 1 || prefix == 32 || first < lo || first > hi) {
    log_bad(key, "range " + ifname + ": first address " + dotted(first) + " is no host of the subnet" + where +
                     ", range left out");
    return;
  }
  uint64_t last = uint64_t{first} + static_cast<uint64_t>(count) - 1;
  if (last > hi) {
    last = hi;
    log_bad(key, "range " + ifname + " runs past the subnet" + where + ", ends at " +
                     dotted(static_cast<uint32_t>(last)));
  }
  out += format("dhcp-range=%s,%s,%s,%s,%lldm\n", ifname.c_str(), dotted(first).c_str(),
                dotted(static_cast<uint32_t>(last)).c_str(), dotted(mask).c_str(), lease);
}

void main_range(std::string& out, const Common& c) {
  auto start = parse_ipv4(nvram_safe_get("dhcp_start"));
  auto count = parse_number(nvram_safe_get("dhcp_num"), 1, 16777216);
  auto mask = parse_ipv4(nvram_safe_get("lan_netmask"));
  auto lease = lease_minutes("dhcp_lease", nvram_safe_get("dhcp_lease"), kDefaultLanLease);
  if (c.lan_if.empty() || !start || !count || !mask || mask_to_prefix(*mask) < 0) {
    log_bad("dhcp_start", "no LAN range: lan_ifname, dhcp_start, dhcp_num or lan_netmask is bad");
    return;
  }
  const uint32_t m = ntohl(mask->s_addr), first = ntohl(start->s_addr);
  // The LAN's subnet; the range's own when the LAN address is unusable.
  uint32_t net = first & m;
  if (auto lan = parse_ipv4(c.lan_ip)) net = ntohl(lan->s_addr) & m;
  range_line(out, "dhcp_start", c.lan_if, first, *count, net, m, lease);
}

void scope_range(std::string& out, const Scope& s) {
  auto start = parse_number(s.start, 0, 255);
  auto count = parse_number(s.count, 1, 65536);
  auto lease = lease_minutes("mdhcpd", s.lease, kDefaultScopeLease);
  if (!start || !count) {
    log_bad("mdhcpd", "scope " + s.ifname + ": bad first host or count");
    return;
  }
  uint32_t first = ((s.addr & s.mask) & 0xffffff00u) | static_cast<uint32_t>(*start);
  range_line(out, "mdhcpd", s.ifname, first, *count, s.addr & s.mask, s.mask, lease);
}

// "<mac>=<name>=<address>=<lease>" words; a bad word is left out with a log
// line, the others are served.
void static_leases(std::string& out, std::vector<StaticLease>& leases) {
  auto n = parse_number(nvram_safe_get("static_leasenum"), 0, 100000);
  if (!n || *n == 0) return;
  long long index = 0;
  // dnsmasq refuses a second reservation of one address (and then serves
  // nothing): the first stands.
  std::unordered_set<std::string> reserved;
  for (auto word : words(nvram_safe_get("static_leases"))) {
    if (index++ >= *n) break;
    auto f = split_fields(word, "=");
    if (f.size() < 3 || f[0].empty() || f[1].empty() || f[2].empty()) continue;
    auto mac = parse_mac(f[0]);
    auto addr = parse_ipv4(f[2]);
    std::string_view lease = f.size() > 3 ? f[3] : std::string_view();
    std::string why = !mac                    ? "bad MAC address"
                      : !valid_hostname(f[1]) ? "bad host name"
                      : !addr                 ? "bad address"
                                              : "";
    if (!why.empty()) {
      log_bad("static_leases", format("lease %lld skipped: %s", index - 1, why.c_str()));
      continue;
    }
    StaticLease l{mac_text(*mac), std::string(f[1]), ipv4_text(*addr)};
    if (!reserved.insert(l.address).second) {
      log_bad("static_leases", format("lease %lld skipped: %s is reserved already", index - 1, l.address.c_str()));
      continue;
    }
    std::optional<long long> minutes;
    if (!lease.empty() && !(minutes = parse_number(lease, 1, 999999999)))
      log_bad("static_leases", format("lease %lld: bad lease time, using infinite", index - 1));
    out += format("dhcp-host=%s,%s,%s,", l.mac.c_str(), l.name.c_str(), l.address.c_str());
    out += minutes ? format("%lldm\n", *minutes) : std::string("infinite\n");
    leases.push_back(std::move(l));
  }
}

}  // namespace

long long lease_minutes(std::string_view key, std::string_view v, long long def) {
  if (v.empty()) return def;
  auto n = parse_number(v, 1, 999999999);
  if (n) return *n;
  log_bad(key, "bad lease time, using the default");
  return def;
}

void write_dhcp(std::string& out, const DnsmasqEnv& env, const Common& c, std::vector<StaticLease>& leases) {
  const bool served = c.lan_served;
  if (!served && c.scope_count <= 0) return;
  std::vector<const Scope*> scopes;  // the active ones
  for (const Scope& s : c.scopes)
    if (s.state == "On") scopes.push_back(&s);

  if (nvram_matchi("dhcpd_usenvram", 1)) {
    out += "leasefile-ro\n";
    out += format("dhcp-script=%s\n", kLeaseScript);
  } else {
    out += env.jffs_leases ? "dhcp-leasefile=/jffs/dnsmasq.leases\n" : "dhcp-leasefile=/tmp/dnsmasq.leases\n";
  }

  long long max = 0;
  if (served) {
    max += parse_number(nvram_safe_get("dhcp_num"), 0, 16777216).value_or(0);
    max += parse_number(nvram_safe_get("static_leasenum"), 0, 100000).value_or(0);
  }
  for (const Scope* s : scopes) max += parse_number(s->count, 0, 65536).value_or(0);
  out += format("dhcp-lease-max=%lld\n", max);

  if (served && !c.lan_if.empty() && !c.lan_ip.empty())
    out += format("dhcp-option=%s,3,%s\n", c.lan_if.c_str(), c.lan_ip.c_str());
  for (const Scope* s : scopes) out += format("dhcp-option=%s,3,%s\n", s->ifname.c_str(), s->address.c_str());

  if (auto wins = parse_ipv4(nvram_safe_get("wan_wins")); wins && wins->s_addr != 0)
    out += format("dhcp-option=44,%s\n", ipv4_text(*wins).c_str());
  else if (!nvram_empty("wan_wins") && !wins)
    log_bad("wan_wins", "ignoring bad value");

  if (nvram_matchi("dns_dnsmasq", 0)) {
    out += "port=0\n";
    if (!env.dns_servers.empty()) {
      std::string v4, v6;
      for (const auto& server : env.dns_servers) {
        std::string ip = canonical_ip(server);
        if (ip.empty()) continue;
        if (ip.find(':') != std::string::npos)
          v6 += ",[" + ip + "]";
        else
          v4 += "," + ip;
      }
      if (nvram_matchi("ipv6_enable", 1) && nvram_matchi("dnsipv6_enable", 1))
        out += "dhcp-option=option6:dns-server" + v6 + "\n";
      out += "dhcp-option=option:dns-server" + v4 + "\n";
    }
  }

  if (nvram_matchi("auth_dnsmasq", 1)) out += "dhcp-authoritative\n";
  if (served) main_range(out, c);
  for (const Scope* s : scopes) scope_range(out, *s);
  static_leases(out, leases);
}

}  // namespace nrv::dns
