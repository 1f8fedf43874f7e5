// The ports of "bridgesif" (bridge>interface>priority>hairpin>stp>path cost):
// one parser for an entry and one applier of its port fields, for the bridge
// ports row, the station sub-interfaces of hotplug and setportprio.
#pragma once

#include <optional>
#include <string_view>

namespace nrv::lan {

struct BridgePort {
  std::string_view bridge, ifname;
  std::optional<int> prio, hairpin, stp, cost;
};

// nullopt, with a log line naming the entry, when a name or a present field
// is bad. An entry without bridge or interface is left to the caller's walk.
std::optional<BridgePort> parse_bridge_port(std::string_view entry);

// Sets the present port fields of `p` on `port` in `bridge`.
void set_port_fields(const BridgePort& p, std::string_view bridge, std::string_view port);

// For every "bridgesif" entry whose interface field is `match`, applies the
// entry's port fields to `port` on `bridge` (the entry's own bridge when
// none). Entries of bridges named "EOP..." are not ours.
void apply_port_settings(std::string_view match, std::string_view port, std::optional<std::string_view> bridge);

}  // namespace nrv::lan
