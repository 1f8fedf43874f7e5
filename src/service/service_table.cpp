#include "service/service_table.h"

#include "service/rows.h"

// clang-format off
// Rows in their fixed order; columns: name, start, deps, proc, stop, main, restart.
static const ServiceEntry kServiceTable[] = {
    {"crashtest", start_crashtest, nullptr, nullptr, nullptr, nullptr, nullptr},
};
// clang-format on

std::span<const ServiceEntry> service_table() { return kServiceTable; }
