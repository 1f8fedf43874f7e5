// Processor queries.
#pragma once

namespace nrv {
// The number of online processors, from "/sys/devices/system/cpu/online"
// ("0-3", "0,2-5"); 1 when it cannot be read.
int online_cpus();
}  // namespace nrv
