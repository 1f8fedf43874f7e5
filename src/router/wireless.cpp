/*
 * Finds radios by their configured mode and works out the HT40 direction of a channel. The radio
 * count from the board description bounds the search, which asks the settings for each radio in
 * turn.
 */
#include "router/wireless.h"

#include "platform/sys/board.h"
#include "platform/wifi/radio.h"
#include "store/nvram.h"
#include "text/text.h"
#include "text/validate.h"

int getdevicecount() {
  long long n = 0;
  // Text that is no number, or a count outside 1 to 63, reads as no radios, so the searches end at
  // once.
  return nrv::parse_int(board_value("radios", "0"), n) && n > 0 && n < 64 ? static_cast<int>(n) : 0;
}

namespace {

std::optional<std::string> radio_in_mode(const char* mode) {
  for (int i = 0, n = getdevicecount(); i < n; ++i) {
    // The lowest index wins when several radios share the mode.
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

const char* get_channeloffset(std::string_view ifname, int* sign, int* offset) {
  std::string name(ifname);
  // An unreadable channel is passed on as frequency 0.
  auto freq = nrv::parse_number(nvram_nget("%s_channel", name.c_str()), 0, 8000);
  int width = nrv::wifi::channel_width(nvram_nget("%s_channelbw", name.c_str()));
  std::string_view sb = nvram_nget("%s_nctrlsb", name.c_str());
  auto o = nrv::wifi::channel_offset(nrv::wifi::radio_info(ifname), freq ? static_cast<int>(*freq) : 0, width,
                                     sb == "upper" || sb == "ull");
  // Without a partner channel, `sign` and `offset` keep the caller's values.
  if (o.ht40) {
    if (sign) *sign = o.sign;
    if (offset) *offset = o.offset;
  }
  return o.ht40;
}
