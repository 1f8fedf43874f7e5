#include "service/service_table.h"

#include "netservices/dnsmasq.h"
#include "service/rows.h"
#include "service/stops.h"

// clang-format off
// Rows in their fixed order; columns: name, start, deps, proc, stop, main, restart.
static const ServiceEntry kServiceTable[] = {
    {"crashtest", start_crashtest, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"dns_clear_resolv", start_dns_clear_resolv, nullptr, nullptr, stop_dns_clear_resolv, nullptr, nullptr},
    {"restart_dns", nullptr, nullptr, nullptr, nullptr, restart_dns_main, nullptr},
    {"dnsmasq", start_dnsmasq, nullptr, nullptr, stop_dnsmasq, nullptr, restart_dnsmasq},
};
// clang-format on

std::span<const ServiceEntry> service_table() { return kServiceTable; }
