// Protocols found by inspecting traffic: those the board's ndpi match knows
// (lines "NAME FLAGS", flags a number, 0x.. allowed, in "/etc/ndpi/protocols"),
// the peer-to-peer protocols of the ipp2p match, and the risks of the ndpi
// match. The access restrictions and the traffic shaping name them alike.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct RawFilter {
  std::string name;
  uint8_t flags;
};
std::vector<RawFilter> get_raw_filters();

namespace nrv {

// The ipp2p option of a peer-to-peer protocol, the name compared without
// regard to case ("BitTorrent" → "bit"); none for a name it does not know.
std::optional<std::string_view> p2p_option(std::string_view name);

// A risk of the ndpi match: the protocol it is checked on and its number.
struct Risk {
  std::string_view name, proto;
  int number;
};
const Risk* find_risk(std::string_view name);

}  // namespace nrv
