// The security lines of a BSS: the WPA family, WEP, 802.1X with RADIUS, and
// the cipher lists.
#include "platform/wifi/radio.h"
#include "store/nvram.h"
#include "text/lists.h"
#include "text/text.h"
#include "text/validate.h"
#include "wireless/ap_internal.h"
#include "wireless/security.h"

namespace nrv::wl {
namespace {

// Builds the security lines of a BSS from its settings. write_hostapd_security handles the WPA
// family in one pass, from the wpa bits and frame protection through keys, key management and
// RADIUS to the ciphers, while write_wep_lines is the separate path for WEP. The writers read
// through the checked reader b.r, append to the BSS text and queue derived flags in b.out; a bad
// value goes to refuse(). build_cipher_lists differs in that it reads the store directly, so it
// does not see flags still queued in b.out.
struct WordInfo {
  const char* name;
  Word w;
};
// The WPA words in the order of their flag keys.
constexpr WordInfo kWpaWords[] = {
    {"psk", kPsk},   {"psk2", kPsk2},   {"psk2-sha256", kPsk2Sha256}, {"psk3", kPsk3},
    {"owe", kOwe},   {"wpa", kWpa},     {"wpa2", kWpa2},              {"wpa2-sha256", kWpa2Sha256},
    {"wpa2-sha384", kWpa2Sha384}, {"wpa3", kWpa3}, {"wpa3-128", kWpa3_128}, {"wpa3-192", kWpa3_192},
};

// Key management tokens in the order of the line, each with the words that
// select it.
struct Token {
  const char* text;
  uint32_t words;
};
// A row applies when at least one of its words is set, and its text ends in a space so that rows
// can be joined directly: "psk2 psk3" gives "WPA-PSK SAE ".
constexpr Token kKeyMgmt[] = {
    {"WPA-PSK ", kPsk2 | kPsk},        {"SAE ", kPsk3},
    {"OWE ", kOwe},                    {"WPA-PSK-SHA256 ", kPsk2Sha256},
    {"WPA-EAP ", kWpa | kWpa2 | kWpa3}, {"WPA-EAP-SHA256 ", kWpa2Sha256},
    {"WPA-EAP-SHA384 ", kWpa2Sha384},  {"WPA-EAP-SUITE-B ", kWpa3_128},
    {"WPA-EAP-SUITE-B-192 ", kWpa3_192},
};
// Added after the plain tokens when "ft" is 1, so clients without fast transition can still join:
// "psk2" then gives "WPA-PSK FT-PSK ". OWE has no row here.
constexpr Token kFtKeyMgmt[] = {
    {"FT-SAE ", kPsk3},
    {"FT-PSK ", kPsk2Sha256 | kPsk2 | kPsk},
    {"FT-EAP-SHA384 ", kWpa3_192},
    {"FT-EAP ", kWpa3_128 | kWpa2Sha256 | kWpa2Sha384 | kWpa | kWpa2 | kWpa3},
};

// "wpa_psk=" for 64 hex digits, "wpa_passphrase=" for 8..63 printable
// characters; anything else leaves the BSS down, never open.
void write_psk_line(Bss& b) {
  std::string psk = b.r.value("wpa_psk");
  // The lengths cannot overlap: 64 characters must be hex digits, since a passphrase ends at 63. A
  // 64-character text with another letter in it is refused.
  if (psk.size() == 64 && hex_digits(psk)) {
    b.line("wpa_psk", psk);
  } else if (psk.size() >= 8 && psk.size() <= 63 && printable_ascii(psk)) {
    b.line("wpa_passphrase", psk);
  } else {
    b.r.refuse(b.r.key("wpa_psk"), "is not 8 to 63 printable characters or 64 hex digits");
  }
}

// hostapd reads "|mac=", "|vlanid=", "|pk=" and "|id=" inside the value as
// options of the password.
void write_sae_password(Bss& b) {
  std::string pw = b.r.value("sae_key");
  bool ok = !pw.empty() && nrv::safe_text(pw);
  // Any one of these substrings clears `ok`; hostapd would otherwise cut the password there and
  // read the rest as an option.
  for (const char* opt : {"|mac=", "|vlanid=", "|pk=", "|id="}) ok = ok && pw.find(opt) == std::string::npos;
  if (!ok) {
    b.r.refuse(b.r.key("sae_key"), "is empty, holds control characters or a password option");
    return;
  }
  b.line("sae_password", pw);
}

// Chooses ieee80211w as 0 (off), 1 (optional) or 2 (required); the first matching branch wins, so
// the key management words can override the setting. For example, "psk2-sha256" beside a
// legacy-capable word with mfp "0" still gives 1, because the SHA-256 test comes before the test
// for "0".
void write_mfp(Bss& b) {
  const Akm& a = b.akm;
  std::string_view mfp = b.r.raw("mfp");
  if (mfp.empty()) mfp = "0";
  bool sae = a.any(kSaeLike);
  constexpr uint32_t kStrong = kWpa3_192 | kWpa3 | kWpa3_128 | kWpa2Sha256 | kWpa2Sha384 | kPsk2Sha256 | kPsk3 | kOwe;
  // Stays -1 when no branch matches, and then no ieee80211w line is written.
  int w = -1;
  bool sae_line = false;
  if (!a.any(kLegacyCapable) && a.any(kStrong)) {
    w = 2, sae_line = sae;
  } else if (mfp == "1") {
    w = 2, sae_line = sae;
  } else if (mfp == "-1" || a.any(kWpa2Sha256 | kWpa2Sha384 | kPsk2Sha256) || sae) {
    w = 1, sae_line = sae;
  } else if (b.r.is("mbo", "1")) {
    w = 1;
  } else if (mfp == "0") {
    w = 0;
  }
  if (w >= 0) b.line("ieee80211w", w);
  if (sae_line) b.raw("sae_require_mfp=1\n");
}

void write_fast_transition(Bss& b) {
  // The default is empty and the range starts at 1, so a missing identifier is refused, not filled
  // in.
  b.line("nas_identifier", b.r.text("nas", "", 1, 48));
  std::string domain = b.r.value("domain");
  // The mobility domain is two bytes, hence exactly four hex digits; the length test also catches
  // the empty string, which hex_digits accepts.
  if (domain.size() != 4 || !hex_digits(domain)) {
    b.r.refuse(b.r.key("domain"), "is not four hex digits");
  } else {
    b.line("mobility_domain", domain);
  }
  b.line("ft_over_ds", b.r.number("ft_over_ds", 0, 0, 1));
  // Lets hostapd derive the FT keys for PSK locally, so no lists of peer key holders have to be
  // written.
  b.raw("ft_psk_generate_local=1\n");
  b.raw("pmk_r1_push=1\n");
  // Counted in time units of 1.024 ms, so the default of 1000 is about one second.
  b.line("reassociation_deadline", b.r.number("deadline", 1000, 1000, 65535));
}

// Turns off both opportunistic and ordinary PMKSA caching, so a returning client goes through the
// full key exchange. write_ciphers calls it where no SAE-like word is set.
void write_no_caching(Bss& b) {
  b.raw("okc=0\n");
  b.raw("disable_pmksa_caching=1\n");
}

// Prefers the per-cipher flags and falls back to the single "crypto" value when they yield no
// pairwise cipher. Both paths end with one caching decision.
void write_ciphers(Bss& b) {
  const Akm& a = b.akm;
  CipherLists c = build_cipher_lists(b.name, false, false);
  // Optional and required protection both count, since either one needs a cipher for group
  // management frames.
  bool mfp_on = b.r.is("mfp", "-1") || b.r.is("mfp", "1");
  if (!c.pairwise.empty()) {
    b.line("wpa_pairwise", c.pairwise);
    // The strongest suite is tested first: a BSS with both wpa3-192 and wpa3-128 gets
    // BIP-GMAC-256.
    if (a.any(kWpa3_192)) {
      b.raw("group_mgmt_cipher=BIP-GMAC-256\nokc=1\n");
    } else if (a.any(kWpa3_128)) {
      b.raw("group_mgmt_cipher=BIP-GMAC-128\nokc=1\n");
    } else if (mfp_on || a.any(kWpa3 | kWpa2Sha256 | kWpa2Sha384 | kPsk2Sha256 | kPsk3 | kOwe)) {
      b.raw("group_mgmt_cipher=AES-128-CMAC\n");
      if (a.any(kSaeLike)) b.raw("okc=1\n");
      else write_no_caching(b);
    } else {
      write_no_caching(b);
    }
    return;
  }
  // The older single choice; with none at all CCMP, never hostapd's TKIP.
  std::string_view crypto = b.r.raw("crypto");
  // Each recognised choice is also queued as its own flag. Once that is stored, build_cipher_lists
  // finds the flag and the next run takes the branch above.
  if (crypto == "ccmp-256") {
    b.out.set(b.r.key("ccmp-256"), "1");
    b.raw("wpa_pairwise=CCMP-256\n");
  } else if (crypto == "gcmp") {
    b.out.set(b.r.key("gcmp"), "1");
    b.raw("wpa_pairwise=GCMP\n");
  } else if (crypto == "gcmp-256") {
    b.out.set(b.r.key("gcmp-256"), "1");
    b.raw("wpa_pairwise=GCMP-256\n");
  } else if (crypto == "tkip") {
    // hostapd turns HT off for a TKIP-only BSS by itself; an "ieee80211n=0"
    // here would switch it off for the whole radio.
    b.out.set(b.r.key("tkip"), "1");
    b.raw("wpa_pairwise=TKIP\n");
  } else if (crypto == "tkip+aes") {
    b.out.set(b.r.key("ccmp"), "1");
    b.out.set(b.r.key("tkip"), "1");
    b.raw("wpa_pairwise=TKIP CCMP\n");
  } else {
    // Only an explicit "aes" sets the flag; an empty or unknown choice gets CCMP without leaving a
    // setting behind.
    if (crypto == "aes") b.out.set(b.r.key("ccmp"), "1");
    b.raw("wpa_pairwise=CCMP\n");
  }
  if (a.any(kSaeLike)) b.raw("okc=1\n");
  else write_no_caching(b);
}

}  // namespace

// Collects the enabled pairwise ciphers and, if asked, the union of their group lists in the order
// first met. With ccmp and gcmp on, the pairwise list is "CCMP GCMP" and the group list "CCMP TKIP
// GCMP", or "CCMP GCMP" with no_tkip.
CipherLists build_cipher_lists(std::string_view ifname, bool with_group, bool no_tkip) {
  std::string name(ifname);
  Akm a = parse_akm(nvram_nget("%s_akm", name.c_str()));
  auto flag = [&](const char* c) { return nvram_nmatch("1", "%s_%s", name.c_str(), c); };
  struct Pick {
    bool on;
    const char* cipher;
    const char* group;
    const char* group_no_tkip;
  };
  // The table order is the output order. The wpa3-192 and wpa3-128 words switch on their GCMP
  // cipher even when its flag is not set. TKIP's last column is empty, so with no_tkip it adds no
  // group cipher.
  const Pick picks[] = {
      {flag("ccmp"), "CCMP", "CCMP TKIP", "CCMP"},
      {flag("tkip"), "TKIP", "TKIP", ""},
      {flag("ccmp-256"), "CCMP-256", "CCMP-256 GCMP-256 GCMP CCMP TKIP", "CCMP-256 GCMP-256 GCMP CCMP"},
      {flag("gcmp-256") || a.any(kWpa3_192), "GCMP-256", "GCMP-256 GCMP CCMP TKIP", "GCMP-256 GCMP CCMP"},
      {flag("gcmp") || a.any(kWpa3_128), "GCMP", "GCMP CCMP TKIP", "GCMP CCMP"},
  };
  CipherLists out;
  for (const auto& p : picks) {
    if (!p.on) continue;
    nrv::append_word(out.pairwise, p.cipher);
    if (!with_group) continue;
    for (auto w : nrv::words(no_tkip ? p.group_no_tkip : p.group)) {
      // The group lists overlap, so a cipher already taken from an earlier row is skipped.
      bool seen = false;
      for (auto g : nrv::words(out.group)) seen = seen || g == w;
      if (!seen) nrv::append_word(out.group, w);
    }
  }
  return out;
}

void write_hostapd_security(Bss& b, bool first) {
  (void)first;
  const Akm& a = b.akm;
  security_led_on(b);
  write_bridge_line(b);
  write_logger_lines(b);
  b.line("eapol_version", b.r.number("eapol_version", 1, 1, 2, true));
  b.raw("eapol_key_index_workaround=0\n");
  if (b.r.is("disable_eapol_key_retries", "1")) b.raw("wpa_disable_eapol_key_retries=1\n");

  // Bit 1 enables the original WPA and bit 2 RSN, which the newer words need: "psk psk2" gives 3,
  // "psk3" alone gives 2.
  int wpa = (a.any(kPsk | kWpa) ? 1 : 0) | (a.any(kWpaFamily & ~(kPsk | kWpa)) ? 2 : 0);
  b.line("wpa", wpa);
  for (const auto& w : kWpaWords)
    if (a.any(w.w)) b.out.set(b.r.key(w.name), "1");

  write_mfp(b);

  // A dedicated SAE password is used when psk3 has no PSK word beside it. In a mixed BSS such as
  // "psk2 psk3" both methods share the wpa_psk setting, so sae_key is not read.
  if (a.any(kPsk3) && !a.any(kPsk)) {
    if (!a.any(kPsk2 | kPsk2Sha256)) write_sae_password(b);
    else write_psk_line(b);
  } else if (a.any(kPersonal)) {
    write_psk_line(b);
  }

  std::string mgmt;
  for (const auto& t : kKeyMgmt)
    if (a.any(t.words)) mgmt += t.text;
  if (b.r.is("ft", "1"))
    for (const auto& t : kFtKeyMgmt)
      if (a.any(t.words)) mgmt += t.text;
  b.line("wpa_key_mgmt", mgmt);

  if (a.any(kOwe)) {
    std::string owe_if = b.r.value("owe_ifname");
    // The name is optional: it ties this BSS to its open partner for transition mode, and without
    // it the BSS is plain OWE.
    if (!owe_if.empty()) {
      if (nrv::valid_ifname(owe_if)) b.line("owe_transition_ifname", owe_if);
      else b.r.refuse(b.r.key("owe_ifname"), "is not an interface name");
    }
    b.raw("owe_groups=19 20 21\n");
  }
  if (a.any(kPsk3)) b.raw("sae_groups=19 20 21\n");

  if (b.r.is("ft", "1") && a.any(kPersonal | kEnterprise)) write_fast_transition(b);
  if (a.any(kEnterprise)) write_radius_lines(b);
  write_ciphers(b);

  // Zero is allowed and turns off periodic group rekeying; the upper limit is 30 days in seconds.
  b.line("wpa_group_rekey", b.r.number("wpa_gtk_rekey", 3600, 0, 86400 * 30));
  b.line("wpa_strict_rekey", b.r.number("wpa_strict_rekey", 0, 0, 1));
}

namespace {

// One RADIUS server's three lines; `prefix` is "auth_server" or "acct_server".
void write_server(Bss& b, const char* prefix, const char* addr_key, const char* port_key, const char* secret_key,
                  long long def_port) {
  // The address is checked first, so a bad one leaves no stray port or secret line.
  std::string addr = b.r.value(addr_key);
  std::string canon = nrv::canonical_ip(addr);
  if (canon.empty()) {
    b.r.refuse(b.r.key(addr_key), "is not an IP address");
    return;
  }
  long long port = b.r.number(port_key, def_port, 1, 65535);
  std::string secret = b.r.text(secret_key, "", 1, 255);
  // The address line must come first: hostapd starts a new server entry with it and applies the
  // port and secret lines that follow to that entry.
  b.line(std::string(prefix) + "_addr", canon);
  b.line(std::string(prefix) + "_port", port);
  b.line(std::string(prefix) + "_shared_secret", secret);
}

}  // namespace

// Finds the address hostapd reports as its own: the configured local_ip, else the WAN address,
// else the LAN address when there is no uplink. A configured local_ip also becomes the source
// address of the RADIUS client.
void write_radius_lines(Bss& b) {
  b.raw("ieee8021x=1\n");
  std::string local = b.r.ipv4("local_ip", "0.0.0.0", true);
  std::string own = local;
  if (local == "0.0.0.0") {
    bool no_uplink = b.wan_addr.empty() || b.wan_addr == "0.0.0.0";
    if (b.out.get("wan_proto") == "disabled" || no_uplink) {
      auto lan = nrv::parse_ipv4(b.out.get("lan_ipaddr"));
      if (lan) own = nrv::ipv4_text(*lan);
      else b.r.refuse("lan_ipaddr", "is not an IPv4 address");
    } else {
      auto w = nrv::parse_ipv4(b.wan_addr);
      // A WAN address that does not parse gives an empty text, and own_ip_addr is then left out.
      own = w ? nrv::ipv4_text(*w) : "";
    }
  } else {
    b.line("radius_client_addr", local);
  }
  if (!own.empty()) b.line("own_ip_addr", own);
  b.raw("eap_server=0\n");
  b.raw("auth_algs=1\n");
  b.line("radius_retry_primary_interval", b.r.number("radius_retry", 600, 0, 86400, true));
  b.raw(hostapd_eap_get_types());
  // The first server listed is the primary one, which the retry interval above returns to, so it
  // has to precede the second.
  write_server(b, "auth_server", "radius_ipaddr", "radius_port", "radius_key", 1812);
  std::string second = b.r.value("radius2_ipaddr", "0.0.0.0", true);
  // The second server is optional: without an address or without a port it is skipped silently,
  // not refused.
  if (!second.empty() && second != "0.0.0.0" && !b.r.raw("radius2_port").empty())
    write_server(b, "auth_server", "radius2_ipaddr", "radius2_port", "radius2_key", 1812);
  if (b.r.is("acct", "1")) write_server(b, "acct_server", "acct_ipaddr", "acct_port", "acct_key", 1813);
}

void write_wep_lines(Bss& b) {
  security_led_on(b);
  write_logger_lines(b);
  write_wep_keys(b);
}

void write_wep_keys(Bss& b) {
  std::string_view mode = b.r.raw("authmode");
  // A bit mask: 1 is open system, 2 is shared key and 3 accepts both. An unknown mode counts as
  // open.
  b.raw(mode == "shared" ? "auth_algs=2\n" : mode == "auto" ? "auth_algs=3\n" : "auth_algs=1\n");
  int first_set = 0;
  // Slot 0 is unused so that the key numbers 1 to 4 index it directly.
  bool set[5] = {};
  for (int i = 1; i <= 4; ++i) {
    std::string name = nrv::format("key%d", i);
    std::string key = b.r.value(name);
    if (key.empty()) continue;
    if (!valid_wep_key(key)) {
      b.r.refuse(b.r.key(name), "is not a WEP key");
      continue;
    }
    // Settings count keys from 1 and hostapd from 0, so key3 becomes wep_key2.
    b.line(nrv::format("wep_key%d", i - 1), key);
    set[i] = true;
    if (!first_set) first_set = i;
  }
  if (!first_set) {
    b.r.refuse(b.r.key("key1"), "and the other WEP keys are empty");
    return;
  }
  // The selected key, else the first one that is set.
  long long sel = 0;
  auto n = nrv::parse_number(b.r.raw("key"), 1, 4);
  // With only key2 and key3 set and key 4 selected, the choice falls back to 2 and the line says
  // wep_default_key=1.
  sel = n && set[*n] ? *n : first_set;
  b.line("wep_default_key", sel - 1);
}

}  // namespace nrv::wl
