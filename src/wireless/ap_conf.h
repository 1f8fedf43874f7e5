// The access point file of a mac80211 radio, "/tmp/<radio>_hostap.conf":
// the radio part and the first BSS, then one appended "bss=" section per
// further access point. Built in memory from an ApEnv (what the system
// reports) and the settings, then written once with its side work.
//
//   nrv::wl::ApRun run(nrv::wl::ap_env_from_system("wlan0"));
//   nrv::wl::write_hostapd_conf(run, true, 0);   // radio part + wlan0
//   nrv::wl::write_hostapd_conf(run, false, 2);  // bss=wlan0.2
//   nrv::wl::commit(run);                        // file (0600), lists, settings
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/wifi/radio_info.h"

namespace nrv::wl {

// What the system reports for one radio; tests fill it by hand.
struct ApEnv {
  std::string radio;     // main interface, "wlan0"
  wifi::RadioInfo info;  // its description
  int brand = 0;         // board code
  std::string wan_addr;  // the uplink's address, "" when it has none
  // The channel survey for a width code; brings the radio up first.
  std::function<std::optional<wifi::AutoChannel>(int width_code)> autochannel;
};
ApEnv ap_env_from_system(std::string_view radio);

// Everything a run produces besides the file's text.
struct ApOutput {
  std::string text;                                           // the hostapd file
  std::vector<std::pair<std::string, std::string>> files;     // MAC lists: path, content
  std::vector<std::pair<std::string, std::string>> settings;  // stored at commit, in order
  std::string modules;                                        // loaded at commit
  std::vector<std::pair<int, int>> leds;                      // LED, state
  std::string console;                                        // printed to stderr at commit
  std::vector<std::string> sections;                          // BSSes written
  std::vector<std::string> refused;                           // BSSes left down
  const ApOutput* parent = nullptr;  // a staged BSS reads through to its run
  std::map<std::string, std::string, std::less<>> latest;  // the last value set for each key


  // A setting as this run sees it: a value stored by the run, else the store.
  std::string_view get(std::string_view key) const;
  void set(std::string_view key, std::string_view value);
  void add_modules(std::string_view list);
  // Takes over what a staged BSS produced.
  void merge(ApOutput&& staged);
};

// One radio's run: what one call hands to the next.
class ApRun {
 public:
  explicit ApRun(ApEnv env) : env(std::move(env)) {}
  ApEnv env;
  ApOutput out;
  bool opened = false;  // the radio part is written
  // Radio values kept for the later sections.
  std::string vhtcaps;
  int f = 0, f2 = 0, s = 0, o = 6;
};

// Adds the radio part (when `first`) and the BSS at vif position `pos` (0:
// the main interface). A BSS whose settings do not check out is left out
// with a log line; when it is the first one a section that never starts
// takes its place, so the radio part and the later sections stay valid.
void write_hostapd_conf(ApRun& run, bool first, int pos);
// Loads the modules, sets the LEDs, stores the settings, writes the MAC
// lists and the file (all 0600). 0, or -1 when a file could not be written.
int commit(ApRun& run);

// The calls the radio setup makes for one radio: (first, position) pairs.
// When the main interface is an access point: (1, 0) and (0, p) for every
// vif that is neither disabled nor a mesh point; otherwise (a station, mesh
// point or IBSS member) the first such vif opens.
std::vector<std::pair<bool, int>> ap_calls(std::string_view radio);
// The whole file of a radio: ap_calls, commit. 0 or -1; `sections` (may be
// null) gets the number of BSSes that will run.
int write_radio_ap_file(std::string_view radio, int* sections = nullptr);

// Loads the crypto modules a BSS's security needs.
void load_wifi_crypto_modules(ApOutput& out, std::string_view bss);
// True when the radio may use the wider "superchannel" set.
bool is_superchannel_allowed(const ApEnv& env);

}  // namespace nrv::wl
