// Setting up one radio and its interfaces (internal to the wireless
// subsystem): the per-radio routine, its small helpers, and the pieces of
// teardown and driver loading it calls.
#pragma once

#include <optional>
#include <string>
#include <string_view>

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
