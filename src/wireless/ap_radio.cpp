// The radio part of the access point file: fixed queue lines, country, PHY
// mode, channel and capabilities, rates, beacon.
#include <initializer_list>

#include "text/text.h"
#include "wireless/ap_internal.h"
#include "wireless/ap_radio.h"

namespace nrv::wl {
namespace {

// Builds the radio half of the hostapd file as text in memory. write_radio_part reads the
// settings, chooses line blocks by the "net_mode" word, settles the channel from the settings, a
// survey or fixed repeater values, and then writes capabilities, rates and channel. A Channel
// carries frequency, side and centre offset between these steps, and a copy goes into the ApRun so
// that write_section can print the same VHT lines through oper_lines. The readers here are not
// strict: a bad setting falls back to its default instead of keeping an access point down. Mode
// words are compared whole, so an unknown word matches no list.
bool in(std::string_view v, std::initializer_list<std::string_view> set) {
  for (auto s : set)
    if (v == s) return true;
  return false;
}

bool ht_mode_of(std::string_view m) {
  return in(m, {"ng-only", "na-only", "n2-only", "n5-only", "ac-only", "ax-only", "axg-only", "acn-mixed",
                "xacn-mixed", "mixed"});
}
// Each of these words is also an HT mode. "axg-only" is HT but not VHT; its HE lines come from the
// 2.4 GHz branch.
bool vht_mode_of(std::string_view m) { return in(m, {"mixed", "ac-only", "acn-mixed", "ax-only", "xacn-mixed"}); }

// "wmm_ac_be_txop_limit" and "tx_queue_data2_burst" are absent here because write_radio_part adds
// them with values that depend on the mode.
constexpr const char kQueues[] =
    "wmm_ac_bk_cwmin=4\nwmm_ac_bk_cwmax=10\nwmm_ac_bk_aifs=7\nwmm_ac_bk_txop_limit=0\nwmm_ac_bk_acm=0\n"
    "wmm_ac_be_aifs=3\nwmm_ac_be_cwmin=4\nwmm_ac_be_cwmax=10\nwmm_ac_be_acm=0\n"
    "wmm_ac_vi_aifs=2\nwmm_ac_vi_cwmin=3\nwmm_ac_vi_cwmax=4\nwmm_ac_vi_txop_limit=94\nwmm_ac_vi_acm=0\n"
    "wmm_ac_vo_aifs=2\nwmm_ac_vo_cwmin=2\nwmm_ac_vo_cwmax=3\nwmm_ac_vo_txop_limit=47\nwmm_ac_vo_acm=0\n"
    "tx_queue_data3_aifs=7\ntx_queue_data3_cwmin=15\ntx_queue_data3_cwmax=1023\ntx_queue_data3_burst=0\n"
    "tx_queue_data2_aifs=3\ntx_queue_data2_cwmin=15\ntx_queue_data2_cwmax=63\n"
    "tx_queue_data1_aifs=1\ntx_queue_data1_cwmin=7\ntx_queue_data1_cwmax=15\ntx_queue_data1_burst=3.0\n"
    "tx_queue_data0_aifs=1\ntx_queue_data0_cwmin=3\ntx_queue_data0_cwmax=7\ntx_queue_data0_burst=1.5\n";

// The HE lines that do not depend on settings; he_params adds the colour and TWT lines.
constexpr const char kHeParams[] =
    "he_default_pe_duration=4\nhe_rts_threshold=1023\nhe_mu_edca_qos_info_param_count=0\n"
    "he_mu_edca_qos_info_q_ack=0\nhe_mu_edca_qos_info_queue_request=0\nhe_mu_edca_qos_info_txop_request=0\n"
    "he_mu_edca_ac_be_aifsn=8\nhe_mu_edca_ac_be_aci=0\nhe_mu_edca_ac_be_ecwmin=9\nhe_mu_edca_ac_be_ecwmax=10\n"
    "he_mu_edca_ac_be_timer=255\nhe_mu_edca_ac_bk_aifsn=15\nhe_mu_edca_ac_bk_aci=1\nhe_mu_edca_ac_bk_ecwmin=9\n"
    "he_mu_edca_ac_bk_ecwmax=10\nhe_mu_edca_ac_bk_timer=255\nhe_mu_edca_ac_vi_ecwmin=5\n"
    "he_mu_edca_ac_vi_ecwmax=7\nhe_mu_edca_ac_vi_aifsn=5\nhe_mu_edca_ac_vi_aci=2\nhe_mu_edca_ac_vi_timer=255\n"
    "he_mu_edca_ac_vo_aifsn=5\nhe_mu_edca_ac_vo_aci=3\nhe_mu_edca_ac_vo_ecwmin=5\nhe_mu_edca_ac_vo_ecwmax=7\n"
    "he_mu_edca_ac_vo_timer=255\n";

// hostapd counts rates in units of 100 kbit/s, so 55 is 5.5 Mbit/s and 540 is 54 Mbit/s.
constexpr const char kRates11bg[] =
    "hw_mode=g\nbasic_rates=10 20 55 60 110 120 240\nsupported_rates=10 20 55 60 90 110 120 180 240 360 480 540\n";

// Direction, sign and centre offset for each bonding position of an
// automatically chosen channel; o 0 keeps the offset. Later rows win.
struct Bond {
  int width;
  // Tested against both the channel list's bits and the survey's bits in auto_channel.
  unsigned bit;
  const char* h;
  int s;
  // Counted in 5 MHz steps from the primary channel to the centre, as oper_lines multiplies it.
  int o;
};
// For example {80, 0x04, "HT40+", 1, 6} on 5180 MHz puts the centre at 5180 + 1 * 6 * 5 = 5210
// MHz.
constexpr Bond kBonds[] = {
    {40, 0x10, "HT40-", -1, 0},  {40, 0x08, "HT40+", 1, 0},   {80, 0x10, "HT40+", -1, 2},
    {80, 0x04, "HT40+", 1, 6},   {80, 0x20, "HT40-", -1, 6},  {80, 0x08, "HT40-", 1, 2},
    {160, 0x01, "HT40+", 1, 14}, {160, 0x02, "HT40-", 1, 10}, {160, 0x04, "HT40+", 1, 6},
    {160, 0x08, "HT40-", 1, 2},  {160, 0x10, "HT40+", -1, 2}, {160, 0x20, "HT40-", -1, 6},
    {160, 0x40, "HT40+", -1, 10}, {160, 0x80, "HT40-", -1, 14},
};

void he_beamformers(Reader& r, std::string& t) {
  if (r.is("mubf", "1")) t += "he_mu_beamformer=1\n";
  if (r.is("subf", "1")) t += "he_su_beamformer=1\nhe_su_beamformee=1\n";
}

void he_params(Reader& r, std::string& t) {
  t += kHeParams;
  long long color = r.number("bss_color", 128, 0, 255, true);
  // A colour of 0 leaves the line out; an empty setting stores and uses 128.
  if (color > 0) t += nrv::format("he_bss_color=%lld\n", color);
  t += nrv::format("he_bss_color_partial=%d\n", r.is("bss_color_partial", "1") ? 1 : 0);
  t += nrv::format("he_twt_required=%d\n", r.is("twt_required", "1") ? 1 : 0);
}

void rates_5ghz(std::string_view mode, std::string& t) {
  t += "hw_mode=a\nbasic_rates=60 120 240\n";
  if (mode == "a-only") t += "supported_rates=60 90 120 180 240 360 480 540\n";
}

// f is the primary frequency in MHz and f2 the second centre for 80+80. s is the side of the
// centre (-1, 0 or 1) and o its distance in 5 MHz steps. A null h means that no bonding direction
// was found.
struct Channel {
  int f = 0, f2 = 0, s = 0, o = 6;
  const char* h = "HT20";
};

// Replaces the configured channel by a fixed one. At 80 MHz the centre is 5500 + 6 * 5 = 5530, at
// 160 MHz 5500 + 14 * 5 = 5570. The narrower widths keep the side and offset already in c, so this
// must run after those are set.
void repeater_channel(const wifi::RadioInfo& ri, int w, Channel& c) {
  int narrow = ri.band5g ? 5500 : ri.band2g ? 2437 : 0;
  if (w == 80 || w == 8080) c = {5500, 5775, 1, 6, "HT40+"};
  else if (w == 160) c = {5500, 0, 1, 14, "HT40+"};
  else if (w == 40) c = {narrow, 0, c.s, c.o, "HT40+"};
  else c = {narrow, 0, c.s, c.o, "HT20"};
}

void auto_channel(ApRun& run, int w, Channel& c) {
  const wifi::RadioInfo& ri = run.env.info;
  const std::string& radio = run.env.radio;
  run.out.console += nrv::format("call mac80211autochannel for interface: %s\n", radio.c_str());
  // The survey's width codes: 0 for 20 MHz, 1 for 40, 2 for 80, and 4 for both 160 and 80+80.
  int code = (w == 160 || w == 8080) ? 4 : w == 40 ? 1 : w == 80 ? 2 : 0;
  std::optional<wifi::AutoChannel> ac;
  if (run.env.autochannel) ac = run.env.autochannel(code);
  // Without a survey result the channel is 2437 MHz on 2.4 GHz or 5500 MHz on 5 GHz; a radio with
  // both bands ends up on 5500. A radio with 2.4 GHz alone keeps the direction the caller has set.
  if (!ac) {
    c.f = ri.band2g ? 2437 : 0;
    if (ri.band5g) {
      if (w == 80 || w == 8080) c.o = 6, c.s = 1, c.h = "HT40+", c.f2 = 5775;
      else if (w == 160) c.o = 14, c.s = 1, c.h = "HT40+";
      else if (w == 40) c.s = 1, c.h = "HT40+";
      else c.h = "HT20";
      c.f = 5500;
    }
    return;
  }
  c.f = ac->freq;
  run.out.console += nrv::format("mac80211autochannel interface: %s frequency: %d\n", radio.c_str(), c.f);
  // Stays 0 when the surveyed frequency is not in the channel list. No bonding row can match then,
  // and the caller's direction, side and offset remain.
  unsigned rec = 0;
  for (const auto& ch : wifi::channels_simple(ri, w))
    if (ch.freq == c.f) rec = ch.bits;
  // The first segment of 80+80 is an ordinary 80 MHz block, so it uses the 80 MHz rows.
  int row_width = w == 8080 ? 80 : w;
  bool rows = false;
  for (const auto& b : kBonds) {
    if (b.width != row_width) continue;
    rows = true;
    // A position counts only if the channel list and the survey both allow it. With 0x10 and 0x08
    // both set at 40 MHz, the later row makes the result "HT40+".
    if (!(rec & ac->bits & b.bit)) continue;
    c.h = b.h;
    c.s = b.s;
    if (b.o) c.o = b.o;
  }
  // A width with no rows at all, such as 20 MHz, is not bonded.
  if (!rows) c.h = "HT20";
}

}  // namespace

// Writes the channel width and centre lines with the prefix p, "vht" or "he". The centre is f + s
// * o * 5, so 5500 with s 1 and o 14 gives 5570. For 80+80 the second centre f2 is printed as it
// stands.
void oper_lines(std::string& t, const char* p, int w, int f, int f2, int s, int o) {
  switch (w) {
    case 8080:
      t += nrv::format("%s_oper_chwidth=3\n%s_oper_centr_freq_seg0_idx_freq=%d\n%s_oper_centr_freq_seg1_idx_freq=%d\n",
                       p, p, f + s * o * 5, p, f2);
      break;
    case 160:
      t += nrv::format("%s_oper_chwidth=2\n%s_oper_centr_freq_seg0_idx_freq=%d\n", p, p, f + s * o * 5);
      break;
    case 80:
      t += nrv::format("%s_oper_chwidth=1\n%s_oper_centr_freq_seg0_idx_freq=%d\n", p, p, f + s * o * 5);
      break;
    case 40:
      // The centre of a 40 MHz pair lies 10 MHz away, 5180 giving 5190 for the upper side. o is
      // not used because write_radio_part leaves it at its 80 MHz default for this width.
      t += nrv::format("%s_oper_chwidth=0\n%s_oper_centr_freq_seg0_idx_freq=%d\n", p, p, f + s * 10);
      break;
    default:
      t += nrv::format("%s_oper_chwidth=0\n", p);
  }
}

void write_radio_part(ApRun& run, bool repeater, std::string& t) {
  const wifi::RadioInfo& ri = run.env.info;
  Reader r(run.out, run.env.radio, false);
  const std::string mode = r.value("net_mode", "mixed", true);
  const int w = wifi::channel_width(r.raw("channelbw"));
  const bool ath5k = ri.chip == "ath5k", ac = ri.has(wifi::kAc), ax = ri.has(wifi::kAx);
  const bool ht_mode = ht_mode_of(mode), vht_mode = vht_mode_of(mode);

  t += "driver=nl80211\nctrl_interface=/var/run/hostapd\n";
  t += kQueues;
  // The country comes from wlan0's setting whichever radio is being written, so the radios share
  // one regulatory domain. A name without an ISO code falls back to "DE".
  Reader wlan0(run.out, "wlan0", false);
  const char* iso = wifi::iso_country(wlan0.value("regdomain", "UNITED_STATES", true));
  t += nrv::format("country_code=%s\n", iso ? iso : "DE");
  if (ath5k || in(mode, {"ac-only", "mixed", "acn-mixed", "ax-only", "axg-only", "xacn-mixed"}))
    t += "tx_queue_data2_burst=2.0\nwmm_ac_be_txop_limit=0\n";
  else
    t += "tx_queue_data2_burst=0\nwmm_ac_be_txop_limit=64\n";
  // Hardware that can do AC or AX gets an explicit 0 when the chosen mode leaves that standard
  // out.
  if (ac && !vht_mode) t += "ieee80211ac=0\n";
  if (ax && !in(mode, {"xacn-mixed", "ax-only", "axg-only", "mixed"})) t += "ieee80211ax=0\n";

  Channel c;
  const char* h = "HT20";
  // 802.11n does not permit WEP, so a WEP radio gets no HT lines and stays at "HT20".
  if (ht_mode && r.raw("akm") != "wep") {
    if (!ath5k) {
      if (!in(mode, {"mixed", "ng-only", "na-only"})) t += "require_ht=1\n";
      t += "ieee80211n=1\n";
      // "2040" lets the width change at run time. Other settings skip the scan for overlapping
      // networks that could push hostapd back to 20 MHz.
      t += r.is("channelbw", "2040") ? "dynamic_ht40=1\n" : "noscan=1\ndynamic_ht40=0\n";
    }
    if (w == 40 || w == 80 || w == 160 || w == 8080) {
      // "channel" holds a frequency in MHz, with 0 for automatic choice. "nctrlsb" picks which
      // side the channel is bonded on.
      int freq = static_cast<int>(r.number("channel", 0, 0, 8000));
      std::string_view sb = r.raw("nctrlsb");
      auto off = wifi::channel_offset(ri, freq, w, sb == "upper" || sb == "ull");
      h = off.ht40;
      if (off.ht40) {
        c.s = off.sign;
        if (w != 40) c.o = off.offset;
      }
    }
  }
  c.h = h;

  // Comes after the offset lookup, since both calls below may keep the side, offset or direction
  // found there.
  if (repeater) {
    repeater_channel(ri, w, c);
  } else {
    c.f = static_cast<int>(r.number("channel", 0, 0, 8000));
    c.f2 = static_cast<int>(r.number("channel2", 0, 0, 8000));
    if (c.f == 0) auto_channel(run, w, c);
  }

  if (!ath5k) {
    // These modes have LDPC on regardless; the "ldpc" setting is read, and its default stored,
    // only for the others.
    bool ldpc = in(mode, {"mixed", "ac-only", "acn-mixed", "axg-only", "xacn-mixed", "ax-only"}) ||
                r.number("ldpc", 1, 0, 1, true) == 1;
    long long smps = r.number("smps", 0, 0, 3);
    bool sgi = r.number("shortgi", 1, 0, 1) == 1, gf = r.number("gf", 0, 0, 1) == 1;
    std::string caps = wifi::ht_caps(ri, sgi, gf, w > 20, ldpc);
    const char* smps_flag = smps == 1 && ri.has(wifi::kStaticSmps)    ? "[SMPS-STATIC]"
                            : smps == 2 && ri.has(wifi::kDynamicSmps) ? "[SMPS-DYNAMIC]"
                                                                      : "";
    // The bonding direction opens the list, as in "[HT40+]", followed by the capabilities and a
    // power save flag the radio supports. Without a direction the line is written only if there is
    // such a flag.
    if (c.h) t += nrv::format("ht_capab=[%s]%s%s\n", c.h, caps.c_str(), smps_flag);
    else if (*smps_flag) t += nrv::format("ht_capab=%s%s\n", caps.c_str(), smps_flag);
  }

  bool sgi = r.number("shortgi", 1, 0, 1) == 1;
  // Saved whatever the band, because write_section needs them for the 2.4 GHz 256-QAM lines.
  run.f = c.f, run.f2 = c.f2, run.s = c.s, run.o = c.o;
  run.vhtcaps = wifi::vht_caps(ri, sgi, w == 80 || w == 160 || w == 8080, w == 160, w == 8080, r.is("subf", "1"),
                               r.is("mubf", "1"));

  // Only a 5 GHz channel in a VHT mode gets this block; 4000 MHz separates the bands. The "-only"
  // modes also require clients to support the standard, while "mixed" just announces it.
  if (ac && ri.band5g && c.f >= 4000 && vht_mode && !run.vhtcaps.empty()) {
    t += "vht_capab=" + run.vhtcaps + "\n";
    if (mode == "ac-only") {
      t += "ieee80211ac=1\nrequire_vht=1\nieee80211d=1\nieee80211h=1\n";
    } else if (mode == "acn-mixed") {
      t += "ieee80211ac=1\nrequire_ht=1\nieee80211d=1\nieee80211h=1\n";
    } else if (ax && (mode == "xacn-mixed" || mode == "ax-only")) {
      t += "ieee80211ax=1\nieee80211ac=1\nrequire_ht=1\nieee80211d=1\nieee80211h=1\n";
      if (mode == "ax-only") t += "require_vht=1\nrequire_he=1\n";
    } else if (mode == "mixed") {
      if (ax) t += "ieee80211ax=1\n";
      t += "ieee80211ac=1\nieee80211d=1\nieee80211h=1\n";
    }
    bool he = ax && in(mode, {"mixed", "xacn-mixed", "ax-only"});
    if (he) {
      he_beamformers(r, t);
      he_params(r, t);
    }
    t += "no_country_ie=1\n";
    oper_lines(t, "vht", w, c.f, c.f2, c.s, c.o);
    // HE repeats the VHT width and centre, so the two sets of lines must come from the same
    // values.
    if (he) oper_lines(t, "he", w, c.f, c.f2, c.s, c.o);
    rates_5ghz(mode, t);
  } else if (c.f >= 4000) {
    rates_5ghz(mode, t);
  } else if (mode == "b-only") {
    t += "hw_mode=b\nsupported_rates=10 20 55 110\n";
  } else if (mode == "bg-mixed") {
    t += kRates11bg;
  } else if (mode == "mixed" || mode == "axg-only") {
    // On 2.4 GHz the HE lines go out without width and centre lines.
    if (ax) {
      he_beamformers(r, t);
      t += "ieee80211ax=1\n";
      he_params(r, t);
    }
    t += kRates11bg;
  } else {
    t += "basic_rates=60 110 120 240\nsupported_rates=60 90 110 120 180 240 360 480 540\nhw_mode=g\n";
  }

  // hostapd gets the channel both ways, for example 6 with 2437 or 100 with 5500.
  t += nrv::format("channel=%d\nfrequency=%d\n", wifi::ieee80211_mhz2ieee(c.f), c.f);
  long long bcn = r.number("bcn", 100, 15, 65535, true);
  // Some radios need at least 100 when they carry vifs. The raised value goes into the file only;
  // the stored setting stays as it is.
  if (!r.raw("vifs").empty() && ri.has(wifi::kBeaconLimit) && bcn < 100) bcn = 100;
  t += nrv::format("beacon_int=%lld\n", bcn);
  std::string_view at = r.raw("at_policy");
  if (at == "0" || at == "1" || at == "2") t += nrv::format("airtime_mode=%c\n", at[0]);
  // The blank line closes the radio part; the first BSS's "interface=" line follows it.
  t += "\n";
}

}  // namespace nrv::wl
