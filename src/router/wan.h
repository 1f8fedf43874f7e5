// The uplink as the settings describe it now.
#pragma once

#include <string>
#include <string_view>

// The interface that carries the uplink: the PPP interface for a PPP link
// ("ppp0"), "wwan0" for mobile broadband over QMI or direct IP, the wireless
// station interface when the router is a station, else "wan_ifname" (also for
// the heartbeat login, which takes its address by DHCP on the port).
// Empty when the uplink is disabled or the name is not a valid interface
// name (nrv::valid_ifname).
std::string safe_get_wan_face();
// The uplink's current IPv4 address ("wan_ipaddr"), "0.0.0.0" when none.
std::string get_wan_ipaddr();
// Non-zero while the web interface is applying a change (the file
// "/tmp/.action" exists).
int check_action();
// Waits while check_action() reports a change being applied, at most
// `seconds`: true when it finished (or none was), false when it still runs.
// Hook events wait rather than being dropped, since their clients do not
// send them again.
bool wait_for_action(int seconds = 30);
// Non-zero when uplink session `which` (0: main, 1: second PPPoE session) is up.
int check_wan_link(int which);
// True when the router does NAT: "wk_mode" holds the word "gateway" or no
// word at all.
bool has_gateway();
// True when `word` is one of the words of "wk_mode", the routing modes:
// "gateway", "router" (RIP), "ospf", "ospf6", "bgp", "olsr"; several may be
// given at once ("ospf bgp"). Every reader of the setting asks this.
bool routing_mode(std::string_view word);
// True when the uplink is enabled and `addr` is a usable IPv4 address.
bool wanactive(std::string_view addr);
// Above 0 when multicast forwarding to the LAN is on ("block_multicast" 0).
int doMultiCast();
// True for the protocols whose uplink is a PPP interface.
bool wan_is_ppp(const std::string& proto);

// The board's base MAC ("et0macaddr") as "AA:BB:CC:DD:EE:FF"; "" when unset
// or not a MAC.
std::string getSystemMac();
// The uplink's default MAC, shared by the LAN and WAN bring-ups: the base
// MAC, one up (unless the board is 48409 or the uplink is disabled), and with
// "port_swap" 1 the second port's MAC ("et1macaddr" when set) one up again.
// "" when there is no base MAC.
std::string wan_default_mac();
