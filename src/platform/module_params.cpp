/*
 * Builds insmod and modprobe commands for one module. Names and parameters are checked before
 * anything runs, then a shared runner either records the command line or executes it and reduces
 * its status to 0 or -1.
 */
#include "platform/module_params.h"

#include <string>

#include "platform/exec.h"
#include "platform/log.h"
#include "platform/modules.h"
#include "platform/root.h"
#include "platform/validate.h"

namespace {

bool valid_param(std::string_view p) {
  auto eq = p.find('=');
  // A parameter needs a name before its first "=": "debug" and "=1" are both refused.
  if (eq == std::string_view::npos || eq == 0) return false;
  return nrv::valid_word(p.substr(0, eq), "_") && nrv::valid_word(p.substr(eq + 1), "_-.,");
}

bool checked(std::string_view module) {
  if (nrv::valid_module_name(module)) return true;
  // A string_view need not end in a null byte, so its length is passed along.
  nrv_loginfo("modules", "skipping bad module name \"%.*s\"", static_cast<int>(module.size()), module.data());
  return false;
}

int run(nrv::Argv argv, const std::string& record_line) {
  if (nrv::record_mode()) {
    nrv::record_call(record_line);
    return 0;
  }
  return argv.run_silent() == 0 ? 0 : -1;
}

}  // namespace

int insmod_params(std::string_view module, std::initializer_list<std::string_view> params) {
  if (!checked(module)) return -1;
  nrv::Argv argv{"insmod", module};
  std::string line = "insmod " + std::string(module);
  for (auto p : params) {
    // One bad parameter gives up the whole load, rather than loading the module with part of its
    // settings.
    if (!valid_param(p)) {
      nrv_loginfo("modules", "skipping %.*s: bad parameter", static_cast<int>(module.size()), module.data());
      return -1;
    }
    argv.add(p);
    line += " " + std::string(p);
  }
  return run(argv, line);
}

int modprobe(std::string_view module) {
  if (!checked(module)) return -1;
  return run(nrv::Argv{"modprobe", module}, "modprobe " + std::string(module));
}

int modprobe_remove(std::string_view module) {
  if (!checked(module)) return -1;
  return run(nrv::Argv{"modprobe", "-r", module}, "modprobe -r " + std::string(module));
}
