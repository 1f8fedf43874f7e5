// IPv6 on the router: the row that switches it on and off, prefix
// delegation on the uplink (dhcp6c and its state script), router
// advertisements (radvd) and the DHCPv6 server (dhcp6s) on the LAN.
#pragma once

#include <string_view>

// Loads the IPv6 modules and switches IPv6 on ("ipv6_enable" 1), else off.
int start_ipv6();
int stop_ipv6();
// The DHCPv6 client on the uplink, with "ipv6_typ" "ipv6pd".
int start_dhcp6c();
// The DHCPv6 server on the LAN, with "dhcp6s_enable" 1.
int start_dhcp6s();
// Router advertisements on the LAN, with "radvd_enable" 1: a running radvd
// rereads its file.
int start_radvd();
int restart_radvd();
// stop_dhcp6c, stop_dhcp6s and stop_radvd are in daemons/stops.h.

// The client's state script: records the LAN address, the delegated prefix
// and the servers the uplink's DHCPv6 server sent, and when any of them
// changed, refreshes the resolver files, radvd and dhcp6s. Always 0.
int dhcp6c_state_main(int argc, char** argv);

namespace nrv::ipv6 {
// Stores `value` in `key` when it differs; an empty value unsets a key that
// is set. 1 when the store changed, else 0.
int record_key(std::string_view key, std::string_view value);
}  // namespace nrv::ipv6
