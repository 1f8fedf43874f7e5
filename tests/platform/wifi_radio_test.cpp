// The wireless capability library: channel arithmetic, bonding positions,
// offsets and capability strings, and the queries answered from a radio's
// description under the root.
#include <gtest/gtest.h>

#include "platform/wifi/radio.h"
#include "support/testenv.h"

namespace {

using nrv::wifi::RadioInfo;

// The list is built for the block rules: 5180 to 5320 is a full run of eight channels, 5500 to
// 5560 stops after four, and "/40" caps 5745 and 5765 at 40 MHz while 5785 and 5805 carry no cap.
RadioInfo five_ghz() {
  return nrv::wifi::parse_radio(
      "chip=ath10k\nbands=5g\nchannels=5180 5200 5220 5240 5260 5280 5300 5320 5500 5520 5540 5560 5745/40 5765/40 "
      "5785 5805\n");
}

// Channels 1 to 11 in 5 MHz steps, so a 40 MHz partner, 20 MHz away, is missing below 2412 and
// above 2462.
RadioInfo two_ghz() {
  return nrv::wifi::parse_radio("bands=2g\nchannels=2412 2417 2422 2427 2432 2437 2442 2447 2452 2457 2462\n");
}

TEST(WifiChannels, FrequencyAndChannelNumber) {
  // 2412 and 5955 both give 1, so a number alone does not identify a frequency. 2484 lies off the
  // 5 MHz grid (2407 + 5 * 14 would be 2477), and frequencies outside the bands give 0.
  const std::pair<int, int> table[] = {{2412, 1}, {2437, 6}, {2472, 13}, {2484, 14}, {5180, 36}, {5500, 100},
                                       {5825, 165}, {4920, 184}, {5955, 1}, {6115, 33}, {1000, 0}, {0, 0}};
  for (auto [freq, chan] : table) EXPECT_EQ(nrv::wifi::ieee80211_mhz2ieee(freq), chan) << freq;
  EXPECT_EQ(nrv::wifi::ieee80211_ieee2mhz(6, false), 2437);
  EXPECT_EQ(nrv::wifi::ieee80211_ieee2mhz(14, false), 2484);
  EXPECT_EQ(nrv::wifi::ieee80211_ieee2mhz(36, true), 5180);
  // Channel 0 stays 0 instead of becoming the 5000 MHz base that 36 is counted from (5000 + 5 * 36
  // = 5180).
  EXPECT_EQ(nrv::wifi::ieee80211_ieee2mhz(0, true), 0);
}

TEST(WifiChannels, WidthFromSetting) {
  // 8080 is a marker for the split width, not a sum, and position_bits takes it as a width too.
  // Empty and unknown settings fall back to 20.
  const std::pair<const char*, int> table[] = {{"40", 40}, {"2040", 40}, {"10", 10}, {"5", 5},    {"80", 80},
                                               {"160", 160}, {"80+80", 8080}, {"20", 20}, {"", 20}, {"x", 20}};
  for (auto [bw, w] : table) EXPECT_EQ(nrv::wifi::channel_width(bw), w) << bw;
}

TEST(WifiChannels, BondingPositionBits) {
  RadioInfo r = five_ghz();
  // 40 MHz: the lower of a pair 0x08, the upper 0x10.
  EXPECT_EQ(nrv::wifi::position_bits(r, 5180, 40), 0x08u);
  EXPECT_EQ(nrv::wifi::position_bits(r, 5200, 40), 0x10u);
  // 80 MHz: quarters from the lowest up.
  EXPECT_EQ(nrv::wifi::position_bits(r, 5180, 80), 0x04u);
  // One step above the block's start moves the bit up one place, 0x04 to 0x08. The same value
  // means the lower half at 40 MHz, so the bits can only be read together with the width.
  EXPECT_EQ(nrv::wifi::position_bits(r, 5200, 80), 0x08u);
  EXPECT_EQ(nrv::wifi::position_bits(r, 5220, 80), 0x10u);
  EXPECT_EQ(nrv::wifi::position_bits(r, 5240, 80), 0x20u);
  EXPECT_EQ(nrv::wifi::position_bits(r, 5240, 8080), 0x20u);
  // 160 MHz: eighths; 36..64 is complete, 100..128 is not.
  EXPECT_EQ(nrv::wifi::position_bits(r, 5180, 160), 0x01u);
  // 5320 is seven steps of 20 MHz above 5180, hence 1 << 7.
  EXPECT_EQ(nrv::wifi::position_bits(r, 5320, 160), 0x80u);
  EXPECT_EQ(nrv::wifi::position_bits(r, 5500, 160), 0u);
  // A channel limited to 40 MHz breaks the 80 MHz block it is in.
  EXPECT_EQ(nrv::wifi::position_bits(r, 5745, 40), 0x08u);
  EXPECT_EQ(nrv::wifi::position_bits(r, 5785, 80), 0u);
  EXPECT_EQ(nrv::wifi::position_bits(r, 5180, 20), 0u);
  // 2.4 GHz: both partners where they exist.
  RadioInfo g = two_ghz();
  EXPECT_EQ(nrv::wifi::position_bits(g, 2412, 40), 0x08u);
  // 2417 and 2457 are both listed, so both bits are set: 0x08 | 0x10.
  EXPECT_EQ(nrv::wifi::position_bits(g, 2437, 40), 0x18u);
  EXPECT_EQ(nrv::wifi::position_bits(g, 2462, 40), 0x10u);
  EXPECT_EQ(nrv::wifi::position_bits(g, 2437, 80), 0u);
}

TEST(WifiChannels, OffsetOfTheCentre) {
  RadioInfo r = five_ghz();
  // The offset counts channel numbers of 5 MHz from the primary channel to the centre of the
  // block. For 5180 at 80 MHz the centre is 5210, 30 MHz up, hence 6. The HT40 string names the
  // side of the 40 MHz partner and may point the other way: 5200 at 80 MHz is HT40- with its
  // centre above.
  struct Row {
    int freq, width;
    const char* h;
    int sign, offset;
  };
  const Row rows[] = {
      {5180, 40, "HT40+", 1, 2},   {5200, 40, "HT40-", -1, 2},  {5180, 80, "HT40+", 1, 6},
      {5200, 80, "HT40-", 1, 2},   {5220, 80, "HT40+", -1, 2},  {5240, 80, "HT40-", -1, 6},
      {5180, 160, "HT40+", 1, 14}, {5320, 160, "HT40-", -1, 14}, {5260, 160, "HT40+", -1, 2},
  };
  for (const auto& row : rows) {
    auto o = nrv::wifi::channel_offset(r, row.freq, row.width, false);
    ASSERT_NE(o.ht40, nullptr) << row.freq << "/" << row.width;
    EXPECT_STREQ(o.ht40, row.h) << row.freq << "/" << row.width;
    EXPECT_EQ(o.sign * o.offset, row.sign * row.offset) << row.freq << "/" << row.width;
  }
  // A null string is the answer when there is nothing to bond, here for a width of 20 and for
  // frequency 0.
  EXPECT_EQ(nrv::wifi::channel_offset(r, 5180, 20, false).ht40, nullptr);
  EXPECT_EQ(nrv::wifi::channel_offset(r, 0, 40, false).ht40, nullptr);
  RadioInfo g = two_ghz();
  // The last argument picks the side only where both partners exist.
  EXPECT_STREQ(nrv::wifi::channel_offset(g, 2437, 40, true).ht40, "HT40+");
  EXPECT_STREQ(nrv::wifi::channel_offset(g, 2437, 40, false).ht40, "HT40-");
  EXPECT_STREQ(nrv::wifi::channel_offset(g, 2412, 40, false).ht40, "HT40+");  // no partner below
}

TEST(WifiChannels, SurveyChoice) {
  RadioInfo r = five_ghz();
  auto a = nrv::wifi::autochannel(r, 2);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->freq, 5180);
  EXPECT_EQ(a->bits, 0x04u | 0x08u);  // 80 MHz quarter and 40 MHz half
  r.autochannel = 5785;                // in a block limited to 40 MHz: not usable at 80
  EXPECT_EQ(nrv::wifi::autochannel(r, 2)->freq, 5180);
  // The same survey result is accepted at 0, so the fallback to 5180 comes from the width asked
  // for, not from the channel.
  EXPECT_EQ(nrv::wifi::autochannel(r, 0)->freq, 5785);
  r.autochannel = -1;
  // A survey value of -1 gives no result at all, although the radio still lists usable channels.
  EXPECT_FALSE(nrv::wifi::autochannel(r, 1));
  EXPECT_FALSE(nrv::wifi::autochannel(two_ghz(), 2));  // no 80 MHz on 2.4 GHz
}

