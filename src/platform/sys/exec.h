// Running outside programs.
//
// Values reach programs as argument vectors. Shell lines (sysprintf,
// nrv_system) are for fixed text; a value that must go through a shell is
// quoted with sh_quote. A shell line that does not fit its buffer is not run.
//
// An absolute program path is looked up under the root prefix; a bare name on
// PATH. In record mode with NRV_RECORD_COMMANDS=1 commands are written to the
// call log instead of being run.
#pragma once

#include <sys/types.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

// Runs argv (null-terminated). `redirect` is null (inherit), ">FILE",
// ">>FILE" (stdout and stderr) or "<FILE". `timeout` in seconds, 0 waits for
// ever (a child still running then is killed). With `ppid` non-null the
// program is left running and its pid stored there.
// Result: the exit status, or -1 when it could not run or was killed.
int _evalpid(const char* const argv[], const char* redirect, int timeout, pid_t* ppid);
// The same, with a log line naming the program.
int _log_evalpid(const char* const argv[], const char* redirect, int timeout, pid_t* ppid);

namespace nrv {
int run_argv(const std::vector<std::string>& argv, const char* redirect, int timeout, pid_t* ppid, bool log);
// How long a daemon's start is watched.
inline constexpr int kDaemonSettleMs = 250;
// Starts a daemon in the background with a log line and watches it for
// kDaemonSettleMs: the start failed (-1, logged) when the program ends in
// that time with an error or a signal, or ends well (it went to the
// background) while no process named `process` runs. 0 when it runs. In
// record mode the command is recorded as by start_logged.
// `env` ("NAME=value") is added to the daemon's environment only.
int start_daemon(const std::vector<std::string>& argv, std::string_view process,
                 const std::vector<std::string>& env = {});
// Runs argv and waits, writing `input` to its standard input (a pipe: a
// password stays off the command line and out of the files); stdout and
// stderr are discarded. Recorded without the input. Exit status, or -1.
int run_with_input(const std::vector<std::string>& argv, std::string_view input);
// Runs argv and waits, stdin from `in_path` (empty: inherited) and stdout
// written to `out_path` (created 0600; stderr stays with the caller). Exit
// status, -1 when it could not run. Recorded instead with NRV_RECORD_COMMANDS=1.
int run_to_file(const std::vector<std::string>& argv, std::string_view in_path, std::string_view out_path);
// Runs argv and waits, with `env` ("NAME=value" each) added to the child's
// environment only (replacing a variable of the same name); this process's
// environment stays as it is. `redirect` as for run_argv. Exit status, -1
// when it could not run. Recorded instead with NRV_RECORD_COMMANDS=1, the
// settings before the words.
int run_with_env(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                 const char* redirect = nullptr);
// Runs argv and waits, its standard output read into `out` (at most
// `max_bytes`; the rest is read and dropped) and stderr left with the
// caller. The exit status; -1 when it could not run, -2 when it ended by a
// signal. Recorded instead with NRV_RECORD_COMMANDS=1 (no output).
int run_capture(const std::vector<std::string>& argv, std::string& out, size_t max_bytes = 65536);
// The words as one line for the call log, each quoted when it is not plain.
std::string command_line(const std::vector<std::string>& argv);
// A word list for one command line: arguments of any string-like type.
class Argv {
 public:
  Argv() = default;
  Argv(std::initializer_list<std::string_view> words) {
    for (auto w : words) words_.emplace_back(w);
  }
  Argv& add(std::string_view w) {
    words_.emplace_back(w);
    return *this;
  }
  const std::vector<std::string>& words() const { return words_; }
  int run() const { return run_argv(words_, nullptr, 0, nullptr, false); }
  int run_silent() const { return run_argv(words_, ">/dev/null", 0, nullptr, false); }
  int start_logged(pid_t* pid = nullptr) const { return run_argv(words_, nullptr, 0, pid ? pid : &dummy_, true); }
  // start_logged for a daemon, watched: see start_daemon.
  int start_daemon(std::string_view process) const;

 private:
  std::vector<std::string> words_;
  mutable pid_t dummy_ = 0;
};
}  // namespace nrv

// Runs a program with arguments and waits for it.
template <class... A>
int eval_va(std::string_view prog, const A&... args) {
  return nrv::Argv{prog, std::string_view(args)...}.run();
}
// The same with stdout and stderr discarded.
template <class... A>
int eval_va_silence(std::string_view prog, const A&... args) {
  return nrv::Argv{prog, std::string_view(args)...}.run_silent();
}
// Starts a daemon in the background and logs its start.
template <class... A>
int log_eval_va(std::string_view prog, const A&... args) {
  return nrv::Argv{prog, std::string_view(args)...}.start_logged();
}

// Formats a shell line and runs it; -1 without running when it is too long.
[[gnu::format(printf, 1, 2)]] int sysprintf(const char* fmt, ...);
// Runs a fixed shell line.
int nrv_system(const char* cmd);

namespace nrv {
// Runs `body` in a child of its own session and returns at once (the child
// exits with the body's result); -1 when no child could be made. The child
// holds none of the caller's lock files (lockfile.h).
int start_detached(int (*body)(void*), void* arg);

// Quotes a value for a POSIX shell: 'it'\''s'.
std::string sh_quote(std::string_view s);

// Runs argv inside a network namespace of its own (made for this run and
// gone after), stdin from `in_path`, stdout and stderr discarded. Used to ask
// the kernel whether it knows a netfilter extension without touching the
// live tables. Exit status, -1 when it could not run.
int run_in_new_netns(const std::vector<std::string>& argv, std::string_view in_path);
}  // namespace nrv
