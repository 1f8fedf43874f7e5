// Wireless test support: feeding our access point files to Debian's stock
// hostapd, by its parser alone (no radio needed) and for real with the
// wired driver on a veth named like the radio inside a namespace.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace nrv::test::hostapd {

// Keys of a firmware build that the stock hostapd 2.10 does not know; the
// stock checks drop exactly these lines. "WPA-EAP-SHA384" is a key
// management token of newer builds, dropped from "wpa_key_mgmt".
extern const std::vector<std::string> kVendorOnly;
extern const char* const kNewerTokens[1];

bool available();  // the hostapd and hostapd_cli programs are installed

// The file as the stock program takes it: the vendor keys dropped and the
// MAC list paths moved under `root`.
std::string stock(const std::string& text, const std::string& root);

struct Parse {
  bool clean = false;  // stopped at the driver with no configuration error
  std::string out;     // what hostapd printed
};
// `hostapd -dd` on the (already stock) text.
Parse parse(const std::string& text);

struct Wired {
  std::map<std::string, std::string> config;  // hostapd_cli get_config
  std::string err;                            // why it did not run
};
// Runs the first BSS of the (already stock) text with the wired driver on
// a veth "wlan0" beside a bridge "br0" in a throwaway namespace.
Wired run_wired(const std::string& text);

// SSID text as hostapd_cli prints it (printf-style escapes).
std::string ssid_txt(const std::string& ssid);

}  // namespace nrv::test::hostapd
