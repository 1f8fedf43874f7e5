// Firewall test support: settings cases from files, generating a ruleset in
// process, and loading rulesets with the real iptables-restore inside a
// throwaway network namespace.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "firewall/rules.h"

namespace nrv::test::fw {

// A case file: "[settings]" key=value lines, "[env]" key=value lines,
// "[log]" lines the log must hold, "[after]" the commands run after the load
// (one a line, words joined by blanks; no section: none), "[rules]" the
// expected restore file.
struct Case {
  std::string name, path;
  std::vector<std::pair<std::string, std::string>> settings;
  std::map<std::string, std::string> env;
  std::string rules;
  std::vector<std::string> log;
  std::string after;
  std::string header;  // comment lines before the first section
};
Case read_case(const std::string& path);
void write_case(const Case& c, const nrv::fw::Rules& r);
// The same for the IPv6 rules.
void write_case6(const Case& c, const nrv::fw::Rules& r);
// The commands run after the load, in the form of the "[after]" section
// (IPv6: a command whose output is discarded is marked "quiet:").
std::string after_text(const nrv::fw::Rules& r);
std::string after_text6(const nrv::fw::Rules& r);

// Env from a case's [env] section: ifaces, bridges, vlans, wan, wan_addr,
// gateway (0/1), multicast, caps (names as in the cache file), phys_wan,
// now ("D HH:MM", D the day of the week, 0 = Sunday).
nrv::fw::Env env_of(const std::map<std::string, std::string>& env);
void apply_settings(const std::vector<std::pair<std::string, std::string>>& settings);

// The two iptables backends of Debian.
extern const char* const kBackends[2];

struct Load {
  int status = -1;
  std::string err;   // iptables-restore's messages
  std::string save;  // iptables-save of mangle, nat and filter afterwards
};
// Loads `text` with iptables-<backend>-restore (ip6tables-<backend>-restore
// with `v6`) in a fresh namespace.
Load load_in_netns(const std::string& backend, const std::string& text, bool v6 = false);
// "-A" lines of an iptables-save text, the raw table left out.
size_t saved_rules(const std::string& save);
// True when a saved INPUT or FORWARD chain accepts everything.
bool unconditional_accept(const std::string& save);
// An iptables-save text without comments and counters.
std::string clean_save(const std::string& save);

}  // namespace nrv::test::fw
