// The wireless capability library: what each radio is and can do, answered
// from its description "/etc/radios/<radio>" under the root (format in
// radio_info.h), so a test or a virtual router can be any radio. Every query
// takes an interface name; a virtual interface ("wlan0.1") answers for its
// radio ("wlan0"). A radio without a description is a mac80211 radio that
// can do nothing in particular and has no channels.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/wifi/radio_info.h"

namespace nrv::wifi {
// The radio's description, read once per process.
const RadioInfo& radio_info(std::string_view ifname);
// "wlan0" for "wlan0", "wlan0.1".
std::string radio_of(std::string_view ifname);
void radios_reset_for_tests();
}  // namespace nrv::wifi

bool is_mac80211(std::string_view ifname);
bool is_ath5k(std::string_view ifname);
bool is_ath9k(std::string_view ifname);
bool has_ac(std::string_view ifname);
bool has_ax(std::string_view ifname);
bool has_2ghz(std::string_view ifname);
bool has_5ghz(std::string_view ifname);
bool has_qam256(std::string_view ifname);
bool has_uapsd(std::string_view ifname);
bool has_static_smps(std::string_view ifname);
bool has_dynamic_smps(std::string_view ifname);
bool has_beacon_limit(std::string_view ifname);
bool has_airtime_fairness(std::string_view ifname);
bool issuperchannel(std::string_view ifname);

// The mac80211 phy number of radio `index` (its description's "phy", else
// the index itself).
int get_ath9k_phy_idx(int index);
// The radio's own address; none when the description has none.
std::optional<nrv::Mac> wl_hwaddr(std::string_view ifname);
int mac80211_get_avail_rx_antenna(std::string_view ifname);
int mac80211_get_avail_tx_antenna(std::string_view ifname);
// Sets the radio's transmit and receive chains ("iw phy <phy> set antenna").
int mac80211_set_antennas(std::string_view ifname, int tx, int rx);

// HT and VHT capability flags in brackets (radio_info.h ht_caps/vht_caps).
std::string mac80211_get_caps(std::string_view ifname, bool short_gi, bool greenfield, bool ht40, bool ldpc);
std::string mac80211_get_vhtcaps(std::string_view ifname, bool short_gi, bool vht80, bool vht160, bool vht8080,
                                 bool su_bf, bool mu_bf);
// The survey's channel choice for a width code (1: 40, 2: 80, 4: 160 MHz).
std::optional<nrv::wifi::AutoChannel> mac80211autochannel(std::string_view ifname, int width_code);
// The radio's channels with their bonding position bits at `width`.
std::vector<nrv::wifi::ChannelRecord> mac80211_get_channels_simple(std::string_view ifname, int width);
// Drops what was read of the radios, so the next query reads their
// descriptions (and channel lists) afresh. References from radio_info() do
// not survive it.
void invalidate_channelcache();
// Applies the regulatory limits to radio `index`. The limits are part of the
// radio's description (its channel list), so there is nothing to change.
void adjust_regulatory(int index);
// ISO code of a regulatory domain name; null when unknown.
const char* getIsoName(std::string_view regdomain);
// The EAP method lines for an 802.1X authenticator: none on this platform
// (the RADIUS server chooses the methods).
std::string hostapd_eap_get_types();
