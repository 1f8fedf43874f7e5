#include "service/service_table.h"

#include "lan/lan.h"
#include "service/rows.h"
#include "service/stops.h"

// clang-format off
// Rows in their fixed order; columns: name, start, deps, proc, stop, main, restart.
static const ServiceEntry kServiceTable[] = {
    {"bonding", start_bonding, nullptr, nullptr, stop_bonding, nullptr, nullptr},
    {"bridgesif", start_bridgesif, nullptr, nullptr, stop_bridgesif, nullptr, nullptr},
    {"bridging", start_bridging, nullptr, nullptr, stop_bridging, nullptr, nullptr},
    {"config_vlan", start_config_vlan, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"crashtest", start_crashtest, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"lan", start_lan, nullptr, nullptr, stop_lan, nullptr, nullptr},
    {"setup_vlans", start_setup_vlans, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"stabridge", start_stabridge, nullptr, nullptr, stop_stabridge, nullptr, nullptr},
    {"vlantagging", start_vlantagging, nullptr, nullptr, stop_vlantagging, nullptr, nullptr},
};
// clang-format on

std::span<const ServiceEntry> service_table() { return kServiceTable; }
