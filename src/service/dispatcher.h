// The dispatcher: `service <name> start|stop|restart|main [args...] [-f]`.
#pragma once

#include <cstdio>
#include <span>
#include <string_view>

#include "service/service_entry.h"

namespace nrv {

// Runs one invocation against `table`; the result is the exit status
// (-1 for the usage listing and every "not found"). Starts, stops and
// restarts of one row run one at a time (a lock file per row under
// "/var/lock/service", waited for at most row_lock_wait_ms, then logged and
// gone on without); other rows and main routines are not held up.
int dispatch(std::span<const ServiceEntry> table, int argc, char** argv);

// The longest wait for another run of the same row (tests shorten it).
inline int row_lock_wait_ms = 60000;

// Prints the usage listing of `table` under the program name `prog`.
void print_usage(std::span<const ServiceEntry> table, const char* prog, FILE* out);

// The first row named `name`, or null.
const ServiceEntry* find_service(std::span<const ServiceEntry> table, std::string_view name);

}  // namespace nrv
