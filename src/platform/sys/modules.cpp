// Loading and unloading kernel modules: plain name lists, a module with
// parameters, and modprobe. Every load goes through load_module() below.
#include "platform/sys/modules.h"

#include <string>

#include "platform/sys/exec.h"
#include "platform/sys/files.h"
#include "platform/sys/log.h"
#include "platform/sys/module_params.h"
#include "platform/sys/root.h"
#include "text/text.h"
#include "text/validate.h"

namespace nrv {

bool valid_module_name(std::string_view name) { return name.size() <= 64 && valid_word(name, "_-"); }

bool module_loaded(std::string_view name) {
  // /proc/modules names use '_' where file names may use '-'.
  std::string want(name);
  for (char& c : want)
    if (c == '-') c = '_';
  auto mods = read_file("/proc/modules");
  if (!mods) return false;
  for (auto line : split_fields(*mods, "\n")) {
    auto sp = line.find(' ');
    if (line.substr(0, sp) == want) return true;
  }
  return false;
}

namespace {

bool checked(std::string_view module) {
  if (valid_module_name(module)) return true;
  nrv_loginfo("modules", "skipping bad module name \"%.*s\"", static_cast<int>(module.size()), module.data());
  return false;
}

// Runs one module command; in record mode writes its words to the call log
// instead. With `skip_when` (0: not loaded, 1: loaded) nothing runs when the
// module, argv[1], is in that state already. A kernel built without
// loadable modules (no /proc/modules) has in it all it will ever have:
// nothing runs then either.
int module_command(const Argv& argv, int skip_when = -1) {
  if (record_mode()) {
    std::string line;
    for (const auto& w : argv.words()) line += (line.empty() ? "" : " ") + w;
    record_call(line);
    return 0;
  }
  if (!f_exists("/proc/modules")) return 0;
  if (skip_when >= 0 && module_loaded(argv.words()[1]) == (skip_when == 1)) return 0;
  return argv.run_silent() == 0 ? 0 : -1;
}

int for_each_module(std::string_view list, bool load) {
  int result = 0;
  for (auto word : split_words(list)) {
    if (!checked(word)) {
      result = -1;
      continue;
    }
    if (module_command(Argv{load ? "insmod" : "rmmod", word}, load ? 1 : 0) != 0) result = -1;
  }
  return result;
}

bool valid_param(std::string_view p) {
  auto eq = p.find('=');
  if (eq == std::string_view::npos || eq == 0) return false;
  return valid_word(p.substr(0, eq), "_") && valid_word(p.substr(eq + 1), "_-.,");
}

}  // namespace
}  // namespace nrv

int insmod(std::string_view list) { return nrv::for_each_module(list, true); }
int rmmod(std::string_view list) { return nrv::for_each_module(list, false); }

int insmod_params(std::string_view module, std::initializer_list<std::string_view> params) {
  if (!nrv::checked(module)) return -1;
  nrv::Argv argv{"insmod", module};
  for (auto p : params) {
    if (!nrv::valid_param(p)) {
      nrv_loginfo("modules", "skipping %.*s: bad parameter", static_cast<int>(module.size()), module.data());
      return -1;
    }
    argv.add(p);
  }
  return nrv::module_command(argv, 1);
}

int insmod_file(std::string_view path, std::initializer_list<std::string_view> params) {
  if (!path.starts_with('/') || !nrv::safe_relative_path(path.substr(1))) return -1;
  nrv::Argv argv{"insmod", nrv::record_mode() ? std::string(path) : nrv::rooted(path)};
  for (auto p : params) {
    if (!nrv::valid_param(p)) {
      nrv_loginfo("modules", "skipping %.*s: bad parameter", static_cast<int>(path.size()), path.data());
      return -1;
    }
    argv.add(p);
  }
  return nrv::module_command(argv);
}

int modprobe(std::string_view module) {
  if (!nrv::checked(module)) return -1;
  return nrv::module_command(nrv::Argv{"modprobe", module});
}

int modprobe_all(std::span<const char* const> modules) {
  nrv::Argv argv{"modprobe", "-a"};
  for (const char* m : modules)
    if (nrv::checked(m)) argv.add(m);
  if (argv.words().size() == 2) return -1;
  return nrv::module_command(argv);
}

int modprobe_remove(std::string_view module) {
  if (!nrv::checked(module)) return -1;
  return nrv::module_command(nrv::Argv{"modprobe", "-r", module});
}
