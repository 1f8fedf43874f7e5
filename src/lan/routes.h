// Static routes, default routes, policy rules and the route lists left by
// the DHCP clients (row set_routes).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/net/route_ext.h"
#include "platform/net/rules.h"

int start_set_routes();
// Adds the routes of a DHCP client's route list file (see parse_dhcp_routes);
// a line that is no route is logged and skipped, a route already there is fine.
void add_dhcp_routes(const char* path);
// `action` is "add" or "del"; `list` holds "pbr_rule" entries.
int apply_policy_rules(const char* action, std::string_view list);

namespace nrv::lan {

// One "static_route" entry, parsed. `why` says what was wrong when it is none.
struct StaticRoute {
  RouteSpec spec;
  bool replaces_default = false;  // a default route outside a table
};
std::optional<StaticRoute> parse_static_route(std::string_view entry, std::string& why);

// One "pbr_rule" entry. `why` is set when it is none: a bad field, or an
// entry that selects nothing.
std::optional<PolicyRule> parse_policy_rule(std::string_view entry, std::string& why);

// Routes of a DHCP client's route list: lines of "route add ...", "ip route
// add ..." commands or "destination/prefix router" pairs. Lines that are none
// of these are reported in `bad` (1-based line numbers) and left out.
std::vector<RouteSpec> parse_dhcp_routes(std::string_view text, std::vector<int>& bad);

}  // namespace nrv::lan
