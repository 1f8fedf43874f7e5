// The one layout of the 32-bit packet mark. Each user owns one bit field, so
// their marks never overlap; a rule sets its field with value/mask and leaves
// the others alone.
//
//   QOS      bits 0-11   mask 0x00000fff  the shaping class number: the mark
//                                         of class n is n, 0 is unclassified
//                                         (classes: src/qos/marks.h)
//   UPLINK   bit 20      mask 0x00100000  uplink priority: traffic of the WAN
//                                         device when "wan_priority" or
//                                         "filter_tos" is on
//   FORWARD  bits 24-27  mask 0x0f000000  (0-15; 1: NAT loopback from the LAN
//                                         to the WAN address)
//   HOTSPOT  bits 28-31  mask 0xf0000000  (0-15)
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nrv {

constexpr uint32_t kUplinkPriorityMark = 0x00100000;

struct MarkField {
  uint32_t value;
  uint32_t mask;
};

// The mark of number `n` for `service` ("FORWARD", "HOTSPOT", "QOS"); none for
// an unknown service or a number outside its field.
std::optional<MarkField> service_mark(std::string_view service, uint32_t n);

}  // namespace nrv

// The mark as iptables takes it, "0x1000000/0xf000000"; "" when none.
std::string get_NFServiceMark(std::string_view service, uint32_t n);

// The uplink-priority bit as value/mask, "0x100000/0x100000": for
// "--set-mark" (the other fields, the shaping class among them, stay) and
// for "-m mark --mark" (whatever the other fields hold).
std::string uplink_priority_mark();
