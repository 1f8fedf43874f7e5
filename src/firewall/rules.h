// The IPv4 ruleset under construction: one restore file built in memory,
// the filter lines collected while the nat table is written, and the values
// every builder shares for one run.
#pragma once

#include <netinet/in.h>

#include <array>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sys/clock.h"
#include "platform/sys/exec.h"
#include "text/validate.h"

namespace nrv::fw {

// Netfilter extensions that stock kernels may lack. Lines that need one are
// written only when the kernel has it.
struct Caps {
  bool trigger = false;  // TRIGGER target
  bool imq = false;      // IMQ target
  bool webstr = false;   // webstr match
  bool ipp2p = false;    // ipp2p match
  bool ndpi = false;     // ndpi match
  bool layer7 = false;   // layer7 match
  bool mac_dst = false;  // "-m mac --mac-destination"
};

// The jump targets chosen from the logging settings.
struct Targets {
  int level = 0;  // 0: no logging chains
  std::string drop = "DROP", accept = "ACCEPT", reject = "REJECT --reject-with tcp-reset";
};
Targets make_targets();

// What the system reports for this run; tests fill it by hand.
struct Env {
  std::vector<std::string> ifaces;  // every network interface, in order
  std::set<std::string> bridges;    // those that are bridges
  std::set<std::string> vlans;      // those that are VLANs
  std::string wan;                  // the WAN interface, "" when none
  std::string wan_addr;             // its current address
  std::string phys_wan;             // physical WAN under a PPP link
  std::string phys_wan_addr;
  bool gateway = true;
  int multicast = 0;
  Caps caps;
  LocalTime now;  // the clock the schedules are checked against
};
Env env_from_system(const Caps& caps);
// The interface the rules name as the WAN: the physical one while a PPTP
// link has no address yet. "" when there is none usable.
std::string firewall_wan();

// The IPv6 rules: the whole filter table for one ip6tables-restore run
// (flushing what was there), and the commands that go with it.
struct Rules6 {
  // A filter-table rule, "-A CHAIN ..." (words separated by blanks; a
  // quoted word may hold blanks).
  [[gnu::format(printf, 2, 3)]] void add(const char* fmt, ...);
  // The restore file.
  std::string text() const;

  std::vector<std::string> chains;  // user chains
  std::vector<std::string> lines;   // rules, in order
  struct Command {
    Argv argv;
    bool silent;  // output discarded: a delete of a rule that may be missing
  };
  std::vector<Command> after;  // run once the table is in: mangle rules, IPv4 tunnel accepts
  std::string modules;
};

// The text of the restore file and the work that goes with it.
class Rules {
 public:
  // A line without prefix: table headers, chain declarations, COMMIT.
  void raw(std::string_view line);
  // A rule: "<prefix> <text>".
  void add(std::string_view prefix, std::string_view text);
  [[gnu::format(printf, 3, 4)]] void addf(const char* prefix, const char* fmt, ...);
  // A filter-table line written later inside FORWARD.
  [[gnu::format(printf, 2, 3)]] void defer(const char* fmt, ...);
  // The DROP of a disabled entry, deferred so that it never comes before
  // the accept of an enabled entry to the same host and port: "-A" lines go
  // after all others, "-I" lines (which insert at the top) before them.
  [[gnu::format(printf, 2, 3)]] void defer_drop(const char* fmt, ...);
  // Moves the collected filter lines into the file.
  void flush_deferred();
  // Notes once that lines needing `ext` were left out.
  void missing(const char* ext);

