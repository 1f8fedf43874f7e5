/*
 * Runs script files through run_argv and builds the text that generated scripts need to find this
 * program again. script_argv() chooses between direct execution and /bin/sh for both the waiting
 * and the background start. program_command() and script_preamble() run nothing; they return
 * strings to be written into a script.
 */
#include "platform/sys/scripts.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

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
  // When commands are recorded the plain path is kept whatever the file's mode, so the record does
  // not depend on the file.
  if (record_commands() || owner_executable(path)) {
    argv.emplace_back(path);  // run_argv puts it under the root
  } else {
    argv.emplace_back("/bin/sh");
    // Here the script is an argument, not the program word, so the prefix is added by hand.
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

std::string program_command(std::string_view name) {
  char buf[4096];
  // readlink() adds no terminator; its return value gives the length.
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  std::string_view self = n > 0 ? std::string_view(buf, static_cast<size_t>(n)) : std::string_view("/sbin/service");
  // A program replaced while it runs reads "<path> (deleted)".
  if (self.ends_with(" (deleted)")) self.remove_suffix(10);
  // The slash is kept: "/usr/sbin/service" with "nvram" gives "/usr/sbin/nvram".
  return std::string(self.substr(0, self.rfind('/') + 1)) + std::string(name);
}

std::string script_preamble() {
  // Under a root prefix its program directories come first, as they do for
  // the absolute paths this program runs.
  std::string path;
  if (!root().empty())
    for (const char* d : {"/sbin", "/usr/sbin", "/bin", "/usr/bin"}) path += rooted(d) + ":";
  std::string s = "PATH=" + sh_quote(path + "/sbin:/usr/sbin:/bin:/usr/bin") + "\nexport PATH\n";
  // Unset variables are left out; quoting keeps a value with spaces one word.
  for (const char* var : {"NRV_ROOT", "NRV_SYS", "NRV_RECORD_COMMANDS", "NRV_LOG", "NRV_DEBUG"})
    if (const char* v = std::getenv(var)) s += std::string("export ") + var + "=" + sh_quote(v) + "\n";
  return s;
}

int start_script(std::string_view path) {
  if (path.empty() || path.front() != '/') return -1;
  // Passing a pid pointer asks run_argv for a background start; the pid itself is dropped.
  pid_t pid = 0;
  return run_argv(script_argv(path, {}), nullptr, 0, &pid, false);
}

}  // namespace nrv
