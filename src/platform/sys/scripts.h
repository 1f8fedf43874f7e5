// Running scripts kept as files (user scripts, scripts written from settings).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace nrv {
// Runs the script at `path` (under the root prefix) with `args` and waits for
// it: executed directly when its owner-execute bit is set, else read by
// /bin/sh. `silent` discards its output. The exit status, -1 when it could not
// run. With NRV_RECORD_COMMANDS the run is recorded as "exec <path> <args>".
int run_script(std::string_view path, const std::vector<std::string>& args = {}, bool silent = false);
// The same left running in the background; 0 when it started.
int start_script(std::string_view path);
// True when the file exists and its owner-execute bit is set.
bool owner_executable(std::string_view path);
}  // namespace nrv
