// Logging: informational lines under a tag, daemon start reports, debug lines.
//
// Lines go to syslog(3) under their tag (not when a root prefix is set, so tests
// never reach the host's log). When NRV_LOG names a file, each line is also
// appended there as "tag: text". Debug lines are written only when NRV_DEBUG is
// set in the environment.
#pragma once

#include <string_view>

[[gnu::format(printf, 2, 3)]] void nrv_loginfo(const char* tag, const char* fmt, ...);
void nrv_logstart(const char* tag, int result);
[[gnu::format(printf, 2, 3)]] void nrv_debug(int category, const char* fmt, ...);

namespace nrv {
// One line under `tag` at the given syslog priority.
void log_line(int priority, std::string_view tag, std::string_view text);
bool debug_enabled();
}  // namespace nrv
