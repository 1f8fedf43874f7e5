// One BSS section of the access point file, and the run around the sections.
#include <initializer_list>

#include "platform/sys/log.h"
#include "store/nvram.h"
#include "text/lists.h"
#include "text/text.h"
#include "text/timezones.h"
#include "text/validate.h"
#include "wireless/ap_internal.h"
#include "wireless/ap_radio.h"

namespace nrv::wl {
namespace {

// A number setting printed as "<line>=<n>"; a bad value leaves the BSS down.
void number_line(Bss& b, const char* line, const char* name, long long def, long long lo, long long hi,
                 bool written) {
  // After a bad value the line is still appended, but the reader is marked refused and
  // write_hostapd_conf then drops the whole section.
  b.line(line, b.r.number(name, def, lo, hi, written));
}

// An empty mac means the section gets no "bssid" line.
struct Bssid {
  std::optional<nrv::Mac> mac;
  bool store = false;  // written back to "<bss>_hwaddr"
};

// The BSS's address: the radio's base address for the main interface, the
// vif's own setting, or one derived from the base by the vif's position.
Bssid derive_bssid(ApRun& run, Bss& b, int pos) {
  const std::string& radio = run.env.radio;
  // The empty prefix reads router-wide keys; this reader is not strict, so nothing read through it
  // can refuse the BSS.
  Reader g(b.out, "", false);
  std::optional<nrv::Mac> base;
  bool from_clone = false;
  std::string clone(g.raw("def_whwaddr"));
  if (g.is("mac_clone_enable", "1") && !clone.empty() && clone != "00:00:00:00:00:00" && radio == "wlan0") {
    base = nrv::parse_mac(clone);
    from_clone = base.has_value();
    if (!base) nrv_loginfo("hostapd", "def_whwaddr is not a MAC address: using the radio's own");
  }
  // The base is the first that parses: the clone (wlan0 only), the radio's "hwaddr" setting, then
  // the address the hardware reports.
  if (!base) base = nrv::parse_mac(b.out.get(radio + "_hwaddr"));
  if (!base) base = run.env.info.hwaddr;
  Bssid out;
  std::string_view own = b.r.raw("hwaddr");
  if (pos == 0) {
    out.mac = base;
  } else if (!own.empty()) {
    // A vif's own address must parse, or the BSS stays down. It returns with store false because
    // the setting already holds it.
    out.mac = nrv::parse_mac(own);
    if (!out.mac) b.r.refuse(b.r.key("hwaddr"), "is not a MAC address");
    return out;
  } else if (base) {
    nrv::Mac m = *base;
    int brand = run.env.brand;
    // These boards count in the last byte: position 2 turns 00:..:10 into 02:..:12. The byte wraps
    // without a carry into its neighbour. Setting 0x02 marks the address as locally administered.
    if (brand == 0x101101 || brand == (0x101101 | 0x1000)) {
      m[0] |= 0x02;
      m[5] = static_cast<uint8_t>(m[5] + (pos & 15));
    } else {
      // Other boards vary the first byte: positions 1, 2 and 3 XOR it with 0x02, 0x06 and 0x0a, so
      // 00 becomes 02, 06 and 0a while the last five bytes stay the same.
      m[0] ^= static_cast<uint8_t>(((pos - 1) * 4) | 2);
    }
    out.mac = m;
  }
  // The address is kept for later runs only where the setting is empty and
  // the address is the radio's own, never a clone.
  out.store = out.mac && own.empty() && !from_clone;
  return out;
}

// Writes the list's path into the section and queues its content in the output's files, which
// reach the disk at commit. Under "deny" hostapd admits stations that are not listed; under
// "allow" it admits listed ones only, so an empty list admits nobody. Another mode writes no
// filter lines.
void set_mac_filter(Bss& b) {
  nrv_debug(1, "mac80211: start %s", "setMacFilter");
  std::string_view mode = b.r.raw("macmode");
  if (mode == "deny" || mode == "allow") {
    bool deny = mode == "deny";
    std::string path = nrv::format("/tmp/%s_%s", b.name.c_str(), deny ? "deny" : "accept");
    b.line(deny ? "deny_mac_file" : "accept_mac_file", path);
    b.raw(deny ? "macaddr_acl=0\n" : "macaddr_acl=1\n");
    std::string list;
    // A bad entry is dropped without refusing the BSS, unlike a bad number setting.
    for (auto w : nrv::words(b.r.raw("maclist"))) {
      if (auto m = nrv::parse_mac(w)) list += nrv::mac_text(*m) + "\n";
      else nrv_loginfo("hostapd", "%s: an entry that is not a MAC address is left out", b.r.key("maclist").c_str());
    }
    b.out.files.emplace_back(path, list);
  }
  nrv_debug(1, "mac80211: leave %s", "setMacFilter");
}

// The POSIX rule of a zone name; Berlin's when the name is unknown.
std::string time_zone_rule(std::string_view zone) {
  // The table ends at the entry whose name is null.
  for (const auto* z = allTimezones; z->name; ++z)
    if (zone == z->name) return z->rule;
  return "CET-1CEST,M3.5.0,M10.5.0/3";
}

// True only when the vif named by "owe_ifname" is in the radio's vif list, is not disabled and has
// its own "owe" set to 1. Otherwise the transition line is left out.
bool owe_partner(ApRun& run, Bss& b) {
  std::string ifname = b.r.value("owe_ifname");
  if (ifname.empty()) return false;
  for (auto v : nrv::words(b.out.get(run.env.radio + "_vifs"))) {
    if (v.size() > 32 || v != ifname) continue;
    std::string vs(v);
    return b.out.get(vs + "_net_mode") != "disabled" && b.out.get(vs + "_mode") != "disabled" &&
           b.out.get(vs + "_owe") == "1" && nrv::valid_ifname(vs);
  }
  return false;
}

// Appends the section to b.t in order; the opening "interface" or "bss" line decides which BSS the
// following lines belong to. A refused setting does not stop it, so one pass logs the bad settings
// of the whole section. The radio part must have been written before, because run holds its
// channel and VHT values.
void write_section(ApRun& run, Bss& b, bool first, int pos) {
  const std::string& radio = run.env.radio;
  const wifi::RadioInfo& ri = run.env.info;
  Reader rr(b.out, radio, false);
  const int w = wifi::channel_width(rr.raw("channelbw"));

  b.line(first ? "interface" : "bss", b.name);
  b.raw(b.r.is("m2u", "1") ? "multicast_to_unicast=1\n" : "multicast_to_unicast=0\n");
  // 256-QAM on 2.4 GHz needs VHT lines that write_radio_part writes only for 5 GHz. They are added
  // here once, in the first section, from the values that function left in run.
  bool turbo = ri.has(wifi::kQam256) && ri.band2g && (w < 80 || is_superchannel_allowed(run.env)) &&
               rr.is("turbo_qam", "1");
  if (turbo && first) {
    b.raw("vht_capab=" + run.vhtcaps + "\nieee80211ac=1\n");
    oper_lines(b.t, "vht", w, run.f, run.f2, run.s, run.o);
  }
  b.raw("no_country_ie=1\n");
  if (turbo) b.raw("vendor_vht=1\n");
  if (pos == 0) number_line(b, "preamble", "preamble", 1, 0, 1, true);
  number_line(b, "disassoc_low_ack", "d_lowack", 1, 0, 1, true);
  std::string_view mode = b.r.raw("mode");
  if (mode == "wdsap" || mode == "apup") b.raw("wds_sta=1\n");
  if (mode == "apup") b.raw("apup=1\n");
  number_line(b, "wmm_enabled", "wmm", 1, 0, 1, true);
  if (ri.has(wifi::kUapsd)) number_line(b, "uapsd_advertisement_enabled", "uapsd", 0, 0, 1, true);

  Bssid id = derive_bssid(run, b, pos);
  if (id.mac) {
    std::string mac = nrv::mac_text(*id.mac);
    b.line("bssid", mac);
    // This goes to the staged output, so the address of a BSS that is refused later is not stored.
    if (id.store) b.out.set(b.r.key("hwaddr"), mac);
    b.out.console += nrv::format("setup %s %s\n", b.name.c_str(), mac.c_str());
  }
  set_mac_filter(b);
  if (b.r.is("ap_isolate", "1")) b.raw("ap_isolate=1\n");
  b.raw(b.r.is("closed", "1") ? "ignore_broadcast_ssid=1\n" : "ignore_broadcast_ssid=0\n");
  // 2007 is the highest association ID 802.11 allows, hence the upper bound.
  number_line(b, "max_num_sta", "maxassoc", 256, 1, 2007, true);
  number_line(b, "dtim_period", "dtim", 2, 1, 255, true);
  write_ssid_line(b);
  write_bridge_line(b);

  // The first match wins, so WEP takes precedence over other words in the setting, and the plain
  // RADIUS lines are written only when no WPA family word is present. "disabled" writes nothing.
  const Akm& a = b.akm;
  if (a.any(kWep)) write_wep_lines(b);
  else if (a.value == "disabled") {
  } else if (a.any(kWpaFamily)) write_hostapd_security(b, first);
  else if (a.any(kRadius)) write_radius_lines(b);

  number_line(b, "signal_connect", "connect", -128, -128, 0, true);
  number_line(b, "signal_stay", "stay", -128, -128, 0, true);
  number_line(b, "signal_poll_time", "poll_time", 10, 1, 3600, true);
  number_line(b, "signal_strikes", "strikes", 3, 1, 100, true);
  std::string_view at = rr.raw("at_policy");
  if (at == "1" || at == "2") number_line(b, "airtime_bss_weight", "at_weight", 1, 1, 10000, true);
  if (at == "2") number_line(b, "airtime_bss_limit", "at_limit", 0, 0, 1, true);

  // The results are unused; the calls store the defaults for empty settings.
  b.r.value("protmode", "None", true);
  b.r.value("rts", "0", true);
  // Checked even while "rts" is off, so a value outside -1..65535 refuses the BSS in either case.
  long long rts = b.r.number("rtsvalue", 500, -1, 65535, true);
  if (b.r.is("rts", "1")) b.line("rts_threshold", rts);

  if (owe_partner(run, b)) b.line("owe_transition_ifname", b.r.value("owe_ifname"));
  if (b.r.is("80211v", "1")) {
    b.line("wnm_sleep_mode", b.r.is("wnm_sleep_mode", "1") ? 1 : 0);
    b.line("wnm_sleep_mode_no_keys", b.r.is("wnm_sleep_mode_no_keys", "1") ? 1 : 0);
    b.line("bss_transition", b.r.is("bss_transition", "1") ? 1 : 0);
    // Proxy ARP is written only for a bridged BSS and brings client isolation with it, even if the
    // BSS's own "ap_isolate" is off.
    if (b.r.is("proxy_arp", "1") && b.r.is("bridged", "1")) b.raw("ap_isolate=1\nproxy_arp=1\n");
    else b.raw("proxy_arp=0\n");
    if (b.r.is("time_advertisement", "1")) {
      b.raw("time_advertisement=2\n");
      b.line("time_zone", time_zone_rule(b.r.raw("time_zone")));
    } else {
      b.raw("time_advertisement=0\n");
    }
  }
  if (b.r.is("80211k", "1")) {
    b.line("rrm_neighbor_report", b.r.is("rrm_neighbor_report", "1") ? 1 : 0);
    b.line("rrm_beacon_report", b.r.is("rrm_beacon_report", "1") ? 1 : 0);
  }
  if (b.r.is("mbo", "1")) {
    b.raw("mbo=1\n");
    number_line(b, "mbo_cell_data_conn_pref", "mbo_cell_data_conn_pref", 0, 0, 255, true);
  }
  b.raw("\n");
  // The free text comes after the generated lines. The newline behind it closes a last line that
  // lacks one, so the next "bss=" starts on a line of its own.
  b.raw(b.r.raw("config"));
  b.raw("\n");
}

// Stands in for a first BSS that must not run, so the radio part and the
// sections after it stay valid: hostapd sets it up but never starts it.
void write_placeholder(ApOutput& out, const std::string& name) {
  out.text += nrv::format("interface=%s\nstart_disabled=1\nignore_broadcast_ssid=1\n\n", name.c_str());
}

}  // namespace

void load_wifi_crypto_modules(ApOutput& out, std::string_view bss) {
  std::string b(bss);
  out.add_modules("crypto_hash crypto_null aead ctr ccm cmac");
  std::string_view mfp = out.get(b + "_mfp");
  Akm a = parse_akm(out.get(b + "_akm"));
  if (mfp == "-1" || mfp == "1" ||
      a.any(kPsk3 | kOwe | kWpa3 | kWpa3_192 | kWpa3_128 | kWpa2Sha256 | kWpa2Sha384 | kPsk2Sha256))
    out.add_modules("gf128mul ghash-generic gcm");
}

// Reads the stored settings directly, so a value set earlier in the same run but not yet committed
// is not seen here.
bool is_superchannel_allowed(const ApEnv& env) {
  return env.info.has(wifi::kSuperchannel) && nvram_safe_get(env.radio + "_regulatory") == std::string_view("0") &&
         nvram_safe_get(env.radio + "_fwtype") == std::string_view("norvane");
}

void write_hostapd_conf(ApRun& run, bool first, int pos) {
  const std::string& radio = run.env.radio;
  // (true, 0) on wlan0 gives "wlan0"; (true, 2) and (false, 2) both give "wlan0.2".
  std::string name = pos == 0 && first ? radio : nrv::format("%s.%d", radio.c_str(), pos);
  // A vif that opens the file means the main interface is not an access point. Unless that
  // interface is a mesh point, the radio part then uses fixed repeater channels.
  bool repeater = first && pos > 0 && run.out.get(radio + "_mode") != "mesh";
  load_wifi_crypto_modules(run.out, name);
  // Opening again starts the text and the section list afresh, so a run holds one radio part at
  // most.
  if (first) {
    run.out.text.clear();
    run.out.sections.clear();
    write_radio_part(run, repeater, run.out.text);
    run.opened = true;
  } else if (!run.opened) {
    nrv_loginfo("hostapd", "%s: no radio part to append %s to", radio.c_str(), name.c_str());
    return;
  }
  // The BSS is built in its own output, which reads settings through to the run but writes only to
  // itself. Returning before the merge therefore discards its text, settings and MAC lists
  // together.
  ApOutput staged;
  staged.parent = &run.out;
  Bss b(staged, name, run.env.wan_addr);
  // A bare "8021X" gets no section and is not listed as refused, though a placeholder still takes
  // its place if it comes first.
  bool none = b.akm.value == "8021X";
  if (!none) write_section(run, b, first, pos);
  if (none || b.r.refused()) {
    if (!none) run.out.refused.push_back(name);
    if (first) write_placeholder(run.out, name);
    return;
  }
  staged.text = std::move(b.t);
  run.out.merge(std::move(staged));
  run.out.sections.push_back(name);
}

}  // namespace nrv::wl
