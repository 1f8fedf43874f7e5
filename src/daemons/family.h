// The daemon family: services that turn a few settings into one configuration
// file and one running daemon. Each member is one description (when it runs,
// how it starts, what it writes, its command line); one generic start reads
// it. Members that need more keep hooks but share the shape.
#pragma once

#include <sys/types.h>

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sys/exec.h"

namespace nrv {
class OwnDir;
}

namespace nrv::daemons {

enum Flags : unsigned {
  kNoStopFirst = 1u << 0,       // the start does not stop a running daemon first
  kReload = 1u << 1,            // SIGHUP a running daemon instead of restarting it
  kStopWhenDisabled = 1u << 2,  // disabling stops the running daemon
  kTimeZone = 1u << 3,          // export the time zone before the launch
  kStartScript = 1u << 4,       // the command is a script that starts the daemons and ends
  kReportConf = 1u << 5,        // a configuration file that cannot be written is named on stderr
};

// What a value must look like to be written into a line.
enum class Check {
  kText,   // free text: no control characters (CR, LF...), none of the file's quotes
  kToken,  // one word: printable, no blanks or quotes, not starting with '-' or '#'
  kPort,   // 1-65535
  kIpv4,   // dotted quad
};

// One line of a configuration file: `fmt` with one %s taking the value of
// `key` (written only when the key is not empty), or fixed text when `key`
// is null. The line break is added.
struct Line {
  const char* fmt;
  const char* key = nullptr;
  Check check = Check::kText;
};

// One word of a command line: a fixed word; the configuration path; or a
// pair "word value" present only when `key` is not empty.
struct Arg {
  enum Kind { kWord, kConfPath, kPair } kind;
  const char* word = nullptr;
  const char* key = nullptr;
  Check check = Check::kToken;
};

struct Member {
  const char* name;  // the row name and the stop described for it
  // Enabled when `enable_key` is not "0" (`enable_is_one`: is "1"), and
  // `enable_fn` (when set) agrees. Neither set: always.
  const char* enable_key = nullptr;
  bool enable_is_one = false;
  bool (*enable_fn)() = nullptr;
  unsigned flags = 0;
  const char* process = nullptr;  // the daemon, for a reload
  // The configuration file: a name for getdefaultconfig ("snmpd.conf") or an
  // absolute path, its mode, lines and the characters it uses as quotes.
  const char* conf = nullptr;
  mode_t conf_mode = 0644;
  std::span<const Line> lines = {};
  const char* quotes = "";
  size_t max_value = 255;  // longest value a line takes
  // Work of the member before its file is written (directories, rules) and
  // more text for the file; either returns -1 to refuse the start.
  int (*prepare)() = nullptr;
  int (*write)(std::string& text) = nullptr;
  // The command line, or a builder for one that needs more; a builder returns
  // -1 to refuse. `launch` replaces the command for members that start in
  // their own way (a shell line, a script). A daemon that ends right after
  // its start (`process`, else the command's own name, not running) is a
  // failed start.
  std::span<const Arg> args = {};
  int (*build_args)(nrv::Argv& argv) = nullptr;
  int (*launch)() = nullptr;
  const char* log_tag = nullptr;  // the message logged after the launch
  const char* log_msg = nullptr;
  void (*after)() = nullptr;      // work after the launch (firewall openings)
};

// Runs the common start of a member: stop first, enable test, time zone,
// files, reload or launch, log. 0, or -1 when refused or a file failed.
int start_member(const Member& m);

// The path of the member's configuration file as the start writes it.
std::string conf_path(const Member& m);

// True when `value` passes `check` and is at most `max` bytes; otherwise logs
// "<key> ..." under `tag` and returns false.
bool value_ok(const char* tag, const char* key, std::string_view value, Check check, size_t max,
              std::string_view quotes = "");

// Makes (or finds) a directory the daemon writes into: refused, with a log
// line under `tag`, when it or a directory on the way is a link or belongs
// to someone else. An existing directory keeps its mode.
bool own_dir(const char* tag, const char* path, mode_t mode);
// The same for a directory held open: its ok(), logged when false (errno as
// it was left).
bool own_dir(const char* tag, const nrv::OwnDir& dir);

// Writes a daemon's file whole (write_file); a failure (a full /tmp or
// flash) is logged under `tag`: 0 or -1.
int write_daemon_file(const char* tag, std::string_view path, std::string_view text, mode_t mode);

// A path for a daemon to read: under the root prefix, as every path is.
std::string daemon_path(std::string_view path);

// One iptables rule of `chain` in `table` ("" for the filter table): every
// copy is deleted first, so that a start or reload does not pile them up
// (unless the caller knows there is none: `may_exist` false), and with
// `insert` it is inserted again at the head of the chain.
void replace_rule(const char* table, const char* chain, const std::vector<std::string>& rule, bool insert = true,
                  bool may_exist = true);

// The INPUT rules of the remote-desktop repeater ("-I" opens, "-D" closes).
void vncrepeater_rules(const char* op);
// The proxy's transparent NAT rules: always deleted, inserted with `insert`.
void privoxy_rules(bool insert);
// tor's WAN openings and transparent redirects: the same.
void tor_rules(bool insert);
// wifidog's way to its authentication server: the same.
void wifidog_rules(bool insert);
// Unbinds every share from the FTP users' homes and removes the emptied
// directories (never what is still mounted).
void ftpsrv_unmount();

}  // namespace nrv::daemons
