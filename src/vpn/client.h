// The OpenVPN client's generated files and its policy routing.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/net/rules.h"

namespace nrv::vpn {

// One line of the policy list "openvpncl_route" as a rule of the policy
// table: the words from, to, iif, oif, fwmark, ipproto, sport, dport, each
// with a value of its type ("from" may be left out before an address). A
// line that is none is reported in `why` ("has NO valid IP address" for a
// bad address) and gives no rule.
std::optional<PolicyRule> parse_policy_line(std::string_view line, std::string& why);
// The rules of the list, in order (the list is logged first); each bad line
// is logged under "openvpn"
// ("ip rule <line> has NO valid IP address, not added to table 10").
std::vector<PolicyRule> policy_rules();
// Policy routing is asked for: a list and "openvpncl_spbr" 1 or 2.
bool policy_mode();

// A static key is chosen ("openvpncl_tls_btn" 2) and set.
bool client_static_key();
// The tunnel device: "tun1" or "tap1"; "" when "openvpncl_tuntap" is neither.
std::string client_dev();
// The uplink's gateway for table 10, "" when there is none.
std::string client_wan_gateway();

// "openvpn.conf"; -1 (logged) when a setting it cannot do without
// (device, protocol, server) is not valid. `credentials`: the credentials
// file was written.
int client_config(std::string& conf, bool credentials);
// "route-up.sh" and "route-down.sh".
std::string client_route_up(const std::vector<PolicyRule>& rules);
std::string client_route_down(const std::vector<PolicyRule>& rules);

// At the start: the rules of the list into table 10 and the table's routes
// (a prohibit default with the killswitch in mode 1, else the uplink's
// gateway, then the main table's routes).
void apply_policy_routing(const std::vector<PolicyRule>& rules);

}  // namespace nrv::vpn
