/*
 * Logs the first read of each key that has no default and is not a runtime key. The Audit object
 * is built from the environment on the first call of audit_read and kept until the process ends,
 * so a later change of the variable has no effect.
 */
#include "store/default_audit.h"

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "platform/sys/files.h"
#include "platform/sys/log.h"
#include "store/defaults.h"

namespace nrv::store {
namespace {

struct Audit {
  bool builtin = true;
  std::set<std::string, std::less<>> keys;    // of the file audited against
  std::set<std::string, std::less<>> logged;  // once per process

  bool has_default(std::string_view key) const {
    if (!builtin) return keys.count(key) > 0;
    if (builtin_default(key)) return true;
    // The board is not compared: a default for one board type is enough.
    for (unsigned i = 0; i < nrv_board_defaults_count; ++i)
      if (key == nrv_board_defaults[i].key) return true;
    return false;
  }
};

// The keys of a defaults file: "key=value" lines, in sections or not.
void read_keys(const char* path, Audit& a) {
  // A file that cannot be read counts as empty, so no key then has a default.
  std::string text = nrv::read_file(path).value_or("");
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + pos, end - pos);
    pos = end + 1;
    size_t eq = line.find('=');
    if (line.empty() || line[0] == '#' || line[0] == '[' || eq == 0 || eq == std::string_view::npos) continue;
    a.keys.emplace(line.substr(0, eq));
  }
}

Audit* from_env() {
  const char* v = std::getenv("NRV_DEBUG_DEFAULTS");
  if (!v || !*v) return nullptr;
  auto* a = new Audit;
  if (std::strcmp(v, "1") != 0) {
    a->builtin = false;
    read_keys(v, *a);
  }
  return a;
}

}  // namespace

void audit_read(std::string_view key) {
  static Audit* const audit = from_env();
  if (!audit || audit->has_default(key) || is_runtime_key(key)) return;
  // emplace reports false for a key already logged, which ends the repeat here.
  if (!audit->logged.emplace(key).second) return;
  nrv_loginfo("nvram", "read of %.*s, which has no default", static_cast<int>(key.size()), key.data());
}

}  // namespace nrv::store
