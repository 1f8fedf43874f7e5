/*
 * Turns a service name and number into a mark value and mask from one table, and prints marks in
 * hexadecimal for iptables.
 */
#include "router/nfmark.h"

#include <cstdio>

namespace nrv {
namespace {

struct Field {
  std::string_view service;
  int shift;
  uint32_t max;
};

// The max is both the highest number and, once shifted, the mask, so it must be an unbroken run of
// one bits.
constexpr Field kFields[] = {
    {"QOS", 0, 0xfff},
    {"FORWARD", 24, 0xf},
    {"HOTSPOT", 28, 0xf},
};

}  // namespace

std::optional<MarkField> service_mark(std::string_view service, uint32_t n) {
  for (const auto& f : kFields) {
    if (f.service != service) continue;
    if (n > f.max) return std::nullopt;
    // FORWARD with 1 gives 1 << 24, printed as 0x1000000/0xf000000.
    return MarkField{n << f.shift, f.max << f.shift};
  }
  return std::nullopt;
}

}  // namespace nrv

std::string uplink_priority_mark() {
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%x/0x%x", nrv::kUplinkPriorityMark, nrv::kUplinkPriorityMark);
  return buf;
}

std::string get_NFServiceMark(std::string_view service, uint32_t n) {
  auto m = nrv::service_mark(service, n);
  if (!m) return "";
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%x/0x%x", m->value, m->mask);
  return buf;
}
