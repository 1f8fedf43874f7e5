/*
 * Finds built-in defaults by a linear scan, where the first entry of a key wins, and lets a stored
 * value that is not empty override them.
 */
#include "store/defaults.h"

#include "store/nvram.h"

namespace nrv {

const char* builtin_default(std::string_view key) {
  for (unsigned i = 0; i < nrv_builtin_defaults_count; ++i)
    if (key == nrv_builtin_defaults[i].key) return nrv_builtin_defaults[i].value;
  return nullptr;
}

std::string setting_or_builtin(std::string_view key) {
  const char* v = nvram_safe_get(key);
  if (*v) return v;
  const char* d = builtin_default(key);
  return d ? d : "";
}

}  // namespace nrv
