// Link operations beyond net.h that the LAN side needs: the promiscuous flag,
// the transmit queue length, making and deleting a link, finding an Ethernet interface
// by MAC, and the network control check. Same conventions as net.h: 0/-1,
// failures logged under "net", record mode writes "ip ..." lines.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// Sets or clears IFF_PROMISC, keeping the other flags.
int set_promisc(std::string_view name, bool on);
// Sets or clears IFF_ALLMULTI, keeping the other flags.
int set_allmulti(std::string_view name, bool on);
// The interface flags, -1 when they cannot be read.
int get_ifflags(std::string_view name);
// The transmit queue length, -1 when unknown.
int get_txqueuelen(std::string_view name);
// Deletes a link of any kind.
int link_delete(std::string_view name);
// Creates a link of `kind` that needs no further attributes ("ifb"); a link
// of that name and kind already there counts as made.
int link_add(std::string_view name, std::string_view kind);
// The first Ethernet interface (in index order) whose MAC is `mac`.
std::optional<std::string> find_ether_by_mac(std::string_view mac);
// True when the interface is an 802.1Q VLAN.
bool isvlan(std::string_view name);

namespace nrv {
// True when this process may change network state (a raw IPv4 socket can be
// opened); always true in record mode, which never touches the kernel.
bool net_control_available();
}  // namespace nrv
