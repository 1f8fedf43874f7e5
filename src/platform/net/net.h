// Interfaces, addresses, bridges and routes, through the kernel (rtnetlink and
// ioctl), in whatever network namespace the process is in. In record mode each
// change is written to the call log instead, in the form of the equivalent
// "ip"/"bridge" command, and reported as done; queries still ask the kernel.
//
// Results: 0 on success, -1 on failure, logged under "net" (errno is kept from
// the kernel, EINVAL for refused input). Names are checked first with
// nrv::valid_ifname (validate.h).
#pragma once

#include <optional>
#include <string>
#include <string_view>

// Interface flags for ifconfig().
constexpr int IFUP = 0x1043;      // up, broadcast, running, multicast
constexpr int IFUP_ALLMULTI = 0x1243;

// Sets the flags (0: down) and, when addr is non-null, the IPv4 address and
// netmask of an interface, with the matching broadcast address. The address
// replaces the one it set before (the label's address with the same value,
// else the label's first, as ifconfig(8)); other addresses, also under the
// same label, stay. `name` may be an alias label such as "br0:1", which has
// no flags of its own (flags 0 removes its address). The address "0.0.0.0"
// removes the addresses under the label. A null netmask means the classful
// one, as the kernel would pick. 127/8 addresses get host scope.
int ifconfig(const char* name, int flags, const char* addr, const char* netmask);
bool ifexists(std::string_view name);
// Blank-separated names of the interfaces whose names start with `prefix`.
std::string getIfList(std::string_view prefix);
// The number of network interfaces whose names start with `prefix`.
int getifcount(const char* prefix);
// Blank-separated names of all interfaces.
std::string getIfLists();
// The MAC address as "AA:BB:CC:DD:EE:FF", empty when unknown. set_hwaddr
// takes "aa:bb:cc:dd:ee:ff" in either case.
std::string get_hwaddr(std::string_view name);
int set_hwaddr(std::string_view name, std::string_view mac);
int getMTU(std::string_view name);  // -1 when unknown
int set_mtu(std::string_view name, int mtu);
int set_txqueuelen(std::string_view name, int len);
bool isbridge(std::string_view name);
// The bridge that holds `name` now, if any.
std::optional<std::string> getBridge(std::string_view name);

// Bridges. Timers are in seconds; priorities and costs are passed on as
// they are and range-checked by the kernel. Port settings fail when the port
// is not in that bridge. br_set_port_stp(..., 0) sets root port protection on
// the port (see bridge.cpp), 1 clears it.
int br_add_bridge(std::string_view bridge);
int br_del_bridge(std::string_view bridge);
int br_add_interface(std::string_view bridge, std::string_view ifname);
int br_del_interface(std::string_view bridge, std::string_view ifname);
int br_set_stp_state(std::string_view bridge, int on);
int br_set_bridge_forward_delay(std::string_view bridge, int seconds);
int br_set_bridge_max_age(std::string_view bridge, int seconds);
int br_set_bridge_prio(std::string_view bridge, int prio);
int br_set_port_prio(std::string_view bridge, std::string_view port, int prio);
int br_set_path_cost(std::string_view bridge, std::string_view port, int cost);
int br_set_port_hairpin(std::string_view bridge, std::string_view port, int on);
int br_set_port_stp(std::string_view bridge, std::string_view port, int on);

// IPv4 routes in the main table. dst/gateway/netmask are dotted quads; a null
// or "0.0.0.0" gateway means a direct route; ifname may be null or empty; a
// null netmask means a host route; host bits of dst are dropped. route_del
// with metric 0 matches any metric.
int route_add(const char* ifname, int metric, const char* dst, const char* gateway, const char* netmask);
int route_del(const char* ifname, int metric, const char* dst, const char* gateway, const char* netmask);
