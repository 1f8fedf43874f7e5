// One mac80211 radio: its interfaces made with "iw", the physical settings,
// the access point and station files, the daemons in the order a repeater
// needs, then bridges or own addresses and the WDS links.
#include <cstdio>
#include <memory>

#include "platform/net/net.h"
#include "platform/sys/board.h"
#include "platform/sys/exec.h"
#include "platform/sys/files.h"
#include "platform/sys/log.h"
#include "platform/wifi/radio.h"
#include "router/bridge_config.h"
#include "router/wireless.h"
#include "store/nvram.h"
#include "text/lists.h"
#include "text/text.h"
#include "text/validate.h"
#include "wireless/ap_conf.h"
#include "wireless/radio_setup.h"
#include "wireless/security.h"
#include "wireless/station.h"

namespace nrv::wl {
namespace {

// Brings one radio from its stored settings to running interfaces and daemons. A single Radio
// object carries the state through two phases: the first creates the interfaces and gathers the
// station and access point configuration, the second commits the access point file, starts the
// daemons and then assigns bridges, addresses and WDS links. The second phase depends on what the
// first left in that object, above all the station file result and the access point run, so the
// two cannot be swapped. Radios that are not mac80211 leave this path early for the older set-up,
// but end with the same marker file.
constexpr int kSecurityLed[2] = {17, 18};
constexpr int kRadioLed[2] = {11, 12};

// Lives for one call of configure_single_ath9k and is passed by reference through both phases, so
// a field set in phase1 is what phase2 acts on.
struct Radio {
  int index;
  std::string ifname;  // "wlan0"
  std::string phy;     // "phy0"
  wifi::RadioInfo info;
  std::string mode;
  bool ibss = false;    // the main interface joined an IBSS
  // Stays -1 when no station file was written; supplicant() starts nothing for a negative value.
  int sta_file = -1;    // write_supplicant_conf of the main interface
  // Null until ap_run() is first called, which commit_ap() takes as "no access point on this
  // radio".
  std::unique_ptr<ApRun> ap;
  // Filled at the start of phase2, before the main and the virtual interfaces' supplicants use it.
  std::string dbg;      // the supplicant's "-B..." switch
  std::string key(const char* name) const { return ifname + "_" + name; }
};

// Only wlan0 and wlan1 have an entry in the pairs; for a higher radio the call does nothing.
void led(const Radio& r, const int (&leds)[2], int state) {
  if (r.ifname == "wlan0") led_control(leds[0], state);
  else if (r.ifname == "wlan1") led_control(leds[1], state);
}

std::string debugfs(const Radio& r, const char* rest) {
  return "/sys/kernel/debug/ieee80211/" + r.phy + "/" + rest;
}

// An SSID for "iw" (mesh id, IBSS name); "" when it is not 1..32 bytes.
std::string iw_ssid(const std::string& ifname) {
  std::string ssid = nvram_safe_get(ifname + "_ssid");
  if (ssid.empty() || ssid.size() > 32) {
    nrv_loginfo("wireless", "%s_ssid is not 1 to 32 bytes", ifname.c_str());
    return "";
  }
  return ssid;
}

bool psk_secured(const std::string& ifname) {
  for (const char* w : {"psk", "psk2", "psk3"})
    if (nvhas(ifname + "_akm", w)) return true;
  return false;
}

// A mesh point: with its mesh id unless the supplicant joins a secured mesh.
void add_mesh_point(const Radio& r, const std::string& ifname) {
  nrv::Argv iw{"iw", "phy", r.phy, "interface", "add", ifname, "type", "mp"};
  if (!psk_secured(ifname)) {
    // With an unusable id the interface is still created, just without the mesh_id argument.
    std::string id = iw_ssid(ifname);
    if (!id.empty()) iw.add("mesh_id").add(id);
  }
  iw.run();
}

void turbo_qam(const Radio& r) {
  const char* v = nvram_match(r.key("turbo_qam"), "1") ? "1" : "0";
  // The knob's place depends on the driver, so each path is tried and write_knob passes over those
  // that do not exist.
  for (const char* rest : {"ath10k/turboqam", "mt76/turboqam", "brcmfmac/turboqam", "turboqam"})
    write_knob(debugfs(r, rest), v);
}

void antennas(const Radio& r) {
  std::string rk = r.key("rxantenna"), tk = r.key("txantenna");
  long long rx_avail = mac80211_get_avail_rx_antenna(r.ifname), tx_avail = mac80211_get_avail_tx_antenna(r.ifname);
  long long rx = rx_avail, tx = tx_avail;
  // The wishes count only when both keys are set. They are capped at what the hardware reports,
  // and a capped value is written back: with 3 available and 7 wanted, 3 is applied and stored.
  if (!nvram_empty(rk) && !nvram_empty(tk)) {
    long long want_rx = number_setting(rk, rx_avail, 1, 255), want_tx = number_setting(tk, tx_avail, 1, 255);
    rx = std::min(rx_avail, want_rx);
    tx = std::min(tx_avail, want_tx);
    if (rx != want_rx || tx != want_tx) {
      nvram_set(rk, std::to_string(rx));
      nvram_set(tk, std::to_string(tx));
    }
  } else {
    // Stores the available value only where the key is missing; a key that is already there is
    // left as it is.
    setting(rk, std::to_string(rx_avail), true);
    setting(tk, std::to_string(tx_avail), true);
  }
  // The transmit value goes first here, the other way round from the lines above.
  mac80211_set_antennas(r.ifname, static_cast<int>(tx), static_cast<int>(rx));
}

// "iw dev <if> set freq": the HT keywords alone; wider channels by their
// width in MHz and centre frequencies, which iw takes only in that form (or
// by the keyword alone when the channel's centre is unknown, centre 0).
void set_freq(const Radio& r, int channel, const char* h, int centre) {
  std::string f = std::to_string(channel);
  std::string_view hv = h;
  // Without the first centre frequency the two-segment form cannot be built, so the request falls
  // back to the plain 80 MHz keyword.
  if (centre == 0 && hv == "80+80MHz") hv = "80MHz";
  if (hv == "NOHT" || nrv::starts_with(hv, "HT") || centre == 0) {
    eval_va("iw", "dev", r.ifname, "set", "freq", f, hv);
  } else if (hv == "80+80MHz") {
    // The second segment's centre in MHz; unset or 0 gives 5775.
    long long c2 = number_setting(r.key("channel2"), 0, 0, 8000);
    eval_va("iw", "dev", r.ifname, "set", "freq", f, "80+80", std::to_string(centre),
            std::to_string(c2 ? c2 : 5775));
  } else {
    eval_va("iw", "dev", r.ifname, "set", "freq", f, hv == "160MHz" ? "160" : "80", std::to_string(centre));
  }
}

void create_main(Radio& r) {
  const std::string& m = r.mode;
  const std::string& ifn = r.ifname;
  // Access points start as "managed" too; hostapd changes the type when it takes the interface
  // over.
  if (m == "ap" || m == "wdsap" || m == "apup" || m == "sta" || m == "wet") {
    eval_va("iw", "phy", r.phy, "interface", "add", ifn, "type", "managed");
  } else if (m == "wdssta" || m == "wdssta_mtik") {
    eval_va("iw", "phy", r.phy, "interface", "add", ifn, "type", "managed", "4addr", "on", "mtikwds",
            m == "wdssta" ? "off" : "on");
  } else {
    const char* h = gethtmode(ifn);
    int channel = static_cast<int>(number_setting(r.key("channel"), 0, 0, 8000));
    int sign = 1, offset = 0;
    // The offset counts in steps of 5 MHz: channel 5180 with sign 1 and offset 6 gives the centre
    // 5210. A failed lookup gives 0, which set_freq reads as "centre unknown".
    int centre = get_channeloffset(ifn, &sign, &offset) ? channel + 5 * sign * offset : 0;
    if (m == "mesh") {
      // Stored before the interface is made, because add_mesh_point reads this key to decide
      // whether the mesh id is left to the supplicant.
      setting(r.key("akm"), kDefaultAkm, true);
      add_mesh_point(r, ifn);
      set_freq(r, channel, h, centre);
      return;
    }
    eval_va("iw", "phy", r.phy, "interface", "add", ifn, "type", "ibss");
    // The kernel accepts an IBSS join only on an interface that is up.
    ifconfig(ifn.c_str(), IFUP, nullptr, nullptr);
    // iw joins an IBSS by the width keyword alone (it has no 80+80 one).
    std::string_view hv = h;
    if (hv == "80+80MHz") hv = "80MHz";
    std::string ssid = iw_ssid(ifn);
    if (!ssid.empty()) eval_va("iw", "dev", ifn, "ibss", "join", ssid, std::to_string(channel), hv);
    r.ibss = true;
  }
}

// Does nothing unless cloning is enabled. The address is parsed and written out again in one form
// before it is set, so text that is not an address never reaches the interface.
void clone_mac(const std::string& ifname, const char* key) {
  if (!nvram_match("mac_clone_enable", "1")) return;
  std::string v = nvram_safe_get(key);
  if (v.empty() || v == "00:00:00:00:00:00") return;
  if (auto m = nrv::parse_mac(v)) set_hwaddr(ifname, nrv::mac_text(*m));
  else nrv_loginfo("wireless", "%s is not a MAC address: %s keeps its own", key, ifname.c_str());
}

void compression(const std::string& ifname) {
  long long th = number_setting(ifname + "_fc_th", 512, 0, 1 << 20, true);
  // Indexed by the setting itself: 1 gives "lzo", 4 gives "zstd". Slot 0 is null and is not
  // reached, since the parse accepts 1 to 4 only; a new entry needs that upper limit raised as
  // well.
  static const char* const kAlgorithms[] = {nullptr, "lzo", "lzma", "lz4", "zstd"};
  auto fc = nrv::parse_number(nvram_safe_get(ifname + "_fc"), 1, 4);
  if (fc) eval_va("iw", "dev", ifname, "set", "compr", kAlgorithms[*fc], std::to_string(th));
  else eval_va("iw", "dev", ifname, "set", "compr", "off");
}

// Created on first use and kept, so the main interface and the virtual ones add to the same run
// and end up in one file.
ApRun& ap_run(Radio& r) {
  if (!r.ap) r.ap = std::make_unique<ApRun>(ap_env_from_system(r.ifname));
  return *r.ap;
}

// The virtual interfaces: access points join the radio's file (on a radio
// whose main interface is no access point the first one opens it and must
// exist beforehand); mesh points get their own interface and station file.
void setup_vifs(Radio& r) {
  // Already true when the main interface is an access point, because phase1 has written its
  // section at position 0 by then.
  bool opened = ap_mode(r.mode);
  int pos = 0;
  for (auto word : nrv::words(nvram_safe_get(r.key("vifs")))) {
    // Counted before any entry is skipped, so a disabled or invalid one still uses up its number.
    // repeater_vif counts the same way, and the control socket name depends on the two agreeing.
    ++pos;
    std::string vif(word);
    std::string vmode = nvram_safe_get(vif + "_mode");
    if (vmode == "disabled") continue;
    if (!nrv::valid_ifname(vif)) {
      nrv_loginfo("wireless", "%s_vifs: an entry that is not an interface name is left out", r.ifname.c_str());
      continue;
    }
    if (vmode != "mesh") {
      if (!opened) eval_va("iw", "phy", r.phy, "interface", "add", vif, "type", "managed");
      write_hostapd_conf(ap_run(r), !opened, pos);
      opened = true;
    } else {
      add_mesh_point(r, vif);
      write_supplicant_conf(vif, false);
    }
    compression(vif);
    setRTS(vif);
  }
}

void phase1(Radio& r) {
  nrv_debug(1, "mac80211: start %s", "configure_single_ath9k");
  std::fprintf(stderr, "ath9k configure_single: %s %s\n", r.phy.c_str(), r.ifname.c_str());
  led(r, kRadioLed, LED_OFF);
  led(r, kRadioLed, LED_ON);
  turbo_qam(r);
  antennas(r);
  create_main(r);
  // Read before clone_mac runs below, so the stored address is not the clone. A value that is
  // already there is kept.
  if (auto mac = get_iface_mac(r.ifname); mac && nvram_empty(r.key("hwaddr"))) nvram_set(r.key("hwaddr"), *mac);
  // Zero and negative distances are accepted and mean "auto": -1 gives "auto", while a missing key
  // stores and applies 500.
  long long d = number_setting(r.key("distance"), 500, -1000000, 1000000, true);
  eval_va("iw", "phy", r.phy, "set", "distance", d > 0 ? std::to_string(d) : std::string("auto"));
  eval_va("iw", "dev", r.ifname, "set", "power_save", "off");
  setRTS(r.ifname);

  if (r.mode == "sta") {
    // The address is changed here, while no supplicant has been started on the interface yet.
    // Plain "sta" takes it from a different key than the other station modes.
    clone_mac(r.ifname, "def_hwaddr");
    r.sta_file = write_supplicant_conf(r.ifname, r.ibss);
  } else if (station_like(r.mode)) {
    clone_mac(r.ifname, "def_whwaddr");
    r.sta_file = write_supplicant_conf(r.ifname, r.ibss);
  } else if (ap_mode(r.mode)) {
    write_hostapd_conf(ap_run(r), true, 0);
  }
  // Any other mode is an IBSS joined above: hostapd would take it over.
  setup_vifs(r);
  compression(r.ifname);
}

// The first enabled access point among the vifs: its position, 0 when none.
int repeater_vif(const Radio& r) {
  // Positions start at 1, which leaves 0 free for "none". With "wlan0.1 wlan0.2" and the first
  // disabled the result is 2, and the supplicant is then pointed at the socket "wlan0.2".
  int pos = 0;
  for (auto word : nrv::words(nvram_safe_get(r.key("vifs")))) {
    ++pos;
    std::string vif(word);
    std::string_view m = nvram_safe_get(vif + "_mode");
    if (nvram_match(vif + "_net_mode", "disabled") || m == "disabled") continue;
    if (m == "ap" || m == "wdsap") return pos;
  }
  return 0;
}

// Writes the access point file once it is complete; true when it holds a
// BSS for hostapd to run.
bool commit_ap(Radio& r) {
  if (!r.ap || !r.ap->opened) return false;
  // Committed even when no section remains, but hostapd is started only for a file that has
  // sections and was committed without error.
  int rc = commit(*r.ap);
  if (r.ap->out.sections.empty()) {
    nrv_loginfo("hostapd", "%s: no access point to run", r.ifname.c_str());
    return false;
  }
  return rc == 0;
}

// "-b <bridge>": the supplicant puts the interface into its bridge.
void bridge_argument(nrv::Argv& argv, const std::string& ifname) {
  std::string bridge = assigned_bridge(ifname);
  if (nrv::valid_ifname(bridge)) argv.add("-b").add(bridge);
  else nrv_loginfo("wpa_supplicant", "%s: its bridge is not an interface name: not bridged", ifname.c_str());
}

// `bridge` only permits the bridge argument; the interface's own "bridged" setting must be 1 as
// well. A `hostapd_pos` above 0 names the access point whose control socket the supplicant is
// given.
void supplicant(const Radio& r, bool pidfile, bool bridge, int hostapd_pos) {
  std::string conf = "/tmp/" + r.ifname + "_wpa_supplicant.conf";
  // Both tests are needed: the file may be left from an earlier run, so its existence alone does
  // not show that this run wrote one.
  if (r.sta_file < 0 || !f_exists(conf.c_str())) {
    nrv_loginfo("wpa_supplicant", "%s: no station file: no supplicant started", r.ifname.c_str());
    return;
  }
  nrv::Argv argv{"wpa_supplicant"};
  if (pidfile) argv.add("-P").add("/var/run/" + r.ifname + "_wpa_supplicant.pid");
  if (bridge && nvram_match(r.key("bridged"), "1")) bridge_argument(argv, r.ifname);
  argv.add(r.dbg).add("-Dnl80211").add("-i" + r.ifname);
  if (hostapd_pos > 0) argv.add("-H").add(nrv::format("/var/run/hostapd/%s.%d", r.ifname.c_str(), hostapd_pos));
  argv.add("-c").add(conf);
  start_background_daemon(argv, "wpa_supplicant", r.ifname);
}

void start_daemons(Radio& r) {
  const std::string& m = r.mode;
  std::string hostapd_conf = "/tmp/" + r.ifname + "_hostap.conf";
  // Done for station modes too, since a repeater's access points are virtual interfaces gathered
  // in the same run.
  bool ap_file = commit_ap(r);
  auto hostapd = [&] {
    if (ap_file) launch_hostapd(hostapd_conf, r.ifname);
  };
  if (!station_like(m)) {
    hostapd();
    return;
  }
  // Plain "sta" is left out, so its supplicant never gets a bridge; address_main does not bridge
  // it either.
  bool wds_like = m == "wdssta" || m == "wdssta_mtik" || m == "wet";
  if (int p = repeater_vif(r)) {
    // The access point first, so the supplicant finds its control socket;
    // a mesh point's supplicant comes first instead.
    if (m != "mesh") hostapd();
    if (m == "mesh" || m == "infra") {
      supplicant(r, true, true, 0);
      if (m == "mesh") hostapd();
    } else {
      supplicant(r, true, wds_like, p);
    }
    return;
  }
  // Reached by a station without an access point beside it; "tdma" runs no supplicant here.
  if (m != "tdma") supplicant(r, true, wds_like || m == "mesh", 0);
}

void address_main(const Radio& r) {
  bool bridged = setting(r.key("bridged"), "1") == "1";
  // A "sta" interface gets its own address or is left alone, but is not put into a bridge.
  if (r.mode == "sta") {
    if (!bridged) own_address(r.ifname);
    return;
  }
  if (!bridged) {
    own_address(r.ifname);
    return;
  }
  bridge_in(r.ifname);
  ifconfig(r.ifname.c_str(), IFUP, "0.0.0.0", nullptr);
}

void vifs_up(const Radio& r) {
  for (auto word : nrv::words(nvram_safe_get(r.key("vifs")))) {
    std::string vif(word);
    std::string_view m = nvram_safe_get(vif + "_mode");
    if (m == "disabled" || !nrv::valid_ifname(vif)) continue;
    bool bridged = setting(vif + "_bridged", "1") == "1";
    if (m == "mesh") {
      std::string conf = "/tmp/" + vif + "_wpa_supplicant.conf";
      // The file comes from setup_vifs; without it no supplicant is started, yet the interface is
      // still bridged or addressed below.
      if (f_exists(conf.c_str())) {
        nrv::Argv argv{"wpa_supplicant"};
        if (bridged) bridge_argument(argv, vif);
        argv.add(r.dbg).add("-Dnl80211").add("-i" + vif).add("-c").add(conf);
        start_background_daemon(argv, "wpa_supplicant", vif);
      }
    }
    // A "sta" entry gets neither a bridge nor an address here.
    if (m == "sta") continue;
    if (bridged) bridge_in(vif);
    else own_address(vif);
  }
}

void wds_links(const Radio& r) {
  if (!ap_mode(r.mode)) return;
  // Ten numbered slots, with keys such as "wlan0_wds3_if". An empty or switched-off slot is passed
  // over silently, a filled one that does not check out is logged.
  for (int i = 1; i <= 10; ++i) {
    std::string wdsif = nvram_safe_get(r.ifname + nrv::format("_wds%d_if", i));
    std::string_view enable = nvram_safe_get(r.ifname + nrv::format("_wds%d_enable", i));
    std::string peer = nvram_safe_get(r.ifname + nrv::format("_wds%d_hwaddr", i));
    if (wdsif.empty() || enable.empty() || enable == "0" || peer.empty()) continue;
    auto mac = nrv::parse_mac(peer);
    if (!nrv::valid_ifname(wdsif) || !mac) {
      nrv_loginfo("wireless", "%s_wds%d: the interface or the peer address does not check out: left out",
                  r.ifname.c_str(), i);
      continue;
    }
    eval_va("iw", "phy", r.phy, "interface", "add", wdsif, "type", "wds");
    // The peer has to be set between creating the interface and bringing it up, as the kernel
    // refuses the change on a running one.
    eval_va("iw", "dev", wdsif, "set", "peer", nrv::mac_text(*mac));
    ifconfig(wdsif.c_str(), IFUP, "0.0.0.0", nullptr);
  }
}

void phase2(Radio& r) {
  long long w = 0;
  for (char c : std::string_view(nvram_safe_get(r.key("channelbw")))) {
    // Takes the leading digits only, so "80+80" reads as 80. The limit on w stops a long run of
    // digits before it can overflow.
    if (c < '0' || c > '9' || w > 100000) break;
    w = w * 10 + (c - '0');
  }
  bool ath5k = r.info.chip == "ath5k";
  // Text without leading digits leaves 0 and becomes 2. The caps depend on the chip: a width of 40
  // becomes 20 on ath9k and stays 40 on ath5k.
  if (w <= 1) w = 2;
  else if (r.info.chip == "ath9k") w = std::min(w, 20LL);
  else if (ath5k) w = std::min(w, 40LL);
  write_knob(debugfs(r, ath5k ? "ath5k/chanbw" : "ath9k/chanbw"), std::to_string(w));

  r.dbg = supplicant_debug_flag(r.ifname);
  // iw takes the power in hundredths of a dBm, so 16 becomes "1600".
  std::string mbm = std::to_string(number_setting(r.key("txpwrdbm"), 16, 0, 40, true) * 100);
  eval_va("iw", "phy", r.phy, "set", "txpower", "fixed", mbm);
  // Daemons go before vifs_up, because setup_vifs creates at most the first access point interface
  // itself and leaves the others to hostapd.
  start_daemons(r);
  address_main(r);
  vifs_up(r);
  wds_links(r);
  eval_va("iw", "dev", r.ifname, "set", "txpower", "fixed", mbm);
  if (r.info.chip == "ath9k") {
    write_knob(debugfs(r, "ath9k/ani"), std::to_string(number_setting(r.key("intmit"), 1, 0, 1, true)));
  }
  // An unset "atf" counts as on but is not stored.
  if (has_airtime_fairness(r.ifname))
    write_knob(debugfs(r, "airtime_flags"), setting(r.key("atf"), "1") == "1" ? "3" : "0");
  nrv_debug(1, "mac80211: leave %s", "configure_single_ath9k");
}

}  // namespace

void configure_single_ath9k(int index) {
  Radio r;
  r.index = index;
  r.ifname = nrv::format("wlan%d", index);
  if (index == 0) reset_legacy_vap_count();
  led(r, kSecurityLed, LED_OFF);
  if (!is_mac80211(r.ifname)) {
    configure_single_legacy(index);
  } else {
    r.phy = nrv::format("phy%d", get_ath9k_phy_idx(index));
    r.info = nrv::wifi::radio_info(r.ifname);
    // Both defaults are stored even if the radio turns out to be disabled, and setting() never
    // returns an empty mode here.
    std::string net_mode = setting(r.key("net_mode"), "mixed", true);
    r.mode = setting(r.key("mode"), "ap", true);
    if (net_mode != "disabled") {
      phase1(r);
      phase2(r);
    }
  }
  // Written on every path, for older and disabled radios too: it says the routine is done, not
  // that the radio is running.
  nrv::write_file(nrv::format("/tmp/wlan%d_configured", index), "", 0644);
}

}  // namespace nrv::wl
