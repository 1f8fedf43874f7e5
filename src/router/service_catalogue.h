// Services by name, as the traffic shaping and the access restrictions name
// them: the catalogue of port services and inspected protocols, the
// peer-to-peer protocols of the ipp2p match and the risks of the ndpi match.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace nrv {

struct Filter {
  std::string_view name;
  uint16_t first, last;  // port range, 0:0 for protocols without ports
  uint8_t proto;         // index into kProtocolWords
};
inline constexpr std::string_view kProtocolWords[] = {"tcp", "udp", "both", "l7", "dpi", "p2p", "risk"};

std::span<const Filter> get_filters_list();
// The catalogue entry named `name`.
const Filter* find_filter(std::string_view name);

// The ipp2p option of a peer-to-peer protocol, the name compared without
// regard to case ("bittorrent" → "bit"); none for a name it does not know.
std::optional<std::string_view> p2p_option(std::string_view name);

// A risk of the ndpi match: the protocol it is checked on and its number.
struct Risk {
  std::string_view name, proto;
  int number;
};
const Risk* find_risk(std::string_view name);

}  // namespace nrv
