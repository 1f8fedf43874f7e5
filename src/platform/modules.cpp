/*
 * Loads or unloads the modules of a list one by one, in the order written. Neither insmod nor
 * rmmod resolves dependencies, so a load list must name a module after those it needs, and an
 * unload list before them.
 */
#include "platform/modules.h"

#include <string>

#include "platform/exec.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/root.h"
#include "platform/text.h"

namespace nrv {

bool valid_module_name(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  for (char c : name)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-')) return false;
  return true;
}

bool module_loaded(std::string_view name) {
  // /proc/modules names use '_' where file names may use '-'.
  std::string want(name);
  for (char& c : want)
    if (c == '-') c = '_';
  auto mods = read_file("/proc/modules");
  // An unreadable list counts as not loaded: loading is then still tried, unloading is skipped.
  if (!mods) return false;
  for (auto line : split_fields(*mods, "\n")) {
    auto sp = line.find(' ');
    if (line.substr(0, sp) == want) return true;
  }
  return false;
}

namespace {

int for_each_module(std::string_view list, bool load) {
  int result = 0;
  for (auto word : split_words(list)) {
    if (!valid_module_name(word)) {
      nrv_loginfo("modules", "skipping bad module name \"%.*s\"", static_cast<int>(word.size()), word.data());
      // A bad name or a failed command makes the result -1, but the remaining words are still
      // handled.
      result = -1;
      continue;
    }
    if (record_mode()) {
      record_call((load ? "insmod " : "rmmod ") + std::string(word));
      continue;
    }
    // A module already in the wanted state is no error.
    if (module_loaded(word) == load) continue;
    if (eval_va_silence(load ? "insmod" : "rmmod", word) != 0) result = -1;
  }
  return result;
}

}  // namespace
}  // namespace nrv

int insmod(std::string_view list) { return nrv::for_each_module(list, true); }
int rmmod(std::string_view list) { return nrv::for_each_module(list, false); }
