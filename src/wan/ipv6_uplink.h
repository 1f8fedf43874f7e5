// The IPv6 side of the WAN-up processing.
#pragma once

#include <string>

namespace nrv::wan {

// Global addresses flushed, then by "ipv6_typ": native (router
// advertisements accepted on the uplink, the LAN address, the default
// route), prefix delegation (the DHCPv6 client), or a 6in4 tunnel; the
// DHCPv6 server restarted.
void ipv6_uplink_up(const std::string& proto, const std::string& wanface);
// With a 6in4 tunnel: tells the tunnel broker the new IPv4 end point.
void ipv6_tunnel_broker_update(const std::string& wanface);

}  // namespace nrv::wan
