// Firewall marks of the services that share the packet mark: each service
// owns one bit field of the 32-bit mark, so their marks never overlap.
//
//   QOS      bits 0-11   mask 0x00000fff  (shaping classes, 0-4095)
//   FORWARD  bits 24-27  mask 0x0f000000  (0-15)
//   HOTSPOT  bits 28-31  mask 0xf0000000  (0-15)
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nrv {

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
