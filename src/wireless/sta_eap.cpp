// The EAP network blocks of the station file (TLS, PEAP, TTLS, LEAP) and
// their certificate files.
#include "text/text.h"
#include "wireless/security.h"
#include "wireless/sta_internal.h"

namespace nrv::wl {
namespace {

constexpr uint32_t kSuiteWords = kWpa | kWpa2 | kWpa3 | kWpa3_192 | kWpa3_128 | kWpa2Sha256 | kWpa2Sha384;

// Ciphers, key management and frame protection of an EAP network.
void eap_key_mgmt(Sta& s) {
  const Akm& a = s.akm;
  CipherLists c = build_cipher_lists(s.name, true, false);
  if (!c.pairwise.empty() && a.any(kSuiteWords)) s.t += "\tpairwise=" + c.pairwise + "\n\tgroup=" + c.group + "\n";
  std::string m;
  if (a.any(kWpa | kWpa2 | kWpa3)) m += "WPA-EAP ";
  if (a.any(kWpa2Sha256)) m += "WPA-EAP-SHA256 ";
  if (a.any(kWpa2Sha384)) m += "WPA-EAP-SHA384 ";
  if (a.any(kWpa3_128)) m += "WPA-EAP-SUITE-B ";
  if (a.any(kWpa3_192)) m += "WPA-EAP-SUITE-B-192 ";
  if (s.r.is("ft", "1")) {
    if (a.any(kWpa3_128 | kWpa2Sha256 | kWpa | kWpa2 | kWpa3)) m += "FT-EAP ";
    if (a.any(kWpa3_192 | kWpa2Sha384)) m += "FT-EAP-SHA384 ";
  }
  if (s.eap & k8021x) m += "IEEE8021X ";
  // A method without a suite word is WPA-Enterprise: an empty list would
  // make the supplicant refuse the whole file.
  if (m.empty()) m = "WPA-EAP ";
  s.t += "\tkey_mgmt=" + m + "\n";
  if (!a.any(kSuiteWords)) return;
  long long mfp = s.r.number("mfp", 0, -1, 1);
  bool strong = a.any(kWpa3 | kWpa3_192 | kWpa3_128 | kWpa2Sha256 | kWpa2Sha384);
  if (mfp == 1 || (strong && !a.any(kPsk | kPsk2 | kWpa | kWpa2))) s.t += "\tieee80211w=2\n";
  else if (strong || mfp == -1) s.t += "\tieee80211w=1\n";
  else if (mfp == 0) s.t += "\tieee80211w=0\n";
}

// A certificate or key copied from its setting into "/tmp/<if>/<file>";
// the line that points the supplicant at it.
void cert_line(Sta& s, const char* line, const char* file, std::string_view setting) {
  std::string path = "/tmp/" + s.name + "/" + file;
  s.run.cert_dir = true;
  s.run.out.files.emplace_back(path, std::string(s.r.raw(setting)));
  s.t += nrv::format("\t%s=\"%s\"\n", line, path.c_str());
}

struct Method {
  uint32_t word;
  const char* prefix;  // of its keys: "<if>_<prefix>8021x..."
};
constexpr Method kMethods[] = {{kTls, "tls"}, {kPeap, "peap"}, {kTtls, "ttls"}, {kLeap, "leap"}};

void method_lines(Sta& s, const Method& m) {
  std::string p = std::string(m.prefix) + "8021x";
  switch (m.word) {
    case kTls:
      s.t += "\teap=TLS\n";
      text_line(s, "identity", "tls8021xuser");
      cert_line(s, "ca_cert", "ca.pem", "tls8021xca");
      cert_line(s, "client_cert", "user.pem", "tls8021xpem");
      cert_line(s, "private_key", "user.prv", "tls8021xprv");
      text_line(s, "private_key_passwd", "tls8021xpasswd");
      s.t += "\teapol_flags=3\n";
      break;
    case kPeap:
      s.t += "\teap=PEAP\n";
      text_line(s, "identity", "peap8021xuser");
      text_line(s, "password", "peap8021xpasswd");
      s.run.cert_dir = true;
      if (!s.r.raw("peap8021xca").empty()) cert_line(s, "ca_cert", "ca.pem", "peap8021xca");
      if (s.r.raw("peap8021xphase1").empty()) s.t += "\tphase1=\"peapver=0\"\n";
      else text_line(s, "phase1", "peap8021xphase1");
      break;
    case kTtls:
      s.t += "\teap=TTLS\n";
      text_line(s, "identity", "ttls8021xuser");
      text_line(s, "password", "ttls8021xpasswd");
      if (!s.r.raw("ttls8021xca").empty()) cert_line(s, "ca_cert", "ca.pem", "ttls8021xca");
      break;
    case kLeap:
      s.t += "\teap=LEAP\n\tauth_alg=LEAP\n\tproto=WPA RSN\n";
      text_line(s, "identity", "leap8021xuser");
      text_line(s, "password", "leap8021xpasswd");
      break;
  }
  if (!s.r.raw(p + "phase2").empty()) text_line(s, "phase2", p + "phase2");
  if (!s.r.raw(p + "anon").empty()) text_line(s, "anonymous_identity", p + "anon");
  if (!s.r.raw(p + "addopt").empty()) {
    // The administrator's own option: one line of it.
    std::string opt = s.r.text(p + "addopt", "", 1, 255);
    if (!opt.empty()) s.t += "\t" + opt + "\n";
  }
}

}  // namespace

void write_eap_networks(Sta& s, bool sgi) {
  for (const auto& m : kMethods) {
    if (!(s.eap & m.word)) continue;
    s.t += "network={\n";
    if (sgi) sgi_line(s);
    ssid_line(s);
    bssid_lock_line(s);
    s.t += "\tscan_ssid=1\n";
    eap_key_mgmt(s);
    method_lines(s, m);
    s.t += "}\n";
  }
}

}  // namespace nrv::wl
