// Choices the bring-up makes before the uplink client starts: the WAN MAC
// and the MTU by protocol.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace nrv::wan {

// PPPoE (also dual-access), PPTP and L2TP: the link runs over "wan_ifname".
bool ppp_over_wan_ifname(std::string_view proto);

// The MAC the WAN interface `phys` gets, from the settings: a cloned one, a
// client interface's (a wireless station or client bridge) or the uplink's
// default. "" when none can be made.
std::string wan_choose_mac(std::string_view proto, std::string_view phys, const std::optional<std::string>& client);

// "wan_mtu" and "mtu_enable" made sound for the protocol.
struct MtuChange {
  std::optional<int> wan_mtu;  // the new "wan_mtu", when it changes
  bool enable = false;         // "mtu_enable" becomes 1
};
MtuChange normalise_mtu(std::string_view proto, bool mtu_enable, int wan_mtu);
// Normalises the stored keys and returns the MTU for `phys`: its configured
// one, or "wan_mtu" when set by hand for a protocol that is not PPP over the
// WAN port; -1 when neither is known.
int wan_mtu_for(std::string_view proto, std::string_view phys);

}  // namespace nrv::wan
