// The station side: "/tmp/<if>_wpa_supplicant.conf" for a client, a mesh
// point or an IBSS member, with its certificate files under "/tmp/<if>/",
// and the supplicant of radios not driven by mac80211. Built in memory from a
// StaEnv and the settings, then written once with its side work.
//
//   nrv::wl::StaRun run(nrv::wl::sta_env_from_system("wlan0", false));
//   nrv::wl::build_supplicant_conf(run);  // run.kind, run.out.text
//   nrv::wl::commit(run);                 // certificates, settings, file (0600)
#pragma once

#include <string>
#include <string_view>

#include "wireless/ap_conf.h"

namespace nrv::wl {

struct StaEnv {
  std::string ifname;   // "wlan0", "wlan0.1"
  std::string radio;    // its radio: the PHY settings (mode, width, channel) are the radio's
  wifi::RadioInfo info;  // the radio's description
  bool ibss = false;     // the interface was created as an IBSS member
  bool legacy = false;   // a radio not driven by mac80211: the older file
  std::string ssid;      // the network; "" reads "<if>_ssid"
};
StaEnv sta_env_from_system(std::string_view ifname, bool ibss);

class StaRun {
 public:
  enum Kind { kNothing, kPsk, kEap, kOpen };
  explicit StaRun(StaEnv e) : env(std::move(e)) {}
  StaEnv env;
  ApOutput out;            // text, modules, LEDs, settings, certificate files
  Kind kind = kNothing;    // kNothing: the security list names nothing a station knows
  bool refused = false;    // a setting did not check out: no file, no daemon
  bool cert_dir = false;   // "/tmp/<if>" holds certificates
};

// Builds the file into run.out. A value that does not check out is logged
// under its key and refuses the whole file (the station never comes up
// open or with half its settings).
void build_supplicant_conf(StaRun& run);
// Modules, LEDs, settings, the certificate folder (0700) and files (0600),
// then the file (0600); a refused run removes the file it would replace.
// 0, or -1 when refused or a file could not be written.
int commit(StaRun& run);

// The file of a mac80211 interface: 1 written, 0 nothing to write (the
// previous file stays), -1 refused or not written.
int write_supplicant_conf(std::string_view ifname, bool ibss);
// An interface of a radio not driven by mac80211: the file, then the
// supplicant with the wireless-extensions driver. `ssid` null: "<if>_ssid".
// 0 (also when the security list names nothing a station knows: no file,
// no daemon), or -1 when refused or the start failed.
int setup_legacy_supplicant(std::string_view ifname, const char* ssid);

// The supplicant's background and debug switch by "<if>_wpa_debug" 1..3:
// "-Bds", "-Bdds", "-Bddds", else "-B".
const char* supplicant_debug_flag(std::string_view ifname);

}  // namespace nrv::wl
