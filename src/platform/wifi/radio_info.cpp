/*
 * Turns the text of a radio's description into a RadioInfo and computes channel and capability
 * answers from it. parse_radio fills the structure; the later functions take it by const reference
 * and keep no state, so they may be called in any order. position_bits is the centre:
 * channels_simple, autochannel and channel_offset ask it whether a channel can be bonded and where
 * it sits in the wider block. ht_caps and vht_caps filter the flag lists parsed earlier.
 */
#include "platform/wifi/radio_info.h"

#include <algorithm>
#include <array>
#include <functional>

#include "text/lists.h"
#include "text/text.h"

namespace nrv::wifi {
namespace {

struct CapWord {
  const char* word;
  Cap cap;
};
// Words are compared exactly. A new Cap bit needs a row here, otherwise no description can switch
// it on.
constexpr CapWord kCapWords[] = {
    {"ac", kAc},
    {"ax", kAx},
    {"qam256", kQam256},
    {"uapsd", kUapsd},
    {"static_smps", kStaticSmps},
    {"dynamic_smps", kDynamicSmps},
    {"beacon_limit", kBeaconLimit},
    {"airtime_fairness", kAirtimeFairness},
    {"superchannel", kSuperchannel},
};

// A capability flag as hostapd spells it inside brackets.
bool flag_word(std::string_view w) {
  // Checked while parsing, because bracketed later joins the words without a test of its own.
  return !w.empty() && w.size() < 40 && nrv::valid_word(w, "-_+");
}

std::vector<std::string> flag_list(std::string_view list) {
  std::vector<std::string> out;
  for (auto w : nrv::words(list))
    if (flag_word(w)) out.emplace_back(w);
  return out;
}

// Appends to `out` and drops a bad entry whole while keeping its neighbours. "5200/80" gives 5200
// with width 80, "2412" gets 40, and "5180" keeps the default 160.
void parse_channels(std::string_view list, std::vector<Channel>& out) {
  for (auto w : nrv::words(list)) {
    Channel c;
    auto slash = w.find('/');
    // Without a slash, `slash` is npos and the substr takes the whole word.
    auto freq = nrv::parse_number(w.substr(0, slash), 2000, 8000);
    if (!freq) continue;
    c.freq = static_cast<int>(*freq);
    if (slash != std::string_view::npos) {
      auto mw = nrv::parse_number(w.substr(slash + 1), 20, 160);
      if (!mw) continue;
      c.max_width = static_cast<int>(*mw);
    } else if (c.freq < 4000) {
      c.max_width = 40;
    }
    out.push_back(c);
  }
}

// The first entry wins when a frequency is listed twice. The pointer leads into r.channels, so it
// lasts only while that vector is unchanged.
const Channel* find_channel(const RadioInfo& r, int freq) {
  for (const auto& c : r.channels)
    if (c.freq == freq) return &c;
  return nullptr;
}

bool usable(const RadioInfo& r, int freq, int width) {
  const Channel* c = find_channel(r, freq);
  return c && c->max_width >= width;
}

// Index of a 5 GHz channel in its 160 MHz grid (36..144 and 149..177 are
// two grids of 20 MHz steps), with the frequency of index 0; -1 when the
// channel is off the grid.
int grid_index(int freq, int& origin) {
  int chan = (freq - 5000) / 5;
  // Without the remainder test, integer division would take 5182 for channel 36. `origin` is
  // written only on success, so callers test for -1 first.
  if ((freq - 5000) % 5) return -1;
  if (chan >= 36 && chan <= 144 && (chan - 36) % 4 == 0) {
    origin = 5180;
    return (chan - 36) / 4;
  }
  if (chan >= 149 && chan <= 177 && (chan - 149) % 4 == 0) {
    origin = 5745;
    return (chan - 149) / 4;
  }
  return -1;
}

// True when every 20 MHz channel of the `n`-wide block holding index `i`
// is present and allowed at `width`.
bool block_complete(const RadioInfo& r, int origin, int i, int n, int width) {
  // Blocks are aligned to multiples of n from the origin: 5280 has index 5, so at n = 4 the block
  // starts at index 4 and covers 5260 to 5320.
  int start = i - i % n;
  for (int k = start; k < start + n; ++k)
    if (!usable(r, origin + k * 20, width)) return false;
  return true;
}

// Number of 20 MHz channels in a block. 80+80 counts as 4, since only one 80 MHz segment is
// located; 0 marks a width without bonding.
int block_of(int width) { return width == 40 ? 2 : width == 160 ? 8 : (width == 80 || width == 8080) ? 4 : 0; }

}  // namespace

// A repeated key adds to bands, caps and channels but replaces the flag lists. Spaces beside '='
// are not trimmed here, so "phy =1" matches no key.
RadioInfo parse_radio(std::string_view text) {
  RadioInfo r;
  r.present = true;
  for (auto line : nrv::split_fields(text, "\n")) {
    if (line.empty() || line[0] == '#') continue;
    auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = line.substr(0, eq), val = line.substr(eq + 1);
    if (key == "chip") {
      r.chip = std::string(val);
      r.mac80211 = val != "legacy";
    } else if (key == "phy") {
      if (auto n = nrv::parse_number(val, 0, 255)) r.phy = static_cast<int>(*n);
    } else if (key == "hwaddr") {
      r.hwaddr = nrv::parse_mac(val);
    } else if (key == "bands") {
      for (auto w : nrv::words(val)) {
        if (w == "2g") r.band2g = true;
        if (w == "5g") r.band5g = true;
      }
    } else if (key == "caps") {
      for (auto w : nrv::words(val))
        for (const auto& cw : kCapWords)
          if (w == cw.word) r.caps |= cw.cap;
    } else if (key == "ht_capab") {
      r.ht_capab = flag_list(val);
    } else if (key == "vht_capab") {
      r.vht_capab = flag_list(val);
    } else if (key == "antennas") {
      auto f = nrv::split_words(val);
      if (f.size() == 2) {
        auto rx = nrv::parse_number(f[0], 1, 255), tx = nrv::parse_number(f[1], 1, 255);
        // Receive comes first in the text. Both numbers must parse, or both fields keep their
        // earlier values.
        if (rx && tx) r.rx_antenna = static_cast<int>(*rx), r.tx_antenna = static_cast<int>(*tx);
      }
    } else if (key == "channels") {
      parse_channels(val, r.channels);
    } else if (key == "autochannel") {
      // The frequency is not compared with the channel list here, as "channels" may come later;
      // autochannel does that.
      if (val == "none") r.autochannel = -1;
      else if (auto n = nrv::parse_number(val, 2000, 8000)) r.autochannel = static_cast<int>(*n);
    }
  }
  return r;
}

int ieee80211_mhz2ieee(int freq) {
  // Channel 14 is off the 5 MHz raster: the formula below would give 15.
  if (freq == 2484) return 14;
  if (freq > 2407 && freq < 2484) return (freq - 2407) / 5;
  if (freq >= 4910 && freq <= 4980) return (freq - 4000) / 5;
  if (freq == 5935) return 2;
  if (freq > 5950 && freq <= 7115) return (freq - 5950) / 5;
  if (freq > 5000 && freq <= 5925) return (freq - 5000) / 5;
  return 0;
}

// The same number can exist in both bands, so the caller names the band: 36 with band5 gives 5000
// + 180 = 5180. 0 means no frequency.
int ieee80211_ieee2mhz(int chan, bool band5) {
  if (chan <= 0) return 0;
  if (!band5) {
    if (chan == 14) return 2484;
    return chan < 14 ? 2407 + chan * 5 : 0;
  }
  return chan < 200 ? 5000 + chan * 5 : 0;
}

int channel_width(std::string_view bw) {
  if (bw == "40" || bw == "2040") return 40;
  if (bw == "10") return 10;
  if (bw == "5") return 5;
  if (bw == "80") return 80;
  if (bw == "160") return 160;
  if (bw == "80+80") return 8080;
  return 20;
}

unsigned position_bits(const RadioInfo& r, int freq, int width) {
  int n = block_of(width);
  if (n == 0) return 0;
  // max_width is at most 160 when parsed, so comparing it with 8080 would refuse every channel.
  int need = width == 8080 ? 80 : width;
  if (freq < 4000) {
    if (width != 40 || !usable(r, freq, 40)) return 0;
    unsigned bits = 0;
    // The upper partner may not lie above 2472 (channel 13). With 2412, 2432 and 2452 all allowed
    // at 40 MHz, 2432 gets both bits, 0x18.
    if (usable(r, freq + 20, 40) && freq + 20 <= 2472) bits |= 0x08;
    if (usable(r, freq - 20, 40)) bits |= 0x10;
    return bits;
  }
  int origin = 0, i = grid_index(freq, origin);
  // A negative index must be refused first, because `origin` is then still 0. In complete blocks
  // 5280 (index 5) yields 0x10 at 40 MHz, 0x08 at 80 and 0x20 at 160.
  if (i < 0 || !block_complete(r, origin, i, n, need)) return 0;
  if (n == 2) return 0x08u << (i % 2);
  if (n == 4) return 0x04u << (i % 4);
  return 0x01u << (i % 8);
}

std::vector<ChannelRecord> channels_simple(const RadioInfo& r, int width) {
  std::vector<ChannelRecord> out;
  out.reserve(r.channels.size());
  for (const auto& c : r.channels) out.push_back({c.freq, position_bits(r, c.freq, width)});
  return out;
}

std::optional<AutoChannel> autochannel(const RadioInfo& r, int width_code) {
  if (r.autochannel < 0 || r.channels.empty()) return std::nullopt;
  int width = width_code == 1 ? 40 : width_code == 2 ? 80 : width_code == 4 ? 160 : 20;
  // position_bits is 0 for every channel at 20 MHz, so that width needs the plain usable test.
  auto fits = [&](int freq) { return width == 20 ? usable(r, freq, 20) : position_bits(r, freq, width) != 0; };
  int freq = 0;
  if (r.autochannel > 0 && fits(r.autochannel)) {
    freq = r.autochannel;
  } else {
    // Without a fitting survey choice, the first fitting channel in description order is taken.
    for (const auto& c : r.channels)
      if (fits(c.freq)) {
        freq = c.freq;
        break;
      }
  }
  if (freq == 0) return std::nullopt;
  unsigned bits = 0;
  // Merges the narrower positions: 5180 at 80 MHz gives 0x08 | 0x04 = 0x0C when both blocks are
  // complete.
  for (int w : {40, 80, 160})
    if (w <= width) bits |= position_bits(r, freq, w);
  return AutoChannel{freq, bits};
}

Offset channel_offset(const RadioInfo& r, int freq, int width, bool prefer_upper) {
  Offset o;
  unsigned b40 = position_bits(r, freq, 40);
  if (width < 40 || b40 == 0) return o;
  if (b40 == (0x08 | 0x10)) b40 = prefer_upper ? 0x08 : 0x10;
  o.ht40 = b40 == 0x08 ? "HT40+" : "HT40-";
  o.sign = b40 == 0x08 ? 1 : -1;
  o.offset = 2;
  if (width == 40) return o;
  unsigned b = position_bits(r, freq, width);
  // Falls back to the 40 MHz answer when the wider block is missing. The test must precede
  // __builtin_ctz, which is undefined for 0.
  if (b == 0) return o;
  int pos = __builtin_ctz(b);  // 160: 0..7; 80: 2..5
  int quarters = width == 160 ? 8 : 4;
  if (quarters == 4) pos -= 2;
  // Position p of n: the centre lies (n - 1 - 2p) * 2 steps away.
  int steps = (quarters - 1 - 2 * pos) * 2;
  // `sign` may now differ from the HT40 direction: 5200 at 80 MHz is "HT40-", but position 1 gives
  // (4 - 1 - 2) * 2 = +2 steps, a centre of 5210. Steps cannot be 0, as the factor before the 2 is
  // odd.
  o.sign = steps > 0 ? 1 : -1;
  o.offset = steps > 0 ? steps : -steps;
  return o;
}

namespace {

std::string bracketed(const std::vector<std::string>& flags, const std::function<bool(std::string_view)>& keep) {
  std::string out;
  for (const auto& f : flags)
    if (keep(f)) out += "[" + f + "]";
  return out;
}

}  // namespace

std::string ht_caps(const RadioInfo& r, bool short_gi, bool greenfield, bool ht40, bool ldpc) {
  return bracketed(r.ht_capab, [&](std::string_view f) {
    if (f == "HT40+" || f == "HT40-" || nrv::starts_with(f, "SMPS-")) return false;
    if (f == "SHORT-GI-20") return short_gi;
    if (f == "SHORT-GI-40") return short_gi && ht40;
    if (f == "DSSS_CCK-40") return ht40;
    if (f == "GF") return greenfield;
    if (f == "LDPC") return ldpc;
    // Flags without a switch, such as TX-STBC, pass unchanged.
    return true;
  });
}

std::string vht_caps(const RadioInfo& r, bool short_gi, bool vht80, bool vht160, bool vht8080, bool su_bf,
                     bool mu_bf) {
  return bracketed(r.vht_capab, [&](std::string_view f) {
    if (f == "SHORT-GI-80") return short_gi && vht80;
    // One flag serves both 160 MHz forms, contiguous and 80+80.
    if (f == "SHORT-GI-160") return short_gi && (vht160 || vht8080);
    if (f == "VHT160") return vht160;
    if (f == "VHT160-80PLUS80") return vht8080;
    if (f == "SU-BEAMFORMER" || f == "SU-BEAMFORMEE" || nrv::starts_with(f, "BF-ANTENNA-") ||
        nrv::starts_with(f, "SOUNDING-DIMENSION-"))
      return su_bf;
    if (f == "MU-BEAMFORMER" || f == "MU-BEAMFORMEE") return mu_bf;
    return true;
  });
}

}  // namespace nrv::wifi
