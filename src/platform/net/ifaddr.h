// Addresses of an interface as the kernel has them now.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "text/validate.h"

namespace nrv {
// The first IPv4 address of the interface (its primary) with its prefix.
std::optional<Cidr> interface_ipv4(std::string_view ifname);
}  // namespace nrv

// "192.168.1.1/24" for the interface's primary IPv4 address; "" when it has none.
std::string get_ipfrominterface(std::string_view ifname);

// An IPv6 address of the interface as text: a global one when it has one,
// else any (link-local); "" when it has none or does not exist.
std::string getifaddr_any(std::string_view ifname);
// A global IPv6 address of the interface (no link-local one), "" when none:
// what can be published or handed out as a server address.
std::string getifaddr_global(std::string_view ifname);
// An address of the interface in `family`: for AF_INET its primary one (as
// interface_ipv4), for AF_INET6 a global one first; "" when none.
std::string getifaddr(std::string_view ifname, int family);
// The first IPv4 address of an interface as a dotted quad, "" when none.
std::string get_ipv4_of(std::string_view name);
// The peer of that address on a point-to-point link as a dotted quad (the
// address itself on other links), "" when none.
std::string get_ipv4_peer_of(std::string_view name);

// Octet `index` (0-3) of a dotted IPv4 address; -1 when the text is not one.
int get_single_ip(std::string_view address, int index);
