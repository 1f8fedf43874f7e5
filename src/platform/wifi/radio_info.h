// What a radio can do, and the pure answers that follow from it: channel
// numbers, the bonding position of a channel in a wider channel, the
// capability strings hostapd takes. The description is text of "key=value"
// lines (see radio.h for where it lives):
//
//   chip=ath10k                 ath5k, ath9k, ath10k, mt76, ... ("legacy": not mac80211)
//   phy=0                       mac80211 phy number (default: the radio index)
//   hwaddr=02:00:00:00:01:00    the radio's own address
//   bands=2g 5g
//   caps=ac ax qam256 uapsd static_smps dynamic_smps beacon_limit airtime_fairness superchannel
//   ht_capab=LDPC SHORT-GI-20 SHORT-GI-40 TX-STBC RX-STBC1 MAX-AMSDU-7935 DSSS_CCK-40
//   vht_capab=RXLDPC SHORT-GI-80 SU-BEAMFORMER MU-BEAMFORMER MAX-MPDU-11454 VHT160
//   antennas=3 3                available receive and transmit chain masks
//   channels=2412 2437 5180 5200/80 ...   MHz, optionally "/widest width" (20..160)
//   autochannel=5180            what a channel survey picks; "none" when it fails
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text/validate.h"

namespace nrv::wifi {

enum Cap : uint32_t {
  kAc = 1u << 0,
  kAx = 1u << 1,
  kQam256 = 1u << 2,
  kUapsd = 1u << 3,
  kStaticSmps = 1u << 4,
  kDynamicSmps = 1u << 5,
  kBeaconLimit = 1u << 6,
  kAirtimeFairness = 1u << 7,
  kSuperchannel = 1u << 8,
};

struct Channel {
  int freq = 0;         // MHz
  int max_width = 160;  // widest channel it may be part of
};

struct RadioInfo {
  bool present = false;  // a description was found
  std::string chip;
  bool mac80211 = true;
  int phy = -1;
  std::optional<Mac> hwaddr;
  bool band2g = false, band5g = false;
  uint32_t caps = 0;
  std::vector<std::string> ht_capab, vht_capab;  // flags without brackets
  int rx_antenna = 1, tx_antenna = 1;
  std::vector<Channel> channels;
  int autochannel = 0;  // 0: the first usable channel, -1: the survey fails
  bool has(Cap c) const { return (caps & c) != 0; }
};

// Unknown keys and words are ignored; bad numbers keep the default.
RadioInfo parse_radio(std::string_view text);

// Channel number of a frequency (2.4, 5 and 6 GHz; 0 when none) and back.
int ieee80211_mhz2ieee(int freq);
int ieee80211_ieee2mhz(int chan, bool band5);

// Channel width from a "channelbw" setting: "40" 40, "10" 10, "5" 5, "2040"
// 40, "80" 80, "160" 160, "80+80" 8080, anything else 20.
int channel_width(std::string_view channelbw);

// Bonding position of a channel in the channel of `width` that holds it, as
// bits: at 40 MHz 0x08 (lower half, partner above) and 0x10 (upper half);
// at 80 MHz (and 80+80) 0x04, 0x08, 0x10, 0x20 from the lowest quarter up;
// at 160 MHz 0x01 to 0x80 from the lowest eighth up. A 2.4 GHz channel may
// have both 40 MHz bits. 0 when the wider channel is not available.
unsigned position_bits(const RadioInfo& r, int freq, int width);

struct ChannelRecord {
  int freq;
  unsigned bits;
};
// Every channel of the radio with its position bits at `width`.
std::vector<ChannelRecord> channels_simple(const RadioInfo& r, int width);

struct AutoChannel {
  int freq;
  unsigned bits;  // positions permitted at the asked width and narrower ones
};
// The survey's choice for a width code (1: 40, 2: 80, 4: 160, else 20).
std::optional<AutoChannel> autochannel(const RadioInfo& r, int width_code);

// Direction of the 40 MHz pair and the centre of the operating channel
// relative to the control channel, in 5 MHz steps. `ht40` is null when the
// channel has no partner at that width (or the width is 20 MHz or less).
struct Offset {
  const char* ht40 = nullptr;  // "HT40+" or "HT40-"
  int sign = 0;                // +1 or -1
  int offset = 0;
};
// `prefer_upper` picks the direction on 2.4 GHz where both partners exist.
Offset channel_offset(const RadioInfo& r, int freq, int width, bool prefer_upper);

// "[LDPC][SHORT-GI-20]..." from the radio's HT flags, keeping only those the
// switches allow; the direction and the SMPS flags are the caller's.
std::string ht_caps(const RadioInfo& r, bool short_gi, bool greenfield, bool ht40, bool ldpc);
// The VHT flags the same way; "" when the radio has none.
std::string vht_caps(const RadioInfo& r, bool short_gi, bool vht80, bool vht160, bool vht8080, bool su_bf,
                     bool mu_bf);

// ISO 3166 code of a regulatory domain name ("UNITED_STATES" -> "US"); null
// when unknown.
const char* iso_country(std::string_view regdomain);

}  // namespace nrv::wifi
