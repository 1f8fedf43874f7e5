// The sections of "/tmp/dnsmasq.conf", in the order they are written.
// Internal to netservices.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "netservices/dnsmasq_conf.h"

namespace nrv::dns {

// An extra DHCP scope of "mdhcpd" with its interface address and mask.
struct Scope {
  std::string ifname;
  std::string address;  // dotted, as parsed
  std::string netmask;
  unsigned addr = 0, mask = 0;  // host order
  std::string state, start, count, lease;  // raw fields
};

// The settings that more than one section reads, parsed once, so that a bad
// value is logged once and every section sees the same verdict.
struct Common {
  bool on_lan = false;       // dnsmasq answers on the LAN itself (no DHCP forwarder, or DNSCrypt on)
  bool lan_served = false;   // the LAN gets its addresses from this server
  std::string lan_if;        // "lan_ifname", "" when unset or bad
  std::string lan_ip;        // "lan_ipaddr" as parsed, "" when unset or bad
  long long scope_count = 0; // "mdhcpd_count", 0 when unset or bad
  // Words 0 .. "mdhcpd_count"-1 that are not "Off" and whose interface is
  // valid and has "%s_ipaddr" and "%s_netmask" set and parsed. The DHCP
  // section serves those that are "On".
  std::vector<Scope> scopes;
};
Common read_common(const DnsmasqEnv& env);

void write_listen(std::string& out, const DnsmasqEnv& env, const Common& c);
void write_upstream(std::string& out, const Common& c);
void write_ipv6_ra(std::string& out);
void write_domain(std::string& out);
void write_dhcp(std::string& out, const DnsmasqEnv& env, const Common& c, std::vector<StaticLease>& leases);
void write_dns_tail(std::string& out, const Common& c);

// A valid setting or "": logs "<key>: ignoring bad value" when set but bad.
std::string checked(const char* key, bool (*valid)(std::string_view));
void log_bad(std::string_view key, std::string_view why);
// A lease time in minutes: `def` when empty, and when bad (logged).
long long lease_minutes(std::string_view key, std::string_view v, long long def);

}  // namespace nrv::dns
