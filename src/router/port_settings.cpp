/*
 * Prefers a port's configured number and falls back to asking the kernel.
 */
#include "router/port_settings.h"

#include <string>

#include "platform/net/link_ops.h"
#include "platform/net/net.h"
#include "platform/sys/log.h"
#include "store/nvram.h"
#include "text/validate.h"

namespace {

// The key is the interface name plus the suffix, as in "eth0_mtu". A value outside lo to hi is
// logged and then treated like an unset one.
std::optional<int> setting(std::string_view ifname, const char* suffix, long long lo, long long hi) {
  std::string key = std::string(ifname) + suffix;
  const char* v = nvram_safe_get(key);
  if (!*v) return std::nullopt;
  auto n = nrv::parse_number(v, lo, hi);
  if (!n) {
    nrv_loginfo("service", "ignoring bad %s", key.c_str());
    return std::nullopt;
  }
  return static_cast<int>(*n);
}

}  // namespace

int configured_mtu(std::string_view ifname) {
  // 68 is the smallest MTU IPv4 allows.
  if (auto n = setting(ifname, "_mtu", 68, 65535)) return *n;
  return getMTU(ifname);
}

int getTXQ(std::string_view ifname) {
  if (auto n = setting(ifname, "_txq", 0, 100000)) return *n;
  return get_txqueuelen(ifname);
}
