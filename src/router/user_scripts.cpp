/*
 * Runs user scripts from fixed directories and writes scripts held in settings to /tmp. A pattern
 * picks files by the end of their name or, for the two SysV patterns, by a strict name form plus
 * the owner's execute bit. A script's result does not reach the caller.
 */
#include "router/user_scripts.h"

#include <string>
#include <vector>

#include "platform/sys/dirlist.h"
#include "platform/sys/files.h"
#include "platform/sys/scripts.h"
#include "store/nvram.h"
#include "text/validate.h"

namespace {

constexpr const char* kScriptDirs[] = {
    "/etc/config",           "/jffs/etc/config", "/mmc/etc/config", "/tmp/etc/config",
    "/usr/local/etc/config", "/sd/etc/config",   "/opt/etc/init.d",
};

constexpr size_t kMaxScriptPath = 127;

// "K**": more than three characters, the first three from "K1234567890" with
// the first one 'K' (K10vpn; not K1vpn, not K100vpn).
bool sysv_name(std::string_view name, char letter) {
  if (name.size() <= 3 || name[0] != letter) return false;
  const std::string allowed = std::string(1, letter) + "1234567890";
  for (size_t i = 0; i < 3; ++i)
    if (allowed.find(name[i]) == std::string::npos) return false;
  // The fourth character must lie outside the set: S50web passes, S500web has a digit too many.
  return allowed.find(name[3]) == std::string::npos;
}

}  // namespace

int run_config_scripts(const char* directory, const char* pattern) {
  if (!directory || !pattern) return 0;
  std::string_view pat = pattern;
  bool kill = pat == "K**", start = pat == "S**";
  for (const std::string& name : nrv::dir_entries(directory)) {
    if (kill || start) {
      if (!sysv_name(name, kill ? 'K' : 'S')) continue;
    } else if (name.size() < pat.size() || name.compare(name.size() - pat.size(), pat.size(), pat) != 0) {
      continue;
    }
    std::string path = std::string(directory) + "/" + name;
    // A path of 128 characters or more is passed over without a log line.
    if (path.size() > kMaxScriptPath) continue;
    if ((kill || start) && !nrv::owner_executable(path)) continue;
    nrv::run_script(path, {}, true);
  }
  return 0;
}

int run_custom_scripts(const char* pattern) {
  for (const char* dir : kScriptDirs) run_config_scripts(dir, pattern);
  return 0;
}

int write_rc_script(const char* key) {
  // The key becomes part of the file name, so it is checked before the path is built.
  if (!key || !*key || std::string_view(key).size() > 99 || !nrv::valid_word(key)) return -1;
  std::string path = std::string("/tmp/.") + key;
  std::string_view value = nvram_safe_get(key);
  // An emptied setting leaves no old script behind to be run.
  if (value.empty()) return nrv::remove_file(path);
  std::string text;
  // The kernel needs a "#!" line to pick the interpreter; a value that brings its own keeps it.
  if (value.size() < 3 || value.substr(0, 2) != "#!") text = "#!/bin/sh\n";
  // A carriage return left at the end of the "#!" line would become part of the interpreter's
  // name.
  for (char c : value)
    if (c != '\r') text.push_back(c);
  return nrv::write_file(path, text, 0700);
}
