// The per-port settings of "bridgesif" entries (priority, hairpin, STP state,
// path cost), applied to a port that joined its bridge later.
#pragma once

#include <optional>
#include <string_view>

namespace nrv::lan {

// For every "bridgesif" entry whose interface field is `match`, applies the
// entry's port fields to `port` on `bridge` (the entry's own bridge when
// none). An entry with a bad field is skipped with a log line.
void apply_port_settings(std::string_view match, std::string_view port, std::optional<std::string_view> bridge);

}  // namespace nrv::lan
