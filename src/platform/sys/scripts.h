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

// For scripts this program writes that daemons run later, with an
// environment of their own (OpenVPN gives its scripts neither PATH nor
// ours):
// The absolute path of command `name` of this program ("service", "nvram",
// "startservice"): the name beside the running program, whose directory
// holds its links ("/sbin/nvram" when it runs as "/sbin/service").
std::string program_command(std::string_view name);
// The lines a generated shell script starts with after "#!/bin/sh": a fixed
// PATH (the root prefix's program directories first), and the variables of this program's environment (root prefix,
// backend, log file) exported, each quoted, so that what the script runs,
// this program included, acts on the same router.
std::string script_preamble();
}  // namespace nrv
