// The deep-packet-inspection protocols the board's ndpi match knows: lines
// "NAME FLAGS" (flags a number, 0x.. allowed) in "/etc/ndpi/protocols".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct RawFilter {
  std::string name;
  uint8_t flags;
};
std::vector<RawFilter> get_raw_filters();
