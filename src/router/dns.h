// The upstream DNS servers and the resolver files made from them.
#pragma once

#include <string>
#include <vector>

// The DNS servers the settings name now, in this order and without
// repeats: the configured ones ("wan_dns"), the uplink's ("wan_get_dns"),
// the VPN client's ("openvpn_get_dns"), and with IPv6 on ("ipv6_enable" 1)
// the IPv6 ones ("ipv6_dns", "ipv6_get_dns"). Each is parsed and printed back
// in its canonical form; anything else in those keys is skipped.
//   which 0: IPv4 servers only (the uplink's own resolver and its routes)
//   which 1: IPv4 and IPv6 servers (the ones handed out and forwarded to)
//   which 2: IPv6 servers only (router advertisements)
std::vector<std::string> get_dns_list(int which);

// Rewrites "/tmp/resolv.dnsmasq" (every server of get_dns_list(1), for the
// DNS forwarder) and "/tmp/resolv.conf" (the router's own resolver: the local
// forwarder when "dnsmasq_enable" is 1 and "dns_dnsmasq" is not 0, else the
// servers; a "search" line with the uplink's domain when it is a valid name).
// 0, or -1 when a file could not be written.
int dns_to_resolv();
