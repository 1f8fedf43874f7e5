// System queries and command runners the firewall needs: the router's mode,
// the uplink's state, interface kinds, and running a program inside a
// private network namespace.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/exec.h"

// True when the router does NAT ("wk_mode" is "gateway" or unset).
bool has_gateway();
// True when the uplink is enabled and `addr` is a usable IPv4 address.
bool wanactive(std::string_view addr);
// Above 0 when multicast forwarding to the LAN is on ("block_multicast" 0).
int doMultiCast();
// True when the interface is an 802.1Q VLAN.
bool isvlan(std::string_view name);
// The first IPv4 address of an interface as a dotted quad, "" when none.
std::string get_ipv4_of(std::string_view name);

namespace nrv {
// (run_to_file(), a program's output into a file, is in exec.h.)

// Runs argv inside a network namespace of its own (made for this run and
// gone after), stdin from `in_path`, stdout and stderr discarded. Used to ask
// the kernel whether it knows a netfilter extension without touching the
// live tables. Exit status, -1 when it could not run.
int run_in_new_netns(const std::vector<std::string>& argv, std::string_view in_path);
}  // namespace nrv
