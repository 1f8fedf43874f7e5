// Radios not driven by mac80211: virtual access points and stations made on
// the parent device "wifi<N>" with "wlanconfig", tuned with "iwpriv" and
// "iwconfig" and the device's knobs, then addressed and secured.
#include <algorithm>

#include "platform/net/net.h"
#include "platform/sys/board.h"
#include "platform/sys/exec.h"
#include "platform/sys/log.h"
#include "platform/sys/system.h"
#include "store/nvram.h"
#include "text/text.h"
#include "text/validate.h"
#include "wireless/radio_setup.h"
#include "wireless/security.h"
#include "wireless/station.h"

namespace nrv::wl {
namespace {

// The largest VAP count of this configuration run (radio 0 starts afresh).
long g_maxvaps = 0;

// These modes get a "sta" interface and a supplicant, and never a channel of their own. The two
// wdssta modes also count in wds_mode(), while wdsap counts only there.
bool legacy_station(std::string_view mode) {
  return mode == "sta" || mode == "wet" || mode == "wdssta" || mode == "wdssta_mtik";
}
bool wds_mode(std::string_view mode) { return mode == "wdssta" || mode == "wdsap" || mode == "wdssta_mtik"; }

// The state of one radio during one configure_single_legacy() call, handed from step to step.
// create() fills `first` and wds() reads it, so the interfaces must be made before the peers are
// added.
struct Legacy {
  int index;
  std::string dev;     // "wifi0"
  std::string ifname;  // "wlan0"
  std::string mode;
  std::vector<std::string> vifs;
  std::string first;   // the first interface made
  std::string key(const char* name) const { return ifname + "_" + name; }
};

// The first call for a radio fixes `l.first`, so the order of calls in create_interfaces() decides
// which interface receives the WDS peers.
void create(Legacy& l, const std::string& name, const char* kind, bool nosbeacon) {
  nrv::Argv argv{"wlanconfig", name, "create", "wlandev", l.dev, "wlanmode", kind};
  if (nosbeacon) argv.add("nosbeacon");
  argv.run();
  if (l.first.empty()) l.first = name;
}

// A mode that is neither a station nor an access point mode ends as "adhoc". The hardware address
// is stored after creation, since it is read from the interface itself.
void create_vifs(Legacy& l) {
  for (const auto& vif : l.vifs) {
    std::string_view m = nvram_safe_get(vif + "_mode");
    if (legacy_station(m)) create(l, vif, "sta", true);
    else if (m == "ap" || m == "wdsap") create(l, vif, "ap", false);
    else create(l, vif, "adhoc", true);
    if (auto mac = get_iface_mac(vif)) nvram_set(vif + "_hwaddr", *mac);
  }
}

// For an access point the main interface is made first and becomes `l.first`. In other modes the
// virtual ones come first, so with wlan0 as a station and one virtual interface, `l.first` is the
// virtual one.
void create_interfaces(Legacy& l) {
  if (l.mode == "ap" || l.mode == "wdsap") {
    create(l, l.ifname, "ap", false);
    create_vifs(l);
    return;
  }
  create_vifs(l);
  if (legacy_station(l.mode)) create(l, l.ifname, "sta", !l.vifs.empty());
  else create(l, l.ifname, "adhoc", true);
}

std::string number_text(const std::string& key, long long def, long long lo, long long hi) {
  return std::to_string(number_setting(key, def, lo, hi));
}

// The control channel of an access point interface: automatic, or the
// radio's channel in MHz.
void set_channel(const Legacy& l, const std::string& ifname) {
  // The key is the main interface's even when `ifname` is a virtual one, because they share one
  // radio. A setting of 2437 is sent as "2437M".
  long long ch = number_setting(l.key("channel"), 0, 0, 8000);
  if (ch == 0) eval_va("iwconfig", ifname, "channel", "0");
  else eval_va("iwconfig", ifname, "freq", std::to_string(ch) + "M");
}

void set_essid(const std::string& ifname, const std::string& key, const char* def) {
  std::string ssid = setting(key, def);
  // 802.11 limits an SSID to 32 bytes, and size() counts bytes, so accented or other multi-byte
  // characters use up more than one each.
  if (ssid.size() > 32) {
    nrv_loginfo("wireless", "%s is longer than 32 bytes: using %s", key.c_str(), def);
    ssid = def;
  }
  // The "--" makes iwconfig take the next word literally, so a network named "any" or "off" is not
  // read as a keyword.
  eval_va("iwconfig", ifname, "essid", "--", ssid);
}

// Polling mode forces WMM on, whatever the interface's own setting says.
std::string wmm_value(const Legacy& l, const std::string& ifname) {
  return nvram_match(l.key("pollingmode"), "1") ? "1" : number_text(ifname + "_wmm", 0, 0, 1);
}

void inactivity(const std::string& ifname) {
  eval_va("iwpriv", ifname, "inact_tick", number_text(ifname + "_inact_tick", 15, 1, 3600));
  eval_va("iwpriv", ifname, "inact", number_text(ifname + "_inact", 300, 1, 86400));
}

void radio_knobs(const Legacy& l) {
  std::string radio = nrv::format("wlan%d", l.index);
  // Three cases: polling mode writes only a distance of 100000; a positive distance is written as
  // given with dynack_count 0; zero or a negative one gives 100000 with dynack_count 20. An unset
  // distance counts as 500 and so takes the second case.
  if (nvram_match(l.key("pollingmode"), "1")) {
    set_radio_sysctl(l.dev, "distance", 100000);
  } else if (long long d = number_setting(radio + "_distance", 500, -1000000, 1000000); d > 0) {
    set_radio_sysctl(l.dev, "dynack_count", 0);
    set_radio_sysctl(l.dev, "distance", static_cast<long>(d));
  } else {
    set_radio_sysctl(l.dev, "distance", 100000);
    set_radio_sysctl(l.dev, "dynack_count", 20);
  }
  set_radio_sysctl(l.dev, "csma", static_cast<long>(number_setting(l.key("csma"), 1, 0, 1)));
  set_radio_sysctl(l.dev, "intmit", static_cast<long>(number_setting(l.key("intmit"), -1, -1, 1)));
  // A negative value stands for the default: -5 is written as 4, while 0 to 4 go through
  // unchanged.
  long long immunity = number_setting(l.key("noise_immunity"), 4, -1000, 4);
  set_radio_sysctl(l.dev, "noise_immunity", static_cast<long>(immunity < 0 ? 4 : immunity));
  set_radio_sysctl(l.dev, "ofdm_weak_det", static_cast<long>(number_setting(l.key("ofdm_weak_det"), 1, 0, 1)));
  if (isEMP() && nvram_match(l.key("cardtype"), "1")) set_radio_sysctl(l.dev, "powerfix", 7);
  set_radio_sysctl(l.dev, "diversity", static_cast<long>(number_setting(radio + "_diversity", 0, 0, 1)));
  set_radio_sysctl(l.dev, "rxantenna", static_cast<long>(number_setting(radio + "_rxantenna", 1, 0, 255)));
  set_radio_sysctl(l.dev, "txantenna", static_cast<long>(number_setting(radio + "_txantenna", 1, 0, 255)));
}

void tune_main(const Legacy& l) {
  const std::string& ifn = l.ifname;
  // The first virtual interface gets the main radio's net mode, not one of its own, before the
  // main interface does.
  if (!l.vifs.empty()) set_legacy_netmode(ifn, l.vifs.front());
  set_legacy_netmode(ifn, ifn);
  eval_va("iwpriv", ifn, "bintval", number_text(l.key("bcn"), 100, 15, 65535));
  eval_va("iwpriv", ifn, "dtim_period", number_text(l.key("dtim"), 2, 1, 255));
  eval_va("iwpriv", ifn, "wmm", wmm_value(l, ifn));
  eval_va("iwpriv", ifn, "doth", number_text(l.key("doth"), 0, 0, 1));
  set_legacy_scanlist(ifn);
  set_legacy_netmode(ifn, ifn);
  set_legacy_rts(ifn);
  if (auto mac = get_iface_mac(ifn)) nvram_set(nrv::format("wlan%d_hwaddr", l.index), *mac);
  radio_knobs(l);
  // 2007 is the highest association ID 802.11 allows, hence the upper bound.
  eval_va("iwpriv", ifn, "maxassoc", number_text(l.key("maxassoc"), 256, 1, 2007));
  eval_va("iwpriv", ifn, "channelshift", number_text(l.key("chanshift"), 0, 0, 30));
  // "wds" is sent only in a WDS mode, but "wdssep" is written either way, so it is cleared when
  // the mode is not wdsap.
  if (wds_mode(l.mode)) eval_va("iwpriv", ifn, "wds", "1");
  eval_va("iwpriv", ifn, "wdssep", l.mode == "wdsap" ? "1" : "0");
}

void tune_vifs(const Legacy& l) {
  for (const auto& vif : l.vifs) {
    // This skips on the net mode, whereas addresses() and security() skip on "_mode" being
    // "disabled"; the two settings are independent.
    if (nvram_match(vif + "_net_mode", "disabled")) continue;
    std::string vmode = nvram_safe_get(vif + "_mode");
    eval_va("iwpriv", vif, "maxassoc", number_text(vif + "_maxassoc", 256, 1, 2007));
    eval_va("iwpriv", vif, "channelshift", number_text(vif + "_chanshift", 0, 0, 30));
    set_legacy_scanlist(vif);
    set_legacy_rts(vif);
    eval_va("iwpriv", vif, "bgscan", "0");
    // A station takes its channel from the access point it joins, so none is set for it.
    if (!legacy_station(vmode)) set_channel(l, vif);
    set_essid(vif, vif + "_ssid", "norvane_vap");
    eval_va("iwpriv", vif, "hide_ssid", number_text(vif + "_closed", 0, 0, 1));
    eval_va("iwpriv", vif, "wmm", wmm_value(l, vif));
    if (nvram_match(vif + "_ap_isolate", "1")) eval_va("iwpriv", vif, "ap_bridge", "0");
    if (wds_mode(vmode)) eval_va("iwpriv", vif, "wds", "1");
    eval_va("iwpriv", vif, "addmtikie", "1");
    // Only a wdsap interface outside every bonding gets 1; a bonded one gets 0 even in wdsap mode.
    eval_va("iwpriv", vif, "wdssep", vmode == "wdsap" && !is_bonded_iface(vif) ? "1" : "0");
  }
}

// The second half of the main interface's tuning, run after tune_vifs(). It sends the net mode
// again after the rates, and sets the channel once the MAC filters of all interfaces are in place.
void tune_main_late(const Legacy& l) {
  const std::string& ifn = l.ifname;
  std::string radio = nrv::format("wlan%d", l.index);
  eval_va("iwpriv", ifn, "addmtikie", "1");
  if (nvram_match(l.key("ap_isolate"), "1")) eval_va("iwpriv", ifn, "ap_bridge", "0");
  // An "infra" interface was created as ad hoc, so this address names the cell to use. An empty
  // setting is skipped without a log line.
  if (l.mode == "infra") {
    std::string cell = nvram_safe_get(radio + "_cellid");
    if (auto mac = nrv::parse_mac(cell)) eval_va("iwconfig", ifn, "ap", nrv::mac_text(*mac));
    else if (!cell.empty()) nrv_loginfo("wireless", "%s_cellid is not a MAC address: left out", radio.c_str());
  }
  set_essid(ifn, radio + "_ssid", "norvane");
  eval_va("iwpriv", ifn, "hide_ssid", number_text(radio + "_closed", 0, 0, 1));
  eval_va("iwpriv", ifn, "bgscan", "0");
  eval_va("iwpriv", ifn, "shpreamble", setting(l.key("preamble"), "1") == "1" ? "1" : "0");
  if (legacy_station(l.mode)) set_essid(ifn, radio + "_ssid", "norvane");
  // The format joins number and unit: 16 becomes "16dBm".
  eval_va("iwconfig", ifn, "txpower", nrv::format("%llddBm", number_setting(radio + "_txpwrdbm", 16, 0, 40)));
  set_legacy_rates(ifn, ifn);
  set_legacy_netmode(ifn, ifn);
  set_legacy_macfilter(ifn);
  for (const auto& vif : l.vifs) set_legacy_macfilter(vif);
  if (!legacy_station(l.mode)) set_channel(l, ifn);
  inactivity(ifn);
}

void addresses(const Legacy& l) {
  const std::string& ifn = l.ifname;
  bool bridged = setting(l.key("bridged"), "1") == "1";
  if (l.mode == "wet") ifconfig(ifn.c_str(), IFUP, "0.0.0.0", nullptr);
  // Plain stations are never put into a bridge here: a bridged one gets no address, an unbridged
  // one its own. The wdssta modes fall through to the branches below and can join a bridge like an
  // access point.
  if (l.mode == "sta" || l.mode == "wet") {
    if (!bridged) own_address(ifn);
  } else if (bridged) {
    bridge_in(ifn);
    ifconfig(ifn.c_str(), IFUP, "0.0.0.0", nullptr);
  } else {
    own_address(ifn);
  }
  for (const auto& vif : l.vifs) {
    std::string_view vmode = nvram_safe_get(vif + "_mode");
    if (vmode == "disabled") continue;
    inactivity(vif);
    // The inactivity times above still apply to a virtual station, but it gets neither a bridge
    // nor an address here.
    if (vmode == "sta") continue;
    if (setting(vif + "_bridged", "1") == "1") bridge_in(vif);
    else own_address(vif);
  }
}

// This has to follow addresses(), which brings a bridged main interface up.
// setup_legacy_security() takes an interface down when its hostapd cannot start, and raising it
// afterwards would leave it on the air open.
void security(const Legacy& l) {
  auto secure = [](const std::string& ifname, std::string_view mode) {
    if (legacy_station(mode)) setup_legacy_supplicant(ifname, nullptr);
    else setup_legacy_security(ifname);
  };
  secure(l.ifname, l.mode);
  for (const auto& vif : l.vifs)
    if (!nvram_match(vif + "_mode", "disabled")) secure(vif, nvram_safe_get(vif + "_mode"));
}

// WDS peers on the first interface made, then the links up (last first).
void wds(const Legacy& l) {
  std::vector<std::string> links;
  for (int i = 1; i <= 10; ++i) {
    std::string p = nrv::format("%s_wds%d_", l.ifname.c_str(), i);
    std::string wdsif = nvram_safe_get(p + "if");
    std::string_view enable = nvram_safe_get(p + "enable");
    std::string peer = nvram_safe_get(p + "hwaddr");
    // A slot counts only when interface, enable and peer are all set. Any enable text other than
    // "0" turns it on, and gaps between slots are fine because `continue` moves on to the next.
    if (wdsif.empty() || enable.empty() || enable == "0" || peer.empty()) continue;
    auto mac = nrv::parse_mac(peer);
    if (!nrv::valid_ifname(wdsif) || !mac) {
      nrv_loginfo("wireless", "%s_wds%d: the interface or the peer address does not check out: left out",
                  l.ifname.c_str(), i);
      continue;
    }
    // The peer goes to `l.first`, which need not be the main interface, while the rates for the
    // link come from the main interface's settings.
    eval_va("iwpriv", l.first, "wds_add", nrv::mac_text(*mac));
    set_legacy_rates(l.ifname, wdsif);
    links.push_back(wdsif);
  }
  for (auto it = links.rbegin(); it != links.rend(); ++it) ifconfig(it->c_str(), IFUP, "0.0.0.0", nullptr);
}

}  // namespace

// The maximum only grows, so without this call a new run would keep the count of the previous one.
void reset_legacy_vap_count() { g_maxvaps = 0; }

void configure_single_legacy(int index) {
  Legacy l;
  l.index = index;
  l.dev = nrv::format("wifi%d", index);
  l.ifname = nrv::format("wlan%d", index);
  // Written back before the mode is read below, so the rest of the call already works with "sta".
  if (iscpe() && nvram_match(l.key("mode"), "ap")) nvram_set(l.key("mode"), "sta");
  // Leaves before an interface is made or the VAP maximum is raised, so a disabled radio has no
  // effect on the later ones.
  if (setting(l.key("net_mode"), "mixed", true) == "disabled") return;
  l.mode = setting(l.key("mode"), "ap", true);
  l.vifs = vifs_of(l.ifname);

  set_radio_sysctl(l.dev, "pollingmode", static_cast<long>(number_setting(l.key("pollingmode"), 0, 0, 1)));
  // Room for the main interface plus its virtual ones, at least 4. With no virtual interfaces the
  // value is 4, with five it is 6, and a later radio with one still writes 6 because the maximum
  // carries over.
  g_maxvaps = std::max(g_maxvaps, std::max(4L, static_cast<long>(l.vifs.size()) + 1));
  set_radio_sysctl(l.dev, "maxvaps", g_maxvaps);

  // The interfaces must exist before iwpriv and iwconfig can act on them, and the device knobs
  // above are written before any is created.
  create_interfaces(l);
  tune_main(l);
  tune_vifs(l);
  tune_main_late(l);
  addresses(l);
  security(l);
  wds(l);
  // An ad hoc interface is taken down and up once more after all its settings are in; the last
  // call leaves it up.
  if (l.mode == "infra") {
    ifconfig(l.ifname.c_str(), 0, "0.0.0.0", nullptr);
    nrv_sleep(1);
    ifconfig(l.ifname.c_str(), IFUP, "0.0.0.0", nullptr);
  }
}

}  // namespace nrv::wl
