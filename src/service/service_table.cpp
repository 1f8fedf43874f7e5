#include "service/service_table.h"

#include "boot/accounts.h"
#include "boot/defaults.h"
#include "boot/drivers.h"
#include "service/rows.h"
#include "service/stops.h"

// clang-format off
// Rows in their fixed order; columns: name, start, deps, proc, stop, main, restart.
static const ServiceEntry kServiceTable[] = {
    {"crashtest", start_crashtest, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"defaults", start_defaults, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"drivers", start_drivers, nullptr, nullptr, stop_drivers, nullptr, nullptr},
    {"drivers_net", start_drivers_net, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"mkfiles", start_mkfiles, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"nvram", start_nvram, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"restore_defaults", start_restore_defaults, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"setpasswd", nullptr, nullptr, nullptr, nullptr, setpasswd_main, nullptr},
    {"setuserpasswd", nullptr, nullptr, nullptr, nullptr, setuserpasswd_main, nullptr},
};
// clang-format on

std::span<const ServiceEntry> service_table() { return kServiceTable; }
