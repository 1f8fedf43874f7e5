/*
 * Reads LAN settings from nvram, checks them and returns them as canonical text or as a number.
 * The address getters share one template that reads the key, parses the value, logs a bad one and
 * prints the parsed result. up_with_own_address builds on two of them, so ifconfig receives text
 * printed from parsed values and not the raw setting.
 */
#include "lan/lan_util.h"

#include <cstdarg>
#include <cstdio>

#include "platform/net/net.h"
#include "platform/sys/log.h"
#include "store/nvram.h"
#include "text/validate.h"

namespace nrv::lan {

void log(const char* fmt, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  nrv_loginfo("lan", "%s", buf);
}

namespace {

// A setting parsed into its type and printed back from it; nullopt when
// empty or bad (bad ones are logged with their key).
template <class Parse, class Print>
std::optional<std::string> parsed_setting(const std::string& key, Parse parse, Print print) {
  const char* v = nvram_safe_get(key);
  if (!*v) return std::nullopt;
  auto x = parse(v);
  if (!x) {
    log("ignoring bad %s", key.c_str());
    return std::nullopt;
  }
  return print(*x);
}

}  // namespace

std::optional<std::string> ipv4_setting(const std::string& key) {
  return parsed_setting(key, parse_ipv4, ipv4_text);
}

std::optional<std::string> netmask_setting(const std::string& key) {
  return parsed_setting(key, parse_netmask, [](int prefix) { return ipv4_text(prefix_to_mask(prefix)); });
}

std::optional<std::string> mac_setting(const std::string& key) { return parsed_setting(key, parse_mac, mac_text); }

std::optional<long long> number_setting(const std::string& key, long long lo, long long hi, const char* def) {
  const char* v = nvram_safe_get(key);
  // The default takes the same parse and range check as a stored value, so a `def` outside [lo,
  // hi] also gives nullopt and a log line.
  if (!*v) v = def;
  auto n = parse_number(v, lo, hi);
  if (!n) log("ignoring bad %s", key.c_str());
  return n;
}

bool is_bridged(std::string_view ifname) {
  return nvram_default_match(std::string(ifname) + "_bridged", "1", "1");
}

int up_with_own_address(std::string_view ifname) {
  std::string name(ifname);
  auto ip = ipv4_setting(name + "_ipaddr");
  auto mask = netmask_setting(name + "_netmask");
  if (!ip) return ifconfig(name.c_str(), IFUP, "0.0.0.0", nullptr);
  // A missing or bad mask is passed as null; the address is still set.
  return ifconfig(name.c_str(), IFUP, ip->c_str(), mask ? mask->c_str() : nullptr);
}

}  // namespace nrv::lan
