// The sections of "/tmp/dnsmasq.conf", in the order they are written.
// Internal to netservices.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "netservices/dnsmasq_conf.h"

namespace nrv::dns {

// dnsmasq answers on the LAN itself (no DHCP forwarder, or DNSCrypt on).
bool dnsmasq_on_lan();
// The LAN gets its addresses from this server.
bool lan_dhcp_served(const DnsmasqEnv& env);

// An extra DHCP scope of "mdhcpd" with its interface address and mask.
struct Scope {
  std::string ifname;
  std::string address;  // dotted, as parsed
  std::string netmask;
  unsigned addr = 0, mask = 0;  // host order
  std::string_view state, start, count, lease;  // raw fields
};
// Words 0 .. "mdhcpd_count"-1 whose interface is valid and has "%s_ipaddr"
// and "%s_netmask" set and parsed; `on_only` keeps those whose state is "On",
// otherwise those that are not "Off".
std::vector<Scope> extra_scopes(bool on_only);

void write_listen(std::string& out, const DnsmasqEnv& env);
void write_upstream(std::string& out);
void write_ipv6_ra(std::string& out);
void write_domain(std::string& out);
void write_dhcp(std::string& out, const DnsmasqEnv& env, std::vector<StaticLease>& leases);
void write_dns_tail(std::string& out);

// A valid setting or "": logs "<key>: ignoring bad value" when set but bad.
std::string checked(const char* key, bool (*valid)(std::string_view));
void log_bad(std::string_view key, std::string_view why);

}  // namespace nrv::dns