  std::string text;
  size_t rules = 0;        // rule lines ("-A"/"-I") written
  std::string deferred;    // complete filter lines, each ending in "\n"
  std::string drops_first, drops_last;  // see defer_drop
  size_t deferred_rules = 0;
  std::vector<Argv> commands;  // outside commands run before the load
  std::vector<Argv> after;     // outside commands run after the load
  std::string modules;         // modules loaded before the load
  std::vector<std::pair<std::string, std::string>> sysnet;  // writes under /proc/sys/net/
  struct IfUp {
    std::string name, addr, mask;  // addr empty: only brought up
  };
  std::vector<IfUp> ifups;  // interfaces and aliases brought up before the load
  // Written once the load went through: files (path, content) and settings.
  std::vector<std::pair<std::string, std::string>> files;
  std::vector<std::pair<std::string, std::string>> settings;
  std::set<std::string> missing_logged;
  Rules6 v6;  // the IPv6 rules built from the same values
};

// Logs a setting that was left out of the ruleset.
void skip(std::string_view key, std::string_view value, const char* why);

// Values computed once per run and read by every builder.
struct Ctx {
  Ctx(Rules& rules, const Env& e) : r(rules), env(e), t(make_targets()) {}
  Rules& r;
  const Env& env;
  Targets t;
  std::string lan;          // "lan_ifname", "" when not a valid name
  std::string wan;          // env.wan
  std::string wan_addr;     // parsed WAN address, "" when none
  bool wan_active = false;
  std::string lan_ip;       // "lan_ipaddr", "" when it does not parse
  std::string lan_mask;     // dotted, "" when it does not parse
  int lan_bits = -1;        // prefix length of "lan_netmask"
  std::string lan_prefix;   // "a.b.c." from "lan_ipaddr", "" when it does not parse
  bool dmz = false;
  std::string dmz_host;     // full address of the DMZ host
  bool remote_web = false, remote_ssh = false, remote_telnet = false;
  bool remote_from_anywhere = true;  // else only from the range of "remote_ip"
  int http_wanport = 0, sshd_wanport = 0, sshd_port = 0, telnet_wanport = 0;
  int web_lanport = 80;
  int webstr_flags = 0;
  bool dual_access = false;
};
void fill_ctx(Ctx& c);

// Whole-ruleset entry: the text of "/tmp/.ipt" for the current settings.
void build_ruleset(Ctx& c);
// The same from the settings and `env`: fill_ctx, then build_ruleset.
Rules generate(const Env& env);

// Shared parsing helpers: each logs under the key when the value is bad.
std::optional<int> port_of(std::string_view key, std::string_view value);
std::optional<std::string> ipv4_of(std::string_view key, std::string_view value);
// An interface name that can stand as one argument of a rule line.
bool rule_ifname(std::string_view name);
std::optional<std::string> ifname_of(std::string_view key, std::string_view value);
// The name field of a list entry: never written, but an entry whose name
// holds quotes or control characters is not trusted.
bool name_ok(std::string_view key, std::string_view name);
// Text for "-m string --string": 1 to 128 bytes (the kernel refuses
// others), no quotes, backslashes or control characters.
std::optional<std::string> string_match_of(std::string_view key, std::string_view text);
// The fields of a list entry, split at '>' or ':' (at most eight are kept).
struct Fields {
  std::array<std::string_view, 8> f;
  size_t n = 0;
  bool empty() const { return n == 0; }
  size_t size() const { return n; }
  std::string_view operator[](size_t i) const { return f[i]; }
};
// Empty, and logged under `key`, when the entry has fewer than `need`.
Fields fields_of(std::string_view key, std::string_view word, size_t need);
// A port range from its first and last port fields; logged when either is
// not a port or the first lies above the last.
std::optional<PortRange> range_of(std::string_view key, std::string_view first, std::string_view last);
// Protocols a forward or filter entry may name.
enum class Proto { tcp, udp, both };
std::optional<Proto> proto_of(std::string_view key, std::string_view value);
inline bool has_tcp(Proto p) { return p != Proto::udp; }
inline bool has_udp(Proto p) { return p != Proto::tcp; }
// True for an interface that is its own segment: not bridged or a bridge.
bool separate_segment(const Ctx& c, const std::string& ifname);
// The other interfaces: the list without the WAN (or `skip_if`) and the LAN
// interface, only names that can stand in a rule.
std::vector<std::string> other_ifaces(const Ctx& c);
std::vector<std::string> other_ifaces(const Ctx& c, std::string_view skip_if);

// Builders, one file per topic.
void build_mangle(Ctx& c);
void build_dns_redirects(Ctx& c, std::string_view skip_if);
void set_notrack(Ctx& c);
void build_nat_prerouting(Ctx& c);
void build_nat_postrouting(Ctx& c);
void one_to_one_nat(Ctx& c, bool snat);
void clear_one_to_one_aliases(const std::string& wan);
// Before the aliases of `ifups` go up: removes those of the last load that
// are no longer wanted, and records the new set.
void retire_aliases(const std::vector<Rules::IfUp>& ifups);
void build_forwards(Ctx& c);
void build_remote_management(Ctx& c, bool from_anywhere);
void build_filter(Ctx& c);
void build_input_chain(Ctx& c);
// `states`: the states a new connection arrives in ("NEW"; "NEW,UNTRACKED"
// while connection tracking is off for all traffic).
void build_segment_input(Ctx& c, const std::string& ifname, const char* states = "NEW");
void build_forward_chain(Ctx& c);
void build_trigger_rules(Ctx& c);
void build_log_chains(Ctx& c);
void open_bridges(Ctx& c, const char* chain, bool forward);
// The access restrictions: the lan2wan jumps of the rules on now, the
// grp_N and advgrp_N rules, "/tmp/.rule" and "/tmp/crontab".
void build_access_restrictions(Ctx& c);

// The IPv6 rules into c.r.v6.
void build_ipv6(Ctx& c);

// Aligned blocks covering first..last, "a.b.c.d/n" each, ascending.
std::vector<std::string> range_to_cidrs(in_addr first, in_addr last);

}  // namespace nrv::fw
