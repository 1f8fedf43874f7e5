// Pieces shared by the station writers (internal to the wireless subsystem).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "wireless/ap_internal.h"
#include "wireless/station.h"

namespace nrv::wl {

// The EAP words of "<if>_akm".
enum EapWord : uint32_t {
  kTls = 1u << 0,
  kPeap = 1u << 1,
  kTtls = 1u << 2,
  kLeap = 1u << 3,
  k8021x = 1u << 4,  // "802.1x": key management IEEE8021X
};
constexpr uint32_t kEapMethods = kTls | kPeap | kTtls | kLeap;

// One file under construction.
struct Sta {
  explicit Sta(StaRun& run);
  StaRun& run;
  const StaEnv& env;
  Reader r;   // the interface's keys: a bad value refuses the file
  Reader rr;  // the radio's keys: a bad value falls back to its default
  Akm akm;
  uint32_t eap = 0;
  bool mesh = false;  // a mesh point of a mac80211 radio
  std::string& t;     // the file's text
  const std::string& name;
};

// "\t<key>=\"<v>\"\n" for printable ASCII without a double quote, else the
// hexadecimal form the supplicant takes for the same field.
void string_line(Sta& s, std::string_view key, std::string_view v);
// A free-text setting (no control characters, 0..255 bytes) as string_line.
void text_line(Sta& s, std::string_view key, std::string_view setting);
// The SSID (the given one or "<if>_ssid", 1..32 bytes).
void ssid_line(Sta& s);
// "bssid=" when "<if>_bssid" without its blanks is a MAC other than zero.
void bssid_lock_line(Sta& s);
// "disable_sgi=1" on a mac80211 radio whose "<radio>_shortgi" is 0.
void sgi_line(Sta& s);
// "eapol_version=" of the global part.
void eapol_line(Sta& s);
// The EAP network blocks, one per method in the order TLS, PEAP, TTLS, LEAP.
void write_eap_networks(Sta& s, bool sgi);

}  // namespace nrv::wl
