#include "platform/sys/scripts.h"

#include <sys/stat.h>

#include "platform/sys/exec.h"
#include "platform/sys/root.h"

namespace nrv {

bool owner_executable(std::string_view path) {
  struct stat st;
  return ::stat(rooted(path).c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR);
}

namespace {

std::vector<std::string> script_argv(std::string_view path, const std::vector<std::string>& args) {
  std::vector<std::string> argv;
  if (record_commands() || owner_executable(path)) {
    argv.emplace_back(path);  // run_argv puts it under the root
  } else {
    argv.emplace_back("/bin/sh");
    argv.push_back(rooted(path));
  }
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

}  // namespace

int run_script(std::string_view path, const std::vector<std::string>& args, bool silent) {
  if (path.empty() || path.front() != '/') return -1;
  return run_argv(script_argv(path, args), silent ? ">/dev/null" : nullptr, 0, nullptr, false);
}

int start_script(std::string_view path) {
  if (path.empty() || path.front() != '/') return -1;
  pid_t pid = 0;
  return run_argv(script_argv(path, {}), nullptr, 0, &pid, false);
}

}  // namespace nrv
