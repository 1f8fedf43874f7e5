// Reading the IPv4 address of an interface from the kernel.
#pragma once

#include <optional>
#include <string_view>

#include "platform/validate.h"

namespace nrv {
// The first IPv4 address of the interface (its primary) with its prefix.
std::optional<Cidr> interface_ipv4(std::string_view ifname);
}  // namespace nrv

// "192.168.1.1/24" for the interface's primary IPv4 address; "" when it has none.
std::string get_ipfrominterface(std::string_view ifname);