TEST(WifiCaps, StringsKeepOnlyWhatTheSwitchesAllow) {
  RadioInfo r = nrv::wifi::parse_radio(
      "ht_capab=LDPC HT40+ SHORT-GI-20 SHORT-GI-40 GF DSSS_CCK-40 SMPS-STATIC TX-STBC bad[word\n"
      "vht_capab=RXLDPC SHORT-GI-80 SHORT-GI-160 VHT160 VHT160-80PLUS80 SU-BEAMFORMER BF-ANTENNA-2 MU-BEAMFORMER\n");
  // Even with every switch on, HT40+, SMPS-STATIC and the malformed word are left out.
  EXPECT_EQ(nrv::wifi::ht_caps(r, true, true, true, true), "[LDPC][SHORT-GI-20][SHORT-GI-40][GF][DSSS_CCK-40][TX-STBC]");
  // TX-STBC depends on none of the four switches.
  EXPECT_EQ(nrv::wifi::ht_caps(r, false, false, false, false), "[TX-STBC]");
  EXPECT_EQ(nrv::wifi::ht_caps(r, true, false, false, true), "[LDPC][SHORT-GI-20][TX-STBC]");
  EXPECT_EQ(nrv::wifi::vht_caps(r, true, true, false, false, false, false), "[RXLDPC][SHORT-GI-80]");
  // The fourth switch is off in both calls. VHT160-80PLUS80 is dropped while VHT160 stays, so
  // words must be matched whole and not by prefix.
  EXPECT_EQ(nrv::wifi::vht_caps(r, true, true, true, false, true, true),
            "[RXLDPC][SHORT-GI-80][SHORT-GI-160][VHT160][SU-BEAMFORMER][BF-ANTENNA-2][MU-BEAMFORMER]");
  EXPECT_EQ(nrv::wifi::vht_caps(nrv::wifi::parse_radio(""), true, true, true, true, true, true), "");
}

