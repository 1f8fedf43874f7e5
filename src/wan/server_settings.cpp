/*
 * Turns stored PPP server settings into checked text for the servers' files. Each reader fetches
 * an nvram key, tests it against its type and returns either usable text or nothing, so a refused
 * value leaves its line out instead of spoiling the file. address and number_line pass over an
 * empty value in silence, while address_ranges and radius_secret log it as refused. The rest
 * supplies common script text and the write that reports failure.
 */
#include "wan/server_settings.h"

#include "platform/sys/exec.h"
#include "platform/sys/files.h"
#include "platform/sys/log.h"
#include "platform/sys/scripts.h"
#include "store/nvram.h"
#include "text/validate.h"

namespace nrv::wan {
namespace {

void refused(const char* key, const char* tag) { nrv_loginfo(tag, "%s refused: not a valid value", key); }

}  // namespace

std::optional<std::string> address(const char* key, const char* tag) {
  const char* v = nvram_safe_get(key);
  if (!*v) return std::nullopt;
  if (auto a = parse_ipv4(v)) return ipv4_text(*a);
  refused(key, tag);
  return std::nullopt;
}

// For word "mtu", value 1400 and limits 576 to 1500 the result is "mtu 1400" with its newline,
// ready to be appended; 1600 would be logged and give "".
std::string number_line(const char* word, const char* key, long long lo, long long hi, const char* tag) {
  const char* v = nvram_safe_get(key);
  if (!*v) return "";
  if (auto n = parse_number(v, lo, hi)) return std::string(word) + " " + std::to_string(*n) + "\n";
  refused(key, tag);
  return "";
}

std::string wins_lines(std::initializer_list<const char*> extra, const char* tag) {
  std::string t;
  if (auto w = address("wan_wins", tag); w && *w != "0.0.0.0") t += "ms-wins " + *w + "\n";
  for (const char* key : extra)
    if (auto w = address(key, tag)) t += "ms-wins " + *w + "\n";
  return t;
}

std::optional<std::string> address_ranges(const char* key, const char* tag) {
  const std::string v = nvram_safe_get(key);
  // Only the character set is checked, not the order or size of the numbers. That is enough to
  // keep blanks, line breaks and quotes out of the file.
  if (!v.empty() && v.find_first_not_of("0123456789.,-") == std::string::npos) return v;
  refused(key, tag);
  return std::nullopt;
}

std::optional<std::string> radius_server(const char* key, const char* tag) {
  const char* v = nvram_safe_get(key);
  // The address form is tried first and rewritten by ipv4_text; a host name is returned unchanged.
  if (auto a = parse_ipv4(v)) return ipv4_text(*a);
  if (valid_hostname(v)) return std::string(v);
  refused(key, tag);
  return std::nullopt;
}

std::optional<std::string> port(const char* key, const char* tag) {
  if (auto p = parse_port(nvram_safe_get(key))) return std::to_string(*p);
  refused(key, tag);
  return std::nullopt;
}

std::optional<std::string> radius_secret(const char* key, const char* tag) {
  const std::string v = nvram_safe_get(key);
  if (!v.empty() && safe_text(v, " ")) return v;
  refused(key, tag);
  return std::nullopt;
}

// pppd passes the interface as $1. Traffic from the client enters that interface, so the upstream
// limit is policed on ingress and the downstream one shaped at the root. An upstream value of 2048
// gives rate and burst 2048kbit. A limit that is absent or 0 skips its block, and the old queue is
// deleted first so that the add finds its place free.
const char* const kRadiusRateLimits =
    "IN=`grep -i RP-Upstream-Speed-Limit /var/run/radattr.$1 | awk '{print $2}'`\n"
    "OUT=`grep -i RP-Downstream-Speed-Limit /var/run/radattr.$1 | awk '{print $2}'`\n"
    "if [ ! -z $IN ] && [ $IN -gt 0 ]\nthen tc qdisc del dev $1 ingress\n"
    "\t tc qdisc add dev $1 handle ffff: ingress\n"
    "\t tc filter add dev $1 parent ffff: protocol ip prio 50 u32 match ip src 0.0.0.0/0 police rate \"$IN\"kbit "
    "burst \"$IN\"kbit drop flowid :1\nfi\n"
    "if [ ! -z $OUT ] && [ $OUT -gt 0 ]\nthen\ttc qdisc del root dev $1\n"
    "\t tc qdisc add dev $1 root tbf rate \"$OUT\"kbit latency 50ms burst \"$OUT\"kbit\nfi\n";

// The interpreter line must be the very first line, so the preamble comes after it.
std::string session_script_head() { return "#!/bin/sh\n" + script_preamble(); }

std::string program_word(const char* name) { return sh_quote(program_command(name)); }

int write_server_file(const char* tag, const char* path, const std::string& text, mode_t mode) {
  if (write_file(path, text, mode) == 0) return 0;
  nrv_loginfo(tag, "%s: cannot write", path);
  return -1;
}

}  // namespace nrv::wan
