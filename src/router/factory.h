// Factory data of the board, answered from the board description
// ("/etc/board"): the hardware revision, the boot loader and the wireless
// passphrases printed on the device; and the factory web credentials.
#pragma once

#include <string>
#include <string_view>

// The hardware revision code ("hw_type=N"); 0 when absent.
int check_hw_type();
// True on boards whose boot loader is of the "now" kind ("now_boot=1").
bool check_now_boot();
// Sets "wlan<N>_wpa_psk" of each radio from "wifi_pass.<N>" of the board
// description, where the board has one; with `only_empty`, only where the
// radio has no passphrase yet.
void setWifiPass(bool only_empty = false);
// Removes the WDS security entry `index` of a radio ("wlan<radio>_wds<index>_wsec").
void del_wds_wsec(int radio, int index);

// True while the root password is still the factory one: "http_passwd" is
// empty or no usable hash, is the factory hash ("http_factory_passwd"), or
// is any hash of the factory password ("factory_password"). Remote shells
// stay closed then, whatever the user name.
bool factory_password_in_use();
// The factory password hash ("http_factory_passwd", else its built-in default).
std::string factory_passwd();
// True when `password` is the factory password.
bool is_factory_password(std::string_view password);
