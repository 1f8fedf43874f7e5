/*
 * Reads the board's port map as six numbers and falls back as a whole to the identity when the
 * text is missing or bad.
 */
#include "router/switch_ports.h"

#include "platform/sys/board.h"
#include "platform/sys/log.h"
#include "text/text.h"
#include "text/validate.h"

std::array<int, 6> getPortMapping() {
  std::array<int, 6> map{0, 1, 2, 3, 4, 5};
  std::string text = board_value("portmap");
  if (text.empty()) return map;
  auto words = nrv::split_words(text);
  std::array<int, 6> out{};
  bool ok = words.size() == out.size();
  // Parsing stops at the first bad word, and a half-filled map is never returned.
  for (size_t i = 0; ok && i < out.size(); ++i) {
    auto n = nrv::parse_number(words[i], 0, 15);
    ok = n.has_value();
    if (ok) out[i] = static_cast<int>(*n);
  }
  if (!ok) {
    nrv_loginfo("service", "bad portmap in the board description, using 0-5");
    return map;
  }
  return out;
}
