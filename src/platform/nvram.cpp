// Placeholder store: replaced by the snapshot + journal implementation.
#include "platform/nvram.h"

#include <map>
#include <string>

namespace {
std::map<std::string, std::string, std::less<>> g_store;
}

// The pointer leads into the stored string: setting or unsetting the key, or a reset, can leave it
// dangling, so copy the value before then.
const char* nvram_get(std::string_view key) {
  auto it = g_store.find(key);
  return it == g_store.end() ? nullptr : it->second.c_str();
}
const char* nvram_safe_get(std::string_view key) {
  const char* v = nvram_get(key);
  return v ? v : "";
}
int nvram_set(std::string_view key, std::string_view value) {
  g_store[std::string(key)] = std::string(value);
  return 0;
}
int nvram_unset(std::string_view key) {
  auto it = g_store.find(key);
  if (it != g_store.end()) g_store.erase(it);
  return 0;
}
bool nvram_states(std::string_view) { return true; }
void nvram_delstates(std::string_view) {}
namespace nrv {
void nvram_reset_for_tests() { g_store.clear(); }
}  // namespace nrv
// Compares text, not numbers: 1 matches "1" but not "01", and an unset key reads as "" and matches
// no number.
bool nvram_matchi(std::string_view key, int n) { return std::to_string(n) == nvram_safe_get(key); }
