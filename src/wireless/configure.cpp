// Every radio in one pass: teardown, regulatory domain, each radio from the
// highest index down, transmit power, the second bridge "br1" and the
// addressing of the WDS links, then the LAN bridge's MAC.
#include <csignal>

#include "platform/net/net.h"
#include "platform/sys/airbag.h"
#include "platform/sys/exec.h"
#include "platform/sys/files.h"
#include "platform/sys/log.h"
#include "platform/sys/proc.h"
#include "platform/wifi/radio.h"
#include "router/bridge_config.h"
#include "router/lan_mac.h"
#include "router/wireless.h"
#include "store/nvram.h"
#include "text/text.h"
#include "text/validate.h"
#include "wireless/radio_setup.h"
#include "wireless/wireless.h"

namespace {

using nrv::wl::number_setting;
using nrv::wl::setting;

// Brings all radios from teardown to a running, addressed state. configure_wifi fixes the order:
// drivers and teardown, regulatory domain, the radios themselves, transmit power, then the bridges
// and WDS links that build on their interfaces. The helpers take their settings from the store,
// and the WDS step relies on second_bridge having run first. The start_ functions are plain entry
// points to the same pass.
void set_regdomain() {
  const char* iso = getIsoName(setting("wlan0_regdomain", "UNITED_STATES", true));
  eval_va("iw", "reg", "set", "00");
  eval_va("iw", "reg", "set", iso ? iso : "DE");
}

// Gives no value for a missing or malformed address, and otherwise its rewritten form, so raw
// setting text does not reach ifconfig.
std::optional<std::string> ipv4_of(const std::string& key) {
  auto a = nrv::parse_ipv4(nvram_safe_get(key));
  if (!a) return std::nullopt;
  return nrv::ipv4_text(*a);
}

std::optional<std::string> netmask_of(const std::string& key) {
  auto p = nrv::parse_netmask(nvram_safe_get(key));
  if (!p) return std::nullopt;
  return nrv::ipv4_text(nrv::prefix_to_mask(*p));
}

// The second bridge "br1", made afresh when a radio enables it.
void second_bridge(int i) {
  std::string p = nrv::format("wlan%d_br1_", i);
  // The defaults are stored before the enable test, so the keys exist even while the bridge is
  // off.
  setting(p + "enable", "0", true);
  setting(p + "ipaddr", "0.0.0.0", true);
  setting(p + "netmask", "255.255.255.0", true);
  if (!nvram_match(p + "enable", "1")) return;
  // The kernel does not delete a bridge that is up, so it is taken down first.
  ifconfig("br1", 0, nullptr, nullptr);
  br_del_bridge("br1");
  br_add_bridge("br1");
  br_set_stp_state("br1", getBridgeSTP("br1"));
  br_set_bridge_max_age("br1", getBridgeMaxAge("br1"));
  br_set_bridge_forward_delay("br1", getBridgeForwardDelay("br1"));
  auto ip = ipv4_of(p + "ipaddr");
  if (!ip) nrv_loginfo("wireless", "%sipaddr is not an IPv4 address: br1 has none", p.c_str());
  // With no usable address the bridge still exists, and WDS links can join it.
  if (!ip || *ip == "0.0.0.0") return;
  auto mask = netmask_of(p + "netmask");
  ifconfig("br1", IFUP, ip->c_str(), mask ? mask->c_str() : nullptr);
  br_set_stp_state("br1", getBridgeSTP("br1"));
}

// WDS link k of radio i: own address (1), in br1 (2), in its bridge (3) or
// down.
void wds_addressing(int i, int k) {
  std::string p = nrv::format("wlan%d_wds%d_", i, k);
  std::string enable = setting(p + "enable", "0", true);
  std::string wdsif = nvram_safe_get(p + "if");
  // No interface name means the link is not in use, so it is passed over without a log line.
  if (wdsif.empty()) return;
  if (!nrv::valid_ifname(wdsif)) {
    nrv_loginfo("wireless", "%sif is not an interface name: left out", p.c_str());
    return;
  }
  // Down is the starting point, and the branches below bring the link up. Other values of enable,
  // or mode 2 while this radio's br1 is off, leave it down.
  ifconfig(wdsif.c_str(), 0, nullptr, nullptr);
  if (enable == "1") {
    auto ip = ipv4_of(p + "ipaddr");
    auto mask = netmask_of(p + "netmask");
    if (!ip) {
      nrv_loginfo("wireless", "%sipaddr is not an IPv4 address: %s stays down", p.c_str(), wdsif.c_str());
      return;
    }
    ifconfig(wdsif.c_str(), IFUP, ip->c_str(), mask ? mask->c_str() : nullptr);
  } else if (enable == "2" && nvram_match(nrv::format("wlan%d_br1_enable", i), "1")) {
    ifconfig(wdsif.c_str(), IFUP, nullptr, nullptr);
    br_add_interface("br1", wdsif);
  } else if (enable == "3") {
    nrv::wl::bridge_in(wdsif);
  }
}

}  // namespace

