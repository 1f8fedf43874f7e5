// The uplink protocols' starts, run by start_wan once the interface is
// prepared, and the pieces the PPP links share with them.
#pragma once

#include <string>

namespace nrv::wan {

struct WanStart {
  int status;           // WAN_BOOT or WAN_REDIAL
  std::string proto;    // "wan_proto"
  std::string wanface;  // the interface that carries the uplink
  std::string ifname;   // "wan_ifname", or the station interface
};

// Starts the client of w.proto (static: the address and wan_done).
void start_protocol(const WanStart& w);

// Settings that name an interface or an address, checked: "" (and a log
// line naming the key) when the value is not one.
std::string ifname_setting(const char* key);
std::string address_setting(const char* key);

// The interface a tunnel or PPP session runs over: the station interface in
// station mode, else the interface in `key`.
std::string carrier_of(const char* key);

// Host routes to every IPv4 DNS server through `gw` on `carrier` (added or
// deleted), so a tunnel server's name resolves before the tunnel is up.
void dns_host_routes(bool add, const std::string& carrier, const std::string& gw);

// A tunnel over a static carrier: the carrier gets "wan_ipaddr" and
// "wan_netmask"; the server's name (`name_key`) is resolved through
// temporary routes via the gateway in `gw_key`; the result goes to `ip_key`
// and gets a host route through that gateway (unless it is "0.0.0.0").
void static_carrier(const std::string& carrier, const char* gw_key, const char* name_key, const char* ip_key);

// Removes the tagged VDSL interfaces of `ifname` (".0007" and ".0008") that
// exist.
void remove_vdsl_vlans(const std::string& ifname);

}  // namespace nrv::wan