TEST(WifiCaps, CountryCodes) {
  EXPECT_STREQ(nrv::wifi::iso_country("UNITED_STATES"), "US");
  EXPECT_STREQ(nrv::wifi::iso_country("GERMANY"), "DE");
  // An unknown country gives null, not an empty string.
  EXPECT_EQ(nrv::wifi::iso_country("ATLANTIS"), nullptr);
}

TEST(WifiRadio, QueriesAnswerFromTheDescription) {
  nrv::test::TempRoot root;
  root.write("/etc/radios/wlan0",
             "chip=ath9k\nphy=3\nhwaddr=00:11:22:33:44:55\nbands=2g 5g\ncaps=ac uapsd beacon_limit\nantennas=3 7\n");
  root.write("/etc/radios/wlan1", "chip=legacy\n");
  // The reset comes after both descriptions are written and before the first query.
  nrv::wifi::radios_reset_for_tests();
  EXPECT_TRUE(is_mac80211("wlan0"));
  EXPECT_TRUE(is_ath9k("wlan0.2"));  // a vif answers for its radio
  EXPECT_FALSE(is_ath5k("wlan0"));
  EXPECT_TRUE(has_ac("wlan0"));
  EXPECT_FALSE(has_ax("wlan0"));
  EXPECT_TRUE(has_2ghz("wlan0") && has_5ghz("wlan0"));
  EXPECT_TRUE(has_uapsd("wlan0.1") && has_beacon_limit("wlan0"));
  // A capability that the "caps" line does not name answers false, as "ax" does above.
  EXPECT_FALSE(has_static_smps("wlan0"));
  EXPECT_EQ(get_ath9k_phy_idx(0), 3);
  // wlan1 has no "phy" line, so its index falls back to the number in its name.
  EXPECT_EQ(get_ath9k_phy_idx(1), 1);
  EXPECT_EQ(nrv::mac_text(*wl_hwaddr("wlan0")), "00:11:22:33:44:55");
  // The first number of "antennas" is for receiving, the second for transmitting.
  EXPECT_EQ(mac80211_get_avail_rx_antenna("wlan0"), 3);
  EXPECT_EQ(mac80211_get_avail_tx_antenna("wlan0"), 7);
  // A description with another chip says no, whereas a missing one, as for wlan2 below, says yes.
  EXPECT_FALSE(is_mac80211("wlan1"));
  // No description: a mac80211 radio that can do nothing in particular.
  EXPECT_TRUE(is_mac80211("wlan2"));
  EXPECT_FALSE(has_2ghz("wlan2"));
  EXPECT_FALSE(wl_hwaddr("wlan2"));
  // This name would lead out of the directory of descriptions, and it must not pass both queries.
  EXPECT_FALSE(is_mac80211("../x") && has_ac("../x"));
  nrv::wifi::radios_reset_for_tests();
}

}  // namespace
