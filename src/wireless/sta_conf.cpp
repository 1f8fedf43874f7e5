// The station file: its global part and the network block of a pre-shared
// key, open or WEP network, and writing it with its side work.
#include <initializer_list>
#include <span>

#include "platform/sys/files.h"
#include "platform/sys/log.h"
#include "platform/wifi/radio.h"
#include "store/nvram.h"
#include "text/lists.h"
#include "text/text.h"
#include "text/validate.h"
#include "wireless/security.h"
#include "wireless/sta_internal.h"

namespace nrv::wl {
namespace {

// Linear search over a short list. The comparison is exact and case-sensitive, so an unknown or
// misspelled mode simply counts as not in the set.
bool in(std::string_view v, std::span<const std::string_view> set) {
  for (auto s : set)
    if (v == s) return true;
  return false;
}
bool in(std::string_view v, std::initializer_list<std::string_view> set) { return in(v, {set.begin(), set.size()}); }

// Net modes that keep HT, VHT and HE.
constexpr std::string_view kHtModes[] = {"n-only",  "n2-only", "ac-only", "acn-mixed", "xacn-mixed", "ax-only",
                                         "n5-only", "na-only", "ng-only", "mixed",     "axg-only"};
constexpr std::string_view kVhtModes[] = {"ac-only", "acn-mixed", "ax-only", "xacn-mixed", "mixed", "axg-only"};
constexpr std::string_view kVhtOpenModes[] = {"ac-only", "acn-mixed", "ax-only", "xacn-mixed", "mixed"};
constexpr std::string_view kHeModes[] = {"ax-only", "xacn-mixed", "mixed", "axg-only"};

// The leading number of a width setting ("80+80" is 80, "" is 0).
int width_number(std::string_view v) {
  // Digits are taken until the first other character and at most six of them, so the sum stays
  // below 1000000 and cannot overflow. "2040" gives 2040 and "80+80" gives 80, which both pass a
  // "less than 40" test, while "20" and an unset width do not.
  int n = 0;
  for (size_t i = 0; i < v.size() && i < 6 && v[i] >= '0' && v[i] <= '9'; ++i) n = n * 10 + (v[i] - '0');
  return n;
}

// Words that name no EAP method are skipped here. They still count in parse_akm, which reads the
// same list.
uint32_t parse_eap(std::string_view akm) {
  uint32_t w = 0;
  for (auto word : nrv::words(akm)) {
    if (word == "tls") w |= kTls;
    else if (word == "peap") w |= kPeap;
    else if (word == "ttls") w |= kTtls;
    else if (word == "leap") w |= kLeap;
    else if (word == "802.1x") w |= k8021x;
  }
  return w;
}

void phy_limits(Sta& s) {
  std::string n = s.rr.value("net_mode", "mixed");
  bool ax = s.env.info.has(wifi::kAx);
  // Each test switches off a capability the chosen mode lacks. "ng-only" gives disable_vht=1, and
  // disable_he=1 on an ax radio, but keeps HT. A mode in none of the lists also gets disable_ht=1.
  // An unset mode reads as "mixed" and keeps all three.
  if (!in(n, kVhtModes)) s.t += "\tdisable_vht=1\n";
  if (ax && !in(n, kHeModes)) s.t += "\tdisable_he=1\n";
  if (in(n, kHtModes)) {
    if (s.env.info.chip != "ath5k") s.t += nrv::format("\tsmps=%lld\n", s.rr.number("smps", 0, 0, 3));
  } else {
    s.t += "\tdisable_ht=1\n";
  }
  if (width_number(s.rr.raw("channelbw")) < 40) s.t += "\tdisable_ht40=1\n";
}

// The fixed channel of a mesh point or IBSS member, with its width.
void mesh_ibss_lines(Sta& s) {
  if (s.mesh) {
    s.t += "\tmode=5\n";
    s.t += nrv::format("\tmesh_fwding=%lld\n", s.r.number("mesh_fwding", 1, 0, 1, true));
  } else {
    s.t += "\tmode=1\n";
  }
  // The frequency is in MHz and belongs to the radio, so it is read through `rr`. A mesh point or
  // IBSS member must be told its channel, because it may have no peer to find by scanning.
  int f = static_cast<int>(s.rr.number("channel", 0, 0, 8000, true));
  s.t += nrv::format("\tfixed_freq=1\n\tfrequency=%d\n", f);
  std::string bw = s.rr.value("channelbw", "20");
  std::string h = "20";
  // With an offset of 0 the centre computed below is the primary frequency itself. That is the
  // result when no HT40 placement is found.
  int sign = 1, o = 0;
  if (in(bw, {"40", "2040", "80", "80+80", "160"})) {
    std::string_view sb = s.rr.raw("nctrlsb");
    auto off = wifi::channel_offset(s.env.info, f, wifi::channel_width(bw), sb == "upper" || sb == "ull");
    if (off.ht40) {
      // The first two characters are skipped because the htmode line below puts its own "HT" in
      // front.
      h = off.ht40 + 2;
      sign = off.sign;
      o = off.offset;
    }
    s.t += "\tht40=1\n";
  }
  if (s.env.info.chip != "ath5k") s.t += "\thtmode=HT" + h + "\n";
  if (in(bw, {"80", "80+80", "160"})) {
    s.t += "\tvht=1\n";
    if (s.env.info.has(wifi::kAx)) s.t += "\the=1\n";
    // Channel numbers are 5 MHz apart, so the offset is scaled by 5 and the sign tells on which
    // side of the primary channel the centre lies. Primary 5180 with sign 1 and offset 6 gives
    // 5180 + 30 = 5210.
    int centre = f + 5 * sign * o;
    if (bw == "80") s.t += nrv::format("\tmax_oper_chwidth=1\n\tvht_center_freq1=%d\n", centre);
    if (bw == "160") s.t += nrv::format("\tmax_oper_chwidth=2\n\tvht_center_freq1=%d\n", centre);
    if (bw == "80+80")
      s.t += nrv::format("\tmax_oper_chwidth=3\n\tvht_center_freq1=%d\n\tvht_center_freq2=%lld\n", centre,
                         s.rr.number("channel2", 0, 0, 8000));
  }
  // An IBSS may be pinned to a fixed cell, a mesh has none. An empty cell id is fine, but one that
  // does not parse refuses the file.
  if (!s.mesh && !s.r.raw("cellid").empty()) {
    if (auto m = nrv::parse_mac(s.r.raw("cellid"))) s.t += "\tbssid=" + nrv::mac_text(*m) + "\n";
    else s.r.refuse(s.r.key("cellid"), "is not a MAC address");
  }
}

void bgscan_line(Sta& s) {
  std::string_view mode = s.r.raw("bgscan_mode");
  if (mode != "simple" && mode != "learn") return;
  long long si = s.r.number("bgscan_short_int", 0, 0, 86400);
  long long th = s.r.number("bgscan_threshold", 0, -120, 0);
  long long li = s.r.number("bgscan_long_int", 0, 0, 86400);
  // Unset and an explicit 0 both mean the built-in value. With nothing but the mode "simple" set,
  // the line reads "simple:30:-45:300". The learn mode adds a database file per interface, so that
  // two stations do not share one.
  if (si == 0) si = 30;
  if (th == 0) th = -45;
  if (li == 0) li = 300;
  if (mode == "simple") s.t += nrv::format("\tbgscan=\"simple:%lld:%lld:%lld\"\n", si, th, li);
  else s.t += nrv::format("\tbgscan=\"learn:%lld:%lld:%lld:/tmp/%s_bgscan.db\"\n", si, th, li, s.name.c_str());
}

void key_mgmt_line(Sta& s) {
  const Akm& a = s.akm;
  std::string m;
  if (s.mesh) {
    // A secured mesh speaks SAE only, whichever personal word was chosen.
    m = "SAE ";
  } else {
    // The words add up, so one network can offer several kinds. "psk2 psk3" with ft=1 gives
    // "WPA-PSK SAE FT-SAE FT-PSK ", and the supplicant picks one the access point also offers.
    if (a.any(kPsk2 | kPsk)) m += "WPA-PSK ";
    if (a.any(kPsk2Sha256)) m += "WPA-PSK-SHA256 ";
    if (a.any(kPsk3)) m += "SAE ";
    if (s.r.is("ft", "1")) {
      if (a.any(kPsk3)) m += "FT-SAE ";
      if (a.any(kPsk2 | kPsk)) m += "FT-PSK ";
    }
  }
  s.t += "\tkey_mgmt=" + m + "\n";
}

// The setting and the supplicant count differently: 1 (required) becomes 2, -1 (optional) becomes
// 1, and 0 stays 0 on a legacy radio. On mac80211 the key words can raise the result.
void mfp_line(Sta& s) {
  const Akm& a = s.akm;
  long long mfp = s.r.number("mfp", 0, -1, 1);
  if (s.env.legacy) {
    s.t += nrv::format("\tieee80211w=%d\n", mfp == 1 ? 2 : mfp == -1 ? 1 : 0);
    return;
  }
  bool strong = a.any(kPsk3 | kPsk2Sha256);
  // With the setting at 0, "psk3" alone gives 2 because SAE without older words demands protected
  // frames. "psk2 psk3" gives 1, so that access points without protection stay reachable, and
  // "psk2" alone gives 0.
  if (mfp == 1 || (strong && !a.any(kPsk2 | kPsk))) s.t += "\tieee80211w=2\n";
  else if (mfp == -1 || strong) s.t += "\tieee80211w=1\n";
  else s.t += "\tieee80211w=0\n";
}

// The lists built from the cipher flags win. The single "crypto" setting is consulted only when
// they name no pairwise cipher, and a value outside the table writes no cipher lines, which leaves
// the supplicant its defaults.
void cipher_lines(Sta& s, const CipherLists& c) {
  if (!c.pairwise.empty()) {
    s.t += "\tpairwise=" + c.pairwise + "\n\tgroup=" + c.group + "\n";
    return;
  }
  struct Choice {
    const char* crypto;
    const char* flags[2];
    const char* pairwise;
    const char* group;
  };
  static constexpr Choice kChoices[] = {
      {"aes", {"ccmp", nullptr}, "CCMP", "CCMP TKIP"},
      {"tkip", {"tkip", nullptr}, "TKIP", "TKIP"},
      {"ccmp-256", {"ccmp-256", nullptr}, "CCMP-256", "CCMP-256"},
      {"gcmp", {"gcmp", nullptr}, "GCMP", "GCMP"},
      {"gcmp-256", {"gcmp-256", nullptr}, "GCMP-256", "GCMP-256"},
      {"tkip+aes", {"ccmp", "tkip"}, "CCMP TKIP", "CCMP TKIP"},
  };
  std::string_view crypto = s.r.raw("crypto");
  for (const auto& ch : kChoices) {
    if (crypto != ch.crypto) continue;
    // The choice is also recorded as the cipher flags it stands for. "tkip+aes" sets both "ccmp"
    // and "tkip". They are queued in the run's output and take effect with commit.
    for (const char* f : ch.flags)
      if (f) s.run.out.set(s.r.key(f), "1");
    // A mesh keeps TKIP out of its group ciphers here as well, matching the no_tkip argument that
    // psk_network gives build_cipher_lists.
    s.t += nrv::format("\tpairwise=%s\n\tgroup=%s\n", ch.pairwise,
                       s.mesh && crypto == "aes" ? "CCMP" : ch.group);
  }
}

// A passphrase of 8..63 printable characters between quotes (the
// supplicant ends it at the last quote), or a raw key of 64 hex digits.
void psk_line(Sta& s) {
  std::string psk = s.r.value("wpa_psk");
  // The length decides the form: 64 characters can only be a raw key, since a passphrase ends at
  // 63. The raw key must stay unquoted, or the supplicant would take it as a passphrase.
  if (psk.size() == 64 && hex_digits(psk)) s.t += "\tpsk=" + psk + "\n";
  else if (psk.size() >= 8 && psk.size() <= 63 && printable_ascii(psk)) s.t += "\tpsk=\"" + psk + "\"\n";
  else s.r.refuse(s.r.key("wpa_psk"), "is not 8 to 63 printable characters or 64 hex digits");
}

void sae_password_line(Sta& s, const char* setting) {
  std::string pw = s.r.value(setting);
  if (pw.empty() || pw.size() > 255 || !nrv::safe_text(pw)) {
    s.r.refuse(s.r.key(setting), "is not 1 to 255 characters without control characters");
    return;
  }
  // string_line falls back to hexadecimal, so a password with a double quote or non-ASCII bytes is
  // still written whole.
  string_line(s, "sae_password", pw);
}

void proto_and_key(Sta& s) {
  const Akm& a = s.akm;
  // With an older personal word beside "psk3" the pre-shared key is used for both. The supplicant
  // takes the psk passphrase for SAE when no sae_password is given.
  bool sae_only = a.any(kPsk3) && !a.any(kPsk | kPsk2 | kPsk2Sha256);
  if (s.mesh) {
    // SAE takes a password, never a raw key: the pre-shared key's text is it.
    s.t += "\tproto=RSN\n";
    if (sae_only) {
      sae_password_line(s, "sae_key");
    } else {
      std::string psk = s.r.value("wpa_psk");
      bool ok = (psk.size() == 64 && hex_digits(psk)) || (psk.size() >= 8 && psk.size() <= 63 && printable_ascii(psk));
      if (ok) string_line(s, "sae_password", psk);
      else s.r.refuse(s.r.key("wpa_psk"), "is not 8 to 63 printable characters or 64 hex digits");
    }
    return;
  }
  // "psk" alone gives WPA, "psk psk2" gives WPA RSN, and a list without "psk" gives RSN only.
  if (a.any(kPsk) && !a.any(kPsk2 | kPsk2Sha256 | kPsk3)) s.t += "\tproto=WPA\n";
  else if (a.any(kPsk)) s.t += "\tproto=WPA RSN\n";
  else s.t += "\tproto=RSN\n";
  if (sae_only) sae_password_line(s, "sae_key");
  else psk_line(s);
}

// Global lines must come before "network={" and the rest inside the block, so the order of calls
// is the layout of the file. The legacy and mac80211 branches differ in which lines they write and
// in what order.
void psk_network(Sta& s) {
  const StaEnv& e = s.env;
  if (e.legacy) {
    s.t += "ctrl_interface=/var/run/wpa_supplicant\nap_scan=1\nfast_reauth=1\n";
    eapol_line(s);
    if (s.akm.any(kPsk3)) s.t += "\tsae_groups=19 20 21\n";
  } else {
    // ap_scan=2 makes the supplicant associate with exactly the configured network instead of
    // choosing from scan results, so an IBSS can start where no other member is heard.
    if (!s.mesh) s.t += e.ibss ? "ap_scan=2\n" : "ap_scan=1\n";
    s.t += "ctrl_interface=/var/run/wpa_supplicant\nfast_reauth=1\n";
    eapol_line(s);
    if (s.akm.any(kPsk3)) s.t += "sae_groups=19 20 21\n";
  }
  s.t += "network={\n";
  if (!e.legacy) {
    phy_limits(s);
    sgi_line(s);
  }
  ssid_line(s);
  // The legacy test comes first, so a legacy radio is written as a client even when the
  // environment says IBSS. The scan_ssid=1 line makes the supplicant probe for the name and so
  // find hidden networks.
  if (e.legacy || (!s.mesh && !e.ibss)) {
    bssid_lock_line(s);
    s.t += "\tscan_ssid=1\n";
  } else {
    mesh_ibss_lines(s);
  }
  if (!e.legacy) bgscan_line(s);
  key_mgmt_line(s);
  CipherLists c = build_cipher_lists(s.name, true, s.mesh);
  if (e.legacy) {
    cipher_lines(s, c);
    mfp_line(s);
  } else {
    mfp_line(s);
    if (s.mesh) s.t += "\tnoscan=1\n";
    cipher_lines(s, c);
  }
  proto_and_key(s);
  s.t += "}\n";
}

// Each key in its own slot (the access point numbers them the same way);
// the transmit key is the selected one, else the first that is set.
void wep_lines(Sta& s) {
  s.t += s.r.is("authmode", "shared") ? "auth_alg=SHARED\n" : "auth_alg=OPEN\n";
  int first = 0;
  // Indexed by the setting's number 1 to 4; slot 0 stays unused. This leaves 0 free to mean "none
  // yet" in `first`.
  bool set[5] = {};
  for (int i = 1; i <= 4; ++i) {
    std::string name = nrv::format("key%d", i);
    std::string key = s.r.value(name);
    if (key.empty()) continue;
    if (!valid_wep_key(key)) {
      s.r.refuse(s.r.key(name), "is not a WEP key");
      // The loop goes on after a bad key, so that every bad one is reported in one pass.
      continue;
    }
    // Settings count from 1 and the supplicant from 0: "key1" becomes wep_key0.
    s.t += nrv::format("wep_key%d=%s\n", i - 1, key.c_str());
    set[i] = true;
    if (!first) first = i;
  }
  if (!first) {
    s.r.refuse(s.r.key("key1"), "and the other WEP keys are empty");
    return;
  }
  auto n = nrv::parse_number(s.r.raw("key"), 1, 4);
  // With key1 and key3 set, a selection of 3 gives index 2. A selection of 2 points at an empty
  // slot and falls back to key1, index 0, as does a selection that is not a number from 1 to 4.
  s.t += nrv::format("wep_tx_keyidx=%d\n", (n && set[*n] ? static_cast<int>(*n) : first) - 1);
}

// Serves both "disabled" and "wep": the supplicant treats WEP as key_mgmt=NONE plus keys, so
// wep_lines only adds to the same block.
void open_network(Sta& s) {
  const StaEnv& e = s.env;
  s.t += "ctrl_interface=/var/run/wpa_supplicant\n";
  if (e.legacy) s.t += "ap_scan=1\n";
  else if (!s.mesh) s.t += e.ibss ? "ap_scan=2\n" : "ap_scan=1\n";
  s.t += "network={\n";
  if (!e.legacy) {
    std::string n = s.rr.value("net_mode", "mixed");
    if (!in(n, kVhtOpenModes)) s.t += "\tdisable_vht=1\n";
    if (!in(n, kHtModes)) s.t += "\tdisable_ht=1\n";
    else if (width_number(s.rr.raw("channelbw")) < 40) s.t += "\tdisable_ht40=1\n";
    sgi_line(s);
  }
  ssid_line(s);
  if (e.legacy || (!s.mesh && !e.ibss)) {
    bssid_lock_line(s);
    s.t += "\tscan_ssid=1\n";
  } else {
    mesh_ibss_lines(s);
  }
  s.t += "\tkey_mgmt=NONE\n";
  if (s.akm.value == "wep") wep_lines(s);
  s.t += "}\n";
}

// Only queues the LED; it changes when commit applies the side work, so a refused run leaves it
// alone. The names match exactly, so a virtual interface such as "wlan0.1" gets none.
void security_led_on(Sta& s) {
  if (s.name == "wlan0") s.run.out.leds.emplace_back(17, 0);
  else if (s.name == "wlan1") s.run.out.leds.emplace_back(18, 0);
}

}  // namespace

// A Sta holds references into the run: `t` is run.out.text itself and `name` is run.env.ifname.
// The run must outlive it, and clearing run.out.text also empties `t`.
Sta::Sta(StaRun& run)
    : run(run),
      env(run.env),
      r(run.out, run.env.ifname, true, "wpa_supplicant", "station"),
      rr(run.out, run.env.radio, false, "wpa_supplicant", "station"),
      t(run.out.text),
      name(run.env.ifname) {}

void string_line(Sta& s, std::string_view key, std::string_view v) {
  s.t += '\t';
  s.t += key;
  s.t += '=';
  if (printable_ascii(v) && v.find('"') == std::string_view::npos) {
    s.t += '"';
    s.t += v;
    s.t += '"';
  } else {
    // The unsigned char matters: a plain char above 0x7f may be negative and would print as eight
    // digits. The value Caf"e comes out as 4361662265.
    for (unsigned char c : v) s.t += nrv::format("%02x", c);
  }
  s.t += '\n';
}

void text_line(Sta& s, std::string_view key, std::string_view setting) {
  // The line is written for an empty value too, so callers with an optional setting test it first.
  string_line(s, key, s.r.text(setting, "", 0, 255));
}

void ssid_line(Sta& s) {
  // A name given in the environment wins over the setting. The limit below counts bytes, so an
  // accented letter in UTF-8 uses two or more of the 32.
  std::string ssid = s.env.ssid.empty() ? s.r.value("ssid", "norvane", true) : s.env.ssid;
  if (ssid.empty() || ssid.size() > 32) {
    s.r.refuse(s.env.ssid.empty() ? s.r.key("ssid") : "the SSID given", "is not 1 to 32 bytes");
    return;
  }
  string_line(s, "ssid", ssid);
}

void bssid_lock_line(Sta& s) {
  std::string b;
  for (char c : s.r.raw("bssid"))
    if (c != ' ') b += c;
  // Anything but 17 characters after removing blanks counts as no lock, which covers the unset
  // case. Seventeen characters that do not parse refuse the file.
  if (b.size() != 17 || b == "00:00:00:00:00:00") return;
  if (auto m = nrv::parse_mac(b)) s.t += "\tbssid=" + nrv::mac_text(*m) + "\n";
  else s.r.refuse(s.r.key("bssid"), "is not a MAC address");
}

void sgi_line(Sta& s) {
  if (!s.env.legacy && s.rr.is("shortgi", "0")) s.t += "\tdisable_sgi=1\n";
}

void eapol_line(Sta& s) { s.t += nrv::format("eapol_version=%lld\n", s.r.number("eapol_version", 1, 1, 2, true)); }

StaEnv sta_env_from_system(std::string_view ifname, bool ibss) {
  StaEnv e;
  e.ifname = std::string(ifname);
  e.radio = nrv::wifi::radio_of(ifname);
  e.info = nrv::wifi::radio_info(ifname);
  e.ibss = ibss;
  e.legacy = !e.info.mac80211;
  return e;
}

// Settles the security kind, then lets one writer fill the text. Nothing is applied here: flags,
// modules, LEDs and certificates collect in run.out until commit.
void build_supplicant_conf(StaRun& run) {
  run.out.text.clear();
  Sta s(run);
  s.akm = parse_akm(s.r.value("akm", kDefaultAkm, true));
  s.eap = parse_eap(s.akm.value);
  // Mesh mode counts only on mac80211, so the writers may take `mesh` to imply a radio that is not
  // legacy.
  s.mesh = !run.env.legacy && s.r.is("mode", "mesh");
  static constexpr struct {
    const char* word;
    Word w;
  } kFlags[] = {{"psk", kPsk}, {"psk2", kPsk2}, {"psk2-sha256", kPsk2Sha256}, {"psk3", kPsk3}};
  for (const auto& f : kFlags)
    if (s.akm.any(f.w)) run.out.set(s.r.key(f.word), "1");
  load_wifi_crypto_modules(run.out, s.name);

  // The order is the precedence: a personal word beats an EAP method in the same list. "802.1x" or
  // a suite word without a method matches no branch and ends as kNothing.
  if (s.akm.any(kPersonal)) {
    run.kind = StaRun::kPsk;
    security_led_on(s);
    psk_network(s);
  } else if (s.eap & kEapMethods) {
    run.kind = StaRun::kEap;
    security_led_on(s);
    s.t += "ctrl_interface=/var/run/wpa_supplicant\nap_scan=1\nfast_reauth=1\n";
    eapol_line(s);
    write_eap_networks(s, !run.env.legacy);
  } else if (s.akm.value == "disabled" || s.akm.value == "wep") {
    run.kind = StaRun::kOpen;
    if (s.akm.value == "wep") security_led_on(s);
    open_network(s);
  } else {
    run.kind = StaRun::kNothing;
    run.out.text.clear();
    return;
  }
  // Appended after the closing brace, so the text is read as global lines or further network
  // blocks.
  s.t += s.r.raw("supplicantext");
  // The writers note a refusal and carry on, so one check at the end covers them all.
  if (s.r.refused()) {
    run.refused = true;
    run.out.text.clear();
  }
}

int commit(StaRun& run) {
  std::string path = "/tmp/" + run.env.ifname + "_wpa_supplicant.conf";
  if (run.refused) {
    // The old file goes too, so that no supplicant can be started on settings that no longer hold.
    nrv::remove_file(path);
    return -1;
  }
  // Returns before the side work, so the flags and modules queued for an unknown security list are
  // dropped.
  if (run.kind == StaRun::kNothing) return 0;
  // The folder must exist before apply_side_work writes the certificates into it, and it is
  // private because a client key is among them.
  if (run.cert_dir && nrv::make_private_dir("/tmp/" + run.env.ifname) != 0) {
    nrv_loginfo("wpa_supplicant", "cannot make /tmp/%s for the certificates: the station %s stays down",
                run.env.ifname.c_str(), run.env.ifname.c_str());
    nrv::remove_file(path);
    return -1;
  }
  int rc = apply_side_work(run.out);
  // Written last, after the certificates it points to. Failed side work does not skip it, but the
  // result stays -1. Mode 0600 because the text holds passphrases.
  if (nrv::write_file(path, run.out.text, 0600) != 0) {
    nrv_loginfo("wpa_supplicant", "cannot write %s", path.c_str());
    rc = -1;
  }
  return rc;
}

int write_supplicant_conf(std::string_view ifname, bool ibss) {
  // The name becomes part of paths under /tmp and of setting keys, so it is checked before
  // anything is built.
  if (!nrv::valid_ifname(ifname)) return -1;
  StaRun run(sta_env_from_system(ifname, ibss));
  build_supplicant_conf(run);
  int rc = commit(run);
  if (rc != 0) return -1;
  return run.kind == StaRun::kNothing ? 0 : 1;
}

}  // namespace nrv::wl
