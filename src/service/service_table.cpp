#include "service/service_table.h"

#include "daemons/deps.h"
#include "firewall/firewall.h"
#include "service/rows.h"
#include "service/stops.h"

// clang-format off
// Rows in their fixed order; columns: name, start, deps, proc, stop, main, restart.
static const ServiceEntry kServiceTable[] = {
    {"conntrack", start_conntrack, nullptr, nullptr, stop_conntrack, nullptr, nullptr},
    {"crashtest", start_crashtest, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"firewall", start_firewall, nullptr, nullptr, stop_firewall, nullptr, nullptr},
    {"iptqueue", start_iptqueue, nullptr, nullptr, stop_iptqueue, nullptr, nullptr},
    {"loadfwmodules", start_loadfwmodules, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"sysctl_cleanup", start_sysctl_cleanup, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"sysctl_config", start_sysctl_config, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"test_ndpi", start_test_ndpi, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"vpn_modules", start_vpn_modules, vpn_modules_deps, nullptr, stop_vpn_modules, nullptr, nullptr},
};
// clang-format on

std::span<const ServiceEntry> service_table() { return kServiceTable; }
