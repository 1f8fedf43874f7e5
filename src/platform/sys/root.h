// The root prefix and the two system backends.
//
// NRV_ROOT (unset: "/") is put before every absolute path the program opens,
// creates, removes, links, mounts on or executes. NRV_SYS=record replaces each
// system-wide action by one line in $NRV_ROOT/.calls.
#pragma once

#include <string>
#include <string_view>

namespace nrv {

// The root prefix without a trailing slash; empty for the real root.
const std::string& root();

// `path` under the root prefix when it is absolute, unchanged otherwise.
std::string rooted(std::string_view path);

// True in record mode (NRV_SYS=record).
bool record_mode();

// True when record mode also records outside commands instead of running them
// (NRV_RECORD_COMMANDS=1).
bool record_commands();

// Appends one line to $NRV_ROOT/.calls. The line is written with one write().
void record_call(std::string_view line);

// Checks the environment once at start-up; returns false with a message on
// stderr when it is unusable (record mode without a root, unknown backend).
bool check_environment();

// Forget cached environment values (tests change the environment).
void reset_environment_cache();

}  // namespace nrv
