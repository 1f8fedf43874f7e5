// Priority for the uplink's own traffic on a VLAN uplink ("wan_priority" 1),
// shared by the DHCP clients of both families.
#pragma once

#include <string>

// When "wan_priority" is 1 and `ifname` is a VLAN: priority 6 in the VLAN
// header for packets of priority 0 (and 0 for 1), the uplink's packets
// marked and put in class 0:1, with IPv6 on ("ipv6_enable" 1) the same for
// IPv6 and the DHCPv6 requests in class 0:0. Each rule is taken out before
// it is added, so a second start does not add it twice.
void wan_vlan_priority(const std::string& ifname);
