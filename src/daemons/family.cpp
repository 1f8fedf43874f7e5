/*
 * Brings a daemon up from its Member row, which holds settings keys, flags, file lines, arguments
 * and optional hooks. start_member drives the steps in order: stop the old process, test whether
 * the member is enabled, prepare, write the configuration, then reload or launch. A step that
 * returns failure ends the start with -1, while a disabled member counts as success. The other
 * functions check values, paths and folders for those steps and for the hooks.
 */
#include "daemons/family.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "daemons/stops.h"
#include "platform/sys/files.h"
#include "platform/sys/log.h"
#include "platform/sys/root.h"
#include "router/daemon_control.h"
#include "router/daemon_support.h"
#include "store/nvram.h"
#include "text/text.h"
#include "text/validate.h"

namespace nrv::daemons {
namespace {

// With enable_is_one just 1 turns the member on; without it just 0 turns it off, so a value of 2
// passes the second test but not the first. enable_fn can still refuse after the key has passed.
bool enabled(const Member& m) {
  if (m.enable_key) {
    if (m.enable_is_one ? !nvram_matchi(m.enable_key, 1) : nvram_matchi(m.enable_key, 0)) return false;
  }
  return !m.enable_fn || m.enable_fn();
}

const char* tag_of(const Member& m) { return m.log_tag ? m.log_tag : (m.process ? m.process : m.name); }

// The file text from the member's lines; a value that does not pass its
// check is left out with a log line naming its key.
std::string lines_text(const Member& m) {
  std::string text;
  for (const Line& l : m.lines) {
    if (!l.key) {
      // Added without formatting, so a "%" in a line that has no key stays as written.
      text += l.fmt;
      text += '\n';
      continue;
    }
    std::string_view v = nvram_safe_get(l.key);
    if (v.empty() || !value_ok(tag_of(m), l.key, v, l.check, m.max_value, m.quotes)) continue;
    text += nrv::format(l.fmt, std::string(v).c_str());
    text += '\n';
  }
  return text;
}

int build_argv(const Member& m, nrv::Argv& argv) {
  for (const Arg& a : m.args) {
    switch (a.kind) {
      case Arg::kWord:
        argv.add(a.word);
        break;
      case Arg::kConfPath:
        argv.add(daemon_path(conf_path(m)));
        break;
      case Arg::kPair: {
        std::string_view v = nvram_safe_get(a.key);
        if (v.empty()) break;
        // Unlike a bad value in lines_text, one here stops the start. An empty value drops the
        // option word too, so no option is left without its argument.
        if (!value_ok(tag_of(m), a.key, v, a.check, m.max_value)) return -1;
        argv.add(a.word).add(v);
        break;
      }
    }
  }
  return m.build_args ? m.build_args(argv) : 0;
}

// The daemon a start leaves running.
std::string daemon_name(const Member& m, const nrv::Argv& argv) {
  if (m.process) return m.process;
  std::string_view prog = argv.words()[0];
  // "/usr/sbin/foo" gives "foo". With no slash rfind returns npos, and adding 1 wraps to 0, which
  // keeps the whole word.
  return std::string(prog.substr(prog.rfind('/') + 1));
}

}  // namespace

std::string daemon_path(std::string_view path) { return nrv::rooted(path); }

int write_daemon_file(const char* tag, std::string_view path, std::string_view text, mode_t mode) {
  if (nrv::write_file(path, text, mode) == 0) return 0;
  // Logging may change errno, and start_member still prints it under kReportConf.
  const int err = errno;
  nrv_loginfo(tag, "cannot write %.*s: %s", static_cast<int>(path.size()), path.data(), std::strerror(err));
  errno = err;
  return -1;
}

namespace {

void log_refused(const char* tag, const char* path) {
  nrv_loginfo(tag, "%s refused: %s", path, errno == ELOOP || errno == EPERM ? "a link or not root's own" : std::strerror(errno));
}

}  // namespace

bool own_dir(const char* tag, const char* path, mode_t mode) {
  if (nrv::make_own_dir(path, mode) == 0) return true;
  log_refused(tag, path);
  return false;
}

bool own_dir(const char* tag, const nrv::OwnDir& dir) {
  if (!dir.ok()) log_refused(tag, dir.path().c_str());
  return dir.ok();
}

// Both the writing step and the kConfPath argument take the path from here, so the daemon is
// pointed at the file just written.
std::string conf_path(const Member& m) {
  if (!m.conf) return {};
  if (m.conf[0] == '/') return m.conf;
  return getdefaultconfig(m.name, m.conf);
}

// kToken looks at value[0], so the value must not be empty; lines_text and build_argv skip empty
// ones before they call.
bool value_ok(const char* tag, const char* key, std::string_view value, Check check, size_t max,
              std::string_view quotes) {
  bool ok = value.size() <= max;
  switch (check) {
    case Check::kText:
      ok = ok && nrv::safe_text(value, quotes);
      break;
    case Check::kToken:
      ok = ok && nrv::safe_text(value, "\"'` \t\\") && value[0] != '-' && value[0] != '#';
      break;
    case Check::kPort:
      ok = ok && nrv::parse_port(value).has_value();
      break;
    case Check::kIpv4:
      ok = ok && nrv::parse_ipv4(value).has_value();
      break;
  }
  if (!ok) nrv_loginfo(tag, "%s refused: not a valid value", key);
  return ok;
}

void replace_rule(const char* table, const char* chain, const std::vector<std::string>& rule, bool insert,
                  bool may_exist) {
  std::vector<std::string> argv{"iptables"};
  if (*table) argv.insert(argv.end(), {"-t", table});
  // Remembers where the operation stands, so the same words serve for delete and insert: index 3
  // after "-t nat", 1 when table is empty.
  const size_t op = argv.size();
  argv.insert(argv.end(), {"-D", chain});
  argv.insert(argv.end(), rule.begin(), rule.end());
  // One -D deletes one copy: on until none is left (a recorded command
  // stands for all of them).
  for (int n = 0; may_exist && n < 64 && nrv::run_argv(argv, ">/dev/null", 0, nullptr, false) == 0 &&
                  !nrv::record_commands();
       ++n) {
  }
  if (!insert) return;
  argv[op] = "-I";
  nrv::run_argv(argv, nullptr, 0, nullptr, false);
}

int start_member(const Member& m) {
  if (!(m.flags & (kNoStopFirst | kReload))) nrv::stop_row(m.name);
  if (!enabled(m)) {
    // Matters for members whose flags skipped the stop above.
    if (m.flags & kStopWhenDisabled) nrv::stop_row(m.name);
    return 0;
  }
  if (m.flags & kTimeZone) update_timezone();
  if (m.prepare && m.prepare() != 0) return -1;
  if (m.conf) {
    std::string text = lines_text(m);
    if (m.write && m.write(text) != 0) return -1;
    if (write_daemon_file(tag_of(m), conf_path(m), text, m.conf_mode) != 0) {
      if (m.flags & kReportConf) std::fprintf(stderr, "%s: %s\n", conf_path(m).c_str(), std::strerror(errno));
      return -1;
    }
  }
  // A reload that works ends here, without log_msg or after; one that fails falls through to a
  // normal launch.
  if ((m.flags & kReload) && m.process && reload_daemon(m.process) == 0) return 0;
  if (m.launch) {
    if (m.launch() != 0) return -1;
  } else if (!m.args.empty() || m.build_args) {
    nrv::Argv argv;
    if (build_argv(m, argv) != 0) return -1;
    if (m.flags & kStartScript)
      argv.start_logged();
    else if (argv.start_daemon(daemon_name(m, argv)) != 0)
      return -1;
  }
  if (m.log_msg) nrv_loginfo(tag_of(m), "%s", m.log_msg);
  if (m.after) m.after();
  return 0;
}

}  // namespace nrv::daemons
