/*
 * Answers questions about a wireless interface from a description file of its radio, parsed once
 * and cached. A query cuts the interface name down to the radio name and looks that up; on a miss
 * it reads /etc/radios/<radio> and stores the result. The global query functions pick a value from
 * that record or pass it to the capability and channel helpers of nrv::wifi. A changed file is
 * seen only after the cache is cleared.
 */
#include "platform/wifi/radio.h"

#include <map>

#include "platform/sys/exec.h"
#include "platform/sys/files.h"
#include "text/text.h"

namespace nrv::wifi {
namespace {

// Created on first use, so it is ready even for a call made during static initialization.
std::map<std::string, RadioInfo, std::less<>>& cache() {
  static std::map<std::string, RadioInfo, std::less<>> radios;
  return radios;
}

}  // namespace

// "wlan0.1" gives "wlan0". Without a dot find() returns npos and the whole name is kept.
std::string radio_of(std::string_view ifname) { return std::string(ifname.substr(0, ifname.find('.'))); }

// The reference points into the map. Adding other radios leaves it valid, but clearing the cache
// does not, so don't hold it across a reset.
const RadioInfo& radio_info(std::string_view ifname) {
  std::string radio = radio_of(ifname);
  auto& c = cache();
  auto it = c.find(radio);
  if (it != c.end()) return it->second;
  RadioInfo info;
  // The name becomes part of a file path, so one that fails the check is not looked up on disk.
  if (nrv::valid_ifname(radio)) {
    if (auto text = nrv::read_file("/etc/radios/" + radio)) info = parse_radio(*text);
  }
  // Failures are stored too: an invalid name or unreadable file leaves a default RadioInfo, and a
  // file that appears later goes unnoticed until the reset.
  return c.emplace(radio, std::move(info)).first->second;
}

void radios_reset_for_tests() { cache().clear(); }

}  // namespace nrv::wifi

using nrv::wifi::radio_info;

bool is_mac80211(std::string_view ifname) { return radio_info(ifname).mac80211; }
bool is_ath5k(std::string_view ifname) { return radio_info(ifname).chip == "ath5k"; }
bool is_ath9k(std::string_view ifname) { return radio_info(ifname).chip == "ath9k"; }
bool has_ac(std::string_view ifname) { return radio_info(ifname).has(nrv::wifi::kAc); }
bool has_ax(std::string_view ifname) { return radio_info(ifname).has(nrv::wifi::kAx); }
bool has_2ghz(std::string_view ifname) { return radio_info(ifname).band2g; }
bool has_5ghz(std::string_view ifname) { return radio_info(ifname).band5g; }
bool has_qam256(std::string_view ifname) { return radio_info(ifname).has(nrv::wifi::kQam256); }
bool has_uapsd(std::string_view ifname) { return radio_info(ifname).has(nrv::wifi::kUapsd); }
bool has_static_smps(std::string_view ifname) { return radio_info(ifname).has(nrv::wifi::kStaticSmps); }
bool has_dynamic_smps(std::string_view ifname) { return radio_info(ifname).has(nrv::wifi::kDynamicSmps); }
bool has_beacon_limit(std::string_view ifname) { return radio_info(ifname).has(nrv::wifi::kBeaconLimit); }
bool has_airtime_fairness(std::string_view ifname) { return radio_info(ifname).has(nrv::wifi::kAirtimeFairness); }
bool issuperchannel(std::string_view ifname) { return radio_info(ifname).has(nrv::wifi::kSuperchannel); }

int get_ath9k_phy_idx(int index) {
  int phy = radio_info(nrv::format("wlan%d", index)).phy;
  // A negative phy means the record has no number; the interface index then stands in, so index 1
  // gives 1.
  return phy >= 0 ? phy : index;
}

std::optional<nrv::Mac> wl_hwaddr(std::string_view ifname) { return radio_info(ifname).hwaddr; }
int mac80211_get_avail_rx_antenna(std::string_view ifname) { return radio_info(ifname).rx_antenna; }
int mac80211_get_avail_tx_antenna(std::string_view ifname) { return radio_info(ifname).tx_antenna; }

int mac80211_set_antennas(std::string_view ifname, int tx, int rx) {
  std::string radio = nrv::wifi::radio_of(ifname);
  // "wlan" alone has four characters, so at least five are needed for an index to follow.
  if (!nrv::valid_ifname(radio) || radio.size() < 5 || !nrv::starts_with(radio, "wlan")) return -1;
  auto index = nrv::parse_number(std::string_view(radio).substr(4), 0, 63);
  if (!index) return -1;
  // For "wlan1.2" the radio is "wlan1" and the index 1; the phy number comes from the radio's
  // record if it has one, else it is 1. iw expects the tx value before the rx value.
  return eval_va("iw", "phy", nrv::format("phy%d", get_ath9k_phy_idx(static_cast<int>(*index))), "set", "antenna",
                 std::to_string(tx), std::to_string(rx));
}

std::string mac80211_get_caps(std::string_view ifname, bool short_gi, bool greenfield, bool ht40, bool ldpc) {
  // A radio without a readable file arrives here as a default RadioInfo, so the helper must cope
  // with one; the same holds for the three functions below.
  return nrv::wifi::ht_caps(radio_info(ifname), short_gi, greenfield, ht40, ldpc);
}

std::string mac80211_get_vhtcaps(std::string_view ifname, bool short_gi, bool vht80, bool vht160, bool vht8080,
                                 bool su_bf, bool mu_bf) {
  return nrv::wifi::vht_caps(radio_info(ifname), short_gi, vht80, vht160, vht8080, su_bf, mu_bf);
}

std::optional<nrv::wifi::AutoChannel> mac80211autochannel(std::string_view ifname, int width_code) {
  return nrv::wifi::autochannel(radio_info(ifname), width_code);
}

std::vector<nrv::wifi::ChannelRecord> mac80211_get_channels_simple(std::string_view ifname, int width) {
  return nrv::wifi::channels_simple(radio_info(ifname), width);
}

// Empties the whole radio cache, not just channel data, so the next query for each radio reads its
// file again.
void invalidate_channelcache() { nrv::wifi::radios_reset_for_tests(); }
void adjust_regulatory(int) {}

const char* getIsoName(std::string_view regdomain) { return nrv::wifi::iso_country(regdomain); }

std::string hostapd_eap_get_types() { return {}; }