void configure_wifi() {
  airbag_setpostinfo("configure_wifi");
  // The board description names the radios: without one there is nothing
  // to load drivers for.
  const int n = getdevicecount();
  // Returns before the teardown too, so with no known radio nothing is touched.
  if (n == 0) return;
  nrv::wl::start_wifi_drivers();
  std::string_view sfe = nvram_safe_get("sfe");
  nrv::wl::write_knob("/proc/sys/dev/nss/general/redirect", sfe == "3" || sfe == "5" ? "1" : "0");
  invalidate_channelcache();
  deconfigure_wifi();

  bool mac80211_radio = false;
  // One mac80211 radio is enough, since the regulatory domain is set for the whole system and not
  // for one radio.
  for (int i = 0; i < n && !mac80211_radio; ++i) mac80211_radio = is_mac80211(nrv::format("wlan%d", i));
  if (mac80211_radio) set_regdomain();
  for (int i = 0; i < n; ++i) adjust_regulatory(i);
  for (int i = n - 1; i >= 0; --i) {
    nrv::remove_file(nrv::format("/tmp/wlan%d_configured", i));
    nrv::wl::configure_single_ath9k(i);
  }
  if (mac80211_radio) {
    set_regdomain();
    for (int i = 0; i < n; ++i) adjust_regulatory(i);
  }
  // Each radio's own phy, whatever its number.
  for (int i = 0; i < n; ++i) {
    std::string radio = nrv::format("wlan%d", i);
    if (!is_mac80211(radio)) continue;
    // iw takes the power in hundredths of a dBm, so the default of 16 is passed as 1600. The range
    // check keeps the product between 0 and 4000.
    long long dbm = number_setting(radio + "_txpwrdbm", 16, 0, 40, true);
    eval_va("iw", "phy", nrv::format("phy%d", get_ath9k_phy_idx(i)), "set", "txpower", "fixed",
            std::to_string(dbm * 100));
  }
  // Channel data cached during the pass may predate the final regulatory domain, so it is dropped
  // again.
  invalidate_channelcache();
  killall("roaming_daemon", SIGKILL);
  // Finishes for all radios before the first WDS link is handled: br1 is deleted and remade here,
  // which would drop links that had already joined.
  for (int i = 0; i < n; ++i) second_bridge(i);
  for (int i = 0; i < n; ++i)
    for (int k = 1; k <= 10; ++k) wds_addressing(i, k);

  std::string mac = get_hwaddr("wlan0");
  // An unreadable address leaves the stored one as it was.
  if (!mac.empty()) nvram_set("wl0_hwaddr", mac);
  std::string lan = nvram_safe_get("lan_ifname");
  if (nrv::valid_ifname(lan)) set_lan_mac(lan);
  for (const char* phy : {"phy0", "phy1", "phy2"})
    nrv::wl::write_knob(std::string("/sys/kernel/debug/ieee80211/") + phy + "/ath11k/ext_rx_stats", "1");
}

int start_configurewifi() {
  configure_wifi();
  return 0;
}

int start_wlconf() { return start_configurewifi(); }
