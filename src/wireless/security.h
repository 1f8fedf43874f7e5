// Access point security shared with the rest of the wireless subsystem: the
// cipher lists (also the station's) and the path for radios that are not
// driven by mac80211.
#pragma once

#include <string>
#include <string_view>

#include "platform/sys/exec.h"

namespace nrv::wl {

// The security of an interface whose "<if>_akm" is unset: WPA2 with a
// passphrase (the board's factory one on a fresh router), never open.
inline constexpr const char* kDefaultAkm = "psk2";

struct CipherLists {
  std::string pairwise;  // "CCMP GCMP-256", space separated, may be empty
  std::string group;     // filled only when asked for
};
// From the flags "<if>_ccmp", "<if>_tkip", "<if>_ccmp-256", "<if>_gcmp",
// "<if>_gcmp-256" and the WPA3 Suite B words of "<if>_akm". The group list
// holds the ciphers each pairwise one may pair with, first seen first;
// `no_tkip` leaves TKIP out of it.
CipherLists build_cipher_lists(std::string_view ifname, bool with_group, bool no_tkip);

// A radio that is not driven by mac80211: its own small hostapd file
// (driver "madwifi") and hostapd, or the RADIUS MAC authentication daemon,
// or encryption off. 0, or -1 when a file could not be written.
int setup_legacy_security(std::string_view ifname);

// Starts hostapd on `conf` for `ifname` after stopping the one its pid file
// names (only when that pid is a hostapd). 0 once it runs.
int launch_hostapd(std::string_view conf, std::string_view ifname);

// Starts a daemon that puts itself into the background ("-B") and waits
// until it has done so (its control socket is then up, for a supplicant
// that follows); a failed start is logged under `tag` with the interface.
// The exit status, -1 when it could not run.
int start_background_daemon(const nrv::Argv& argv, const char* tag, std::string_view ifname);

}  // namespace nrv::wl
