#include "router/wireless.h"

#include "platform/sys/board.h"
#include "store/nvram.h"
#include "text/text.h"

int getdevicecount() {
  long long n = 0;
  return nrv::parse_int(board_value("radios", "0"), n) && n > 0 && n < 64 ? static_cast<int>(n) : 0;
}

namespace {

std::optional<std::string> radio_in_mode(const char* mode) {
  for (int i = 0, n = getdevicecount(); i < n; ++i) {
    if (nvram_nmatch(mode, "wlan%d_mode", i)) return nrv::format("wlan%d", i);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> getSTA() {
  if (nvram_match("wan_proto", "disabled")) return std::nullopt;
  return radio_in_mode("sta");
}

std::optional<std::string> getWET() { return radio_in_mode("wet"); }
