// Kernel modules by blank-separated lists of names.
#pragma once

#include <string_view>

// Loads each module of the list that is not loaded yet; 0 when all are loaded.
// A word that is not a module name (letters, digits, '_' and '-') is skipped
// with a log line. In record mode each load is written to the call log. On a
// kernel without loadable modules (no /proc/modules) nothing is loaded or
// unloaded, and the result is 0: what the kernel has is built in.
int insmod(std::string_view list);
// Unloads each module of the list that is loaded.
int rmmod(std::string_view list);

namespace nrv {
bool valid_module_name(std::string_view name);
bool module_loaded(std::string_view name);
}  // namespace nrv
