// Setting up one radio and its interfaces (internal to the wireless
// subsystem): the per-radio routine, its small helpers, and the pieces of
// teardown and driver loading it calls.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nrv::wl {

// Radio `index` ("wlan<index>"): interfaces, physical settings, daemon files
// and daemons, bridges or own addresses; then "/tmp/wlan<index>_configured".
void configure_single_ath9k(int index);
// The older radio family's set-up of radio `index` (before its marker).
void configure_single_legacy(int index);
// Loads the drivers of the radios found (before any radio is set up).
void start_wifi_drivers();
// Removes every network interface of a phy ("phy0"; null: of every phy).
void delete_ath9k_devices(const char* phy);

// The daemon of an interface checked and restarted: mode 0 when it died,
// 1 always, 2 when it died or never ran.
void supervise_wifi_daemon(const std::string& ifname, int mode);
void supervise_wifi_daemons(int mode);
// The valid interface names of "<radio>_vifs", in list order.
std::vector<std::string> vifs_of(const std::string& radio);
// The pid a pid file holds: -1 when the file is missing, 0 when it holds none.
long long pid_in_file(const std::string& pidfile);
// True when `pid` is a running process of that name (and of this root).
bool runs_as(long long pid, std::string_view daemon);

// The older family's helpers (legacy_helpers.cpp); `from` names the
// interface whose settings apply, `target` the one they go to.
// Writes "/proc/sys/dev/<dev>/<knob>".
void set_radio_sysctl(const std::string& dev, const char* knob, long value);
void set_legacy_netmode(const std::string& from, const std::string& target);
void set_legacy_scanlist(const std::string& ifname);
// The MAC filter ("iwpriv ... maccmd", "addmac").
void set_legacy_macfilter(const std::string& ifname);
// RTS (setRTS) and protection.
void set_legacy_rts(const std::string& ifname);
// The minimum rate (set back to 0 where the width does not allow it) and
// the maximum rate.
void set_legacy_rates(const std::string& from, const std::string& target);
// True when the interface is the second field of an entry of "bondings".
bool is_bonded_iface(std::string_view ifname);
// Radio 0 starts a configuration run's VAP count afresh.
void reset_legacy_vap_count();
// A radio torn down is no longer "switched off" (radio_switch.cpp).
void forget_radio_off(int index);

// "NOHT", "HT20", "HT40+", "HT40-", "80MHz", "160MHz" or "80+80MHz" for the
// interface's width and net mode.
const char* gethtmode(std::string_view ifname);
// RTS threshold of an interface with "iwconfig" (defaults stored first).
void setRTS(std::string_view ifname);
// The interface's own address from the platform, "AA:BB:CC:DD:EE:FF".
std::optional<std::string> get_iface_mac(std::string_view ifname);

// Modes run by wpa_supplicant on the main interface.
bool station_like(std::string_view mode);
// Modes whose main interface is an access point of hostapd ("" is the default "ap").
bool ap_mode(std::string_view mode);

// A setting, else `def` (stored when `written` and the key is missing).
std::string setting(const std::string& key, std::string_view def = "", bool written = false);
// A whole number setting in [lo, hi]; a bad value is logged and gives `def`.
long long number_setting(const std::string& key, long long def, long long lo, long long hi, bool written = false);
// Writes a kernel knob (debugfs, /proc) when the kernel offers it; knobs of
// other chips are simply absent.
void write_knob(const std::string& path, std::string_view value);
// The interface up with its own "<if>_ipaddr"/"<if>_netmask", MTU and queue
// length (up without an address when it has none).
void own_address(const std::string& ifname);
// The interface up without an address, in the bridge the settings give it.
void bridge_in(const std::string& ifname);

}  // namespace nrv::wl
