// The files of the IPv6 addressing daemons, built from the settings (read
// from the store) and a view of the system that the starts fill in and
// tests give directly: the DHCPv6 client's (prefix delegation on the
// uplink), the DHCPv6 server's and the router advertisement daemon's (both
// on the LAN). Every value from a setting or from the uplink's DHCPv6 server
// is parsed by its type and printed back, so none can add a line or an
// option; a bad one is left out with a log line naming its key.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "text/validate.h"

namespace nrv::ipv6 {

struct Ipv6Env {
  std::string wan_face;              // the interface that carries the uplink
  std::string lan_ipv6;              // a global address of the LAN interface, "" when none
  std::vector<std::string> dns;      // the servers to hand out (IPv4 and IPv6)
  std::vector<std::string> dns_ra;   // the IPv6 servers for router advertisements
  std::string state_script = "/sbin/dhcp6c-state";  // the client's state script
};

// The system as the platform reports it now.
Ipv6Env current_env();

// "/tmp/dhcp6c.conf": prefix delegation on the uplink to the LAN interfaces.
// None when the uplink has no valid interface name.
std::optional<std::string> build_dhcp6c_conf(const Ipv6Env& env);
// "/tmp/dhcp6s.conf". None when "lan_ifname" is not a valid interface name.
std::optional<std::string> build_dhcp6s_conf(const Ipv6Env& env);
// "/tmp/radvd.conf" (the generated one; "radvd_custom" is the start's).
// None when "lan_ifname" is not a valid interface name.
std::optional<std::string> build_radvd_conf(const Ipv6Env& env);

// A DUID file as the DHCPv6 daemons read it: the DUID's length (10) in this
// machine's byte order, then the DUID-LL: type 3 and hardware type 1
// (Ethernet) big-endian, then the MAC.
std::string duid_file(const Mac& mac);
// The MACs the client's and the server's DUIDs are made of; none when the
// setting does not hold a MAC.
std::optional<Mac> dhcp6c_mac();
std::optional<Mac> dhcp6s_mac();

// `address` with every bit past the first `length` cleared.
in6_addr prefix_of(const in6_addr& address, int length);

}  // namespace nrv::ipv6
