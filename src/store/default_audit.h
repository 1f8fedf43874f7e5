// Keeping the defaults table complete.
//
// With NRV_DEBUG_DEFAULTS set, every read of a key that has no default and
// needs one (see RuntimeKey) is logged once per process under "nvram":
// "read of KEY, which has no default". The value "1" audits against the
// built-in table; any other value names a defaults file (the format of
// data/defaults.txt, a path under the root prefix) to audit against
// instead, so a table can be tried before it is built in. Off, a read
// costs one test of a flag.
#pragma once

#include <span>
#include <string_view>

namespace nrv::store {

void audit_read(std::string_view key);

// A key that needs no default: written while the router runs, or one per
// interface or number (src/store/runtime_keys.cpp). `pattern` is the key,
// where "#" stands for a number, "*" for any text and "<if>" for an
// interface name.
struct RuntimeKey {
  const char* pattern;
  const char* writer;  // who writes it
};
std::span<const RuntimeKey> runtime_keys();
bool is_runtime_key(std::string_view key);

}  // namespace nrv::store
