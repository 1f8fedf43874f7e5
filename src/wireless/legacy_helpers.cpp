// Small settings helpers of the older radio family: device knobs, net mode,
// scan list, MAC filter, RTS and protection, rates, bonding membership.
#include <cstdlib>

#include "platform/sys/exec.h"
#include "platform/sys/files.h"
#include "platform/sys/log.h"
#include "store/nvram.h"
#include "text/lists.h"
#include "text/text.h"
#include "text/validate.h"
#include "wireless/radio_setup.h"

namespace nrv::wl {
namespace {

// A rate in Mbit/s: digits with an optional fraction ("13.5"); none otherwise.
std::optional<double> rate_value(std::string_view v) {
  // Without a dot, `find` gives npos and `substr(0, npos)` takes the whole text, so "54" has an
  // empty fraction and "13.5" splits into "13" and "5".
  size_t dot = v.find('.');
  std::string_view whole = v.substr(0, dot), frac = dot == std::string_view::npos ? "" : v.substr(dot + 1);
  // At most four digits before the dot and three after it; ".5" fails because the whole part is
  // empty.
  if (whole.empty() || whole.size() > 4 || frac.size() > 3) return std::nullopt;
  for (char c : whole)
    if (c < '0' || c > '9') return std::nullopt;
  for (char c : frac)
    if (c < '0' || c > '9') return std::nullopt;
  // "13." is refused here. A second dot, as in "1.2.3", has already failed as a non-digit in the
  // fraction.
  if (dot != std::string_view::npos && frac.empty()) return std::nullopt;
  return std::strtod(std::string(v).c_str(), nullptr);
}

// A rate setting, checked; "0" when unset or not a rate (logged).
std::string rate_setting(const std::string& key) {
  // What comes back is text that rate_value() accepts, so callers may dereference its result
  // unchecked.
  std::string v = setting(key, "0");
  if (rate_value(v)) return v;
  nrv_loginfo("wireless", "%s is not a rate in Mbit/s: using 0", key.c_str());
  return "0";
}

// Exact comparison works because the values passed in, such as 4.5 and 13.5, have exact binary
// forms; "2.0" matches 2 as well.
bool one_of(double v, std::initializer_list<double> set) {
  for (double s : set)
    if (v == s) return true;
  return false;
}

}  // namespace

void set_radio_sysctl(const std::string& dev, const char* knob, long value) {
  writevaproc(std::to_string(value).c_str(), "/proc/sys/dev/%s/%s", dev.c_str(), knob);
}

// Settings are read under `from` and applied to `target`, so one radio's mode can be put on
// another interface. A mode not in the chain sends no "mode" command.
void set_legacy_netmode(const std::string& from, const std::string& target) {
  eval_va("iwpriv", target, "xr", "0");
  std::string_view mode = nvram_safe_get(from + "_net_mode");
  if (mode == "mixed") eval_va("iwpriv", target, "mode", "0");
  else if (mode == "b-only") eval_va("iwpriv", target, "mode", "2");
  else if (mode == "g-only") eval_va("iwpriv", target, "mode", "3"), eval_va("iwpriv", target, "pureg", "1");
  else if (mode == "ng-only") eval_va("iwpriv", target, "mode", "7");
  else if (mode == "na-only") eval_va("iwpriv", target, "mode", "6");
  else if (mode == "bg-mixed") eval_va("iwpriv", target, "mode", "3");
  else if (mode == "a-only") eval_va("iwpriv", target, "mode", "1");
  // At width 40 a second "mode" command replaces the one just sent: g-only goes from 3 to 6,
  // a-only from 1 to 5. "xr" then stays at the 0 set on entry.
  if (setting(from + "_channelbw", "20") == "40") {
    if (mode == "g-only") eval_va("iwpriv", target, "mode", "6");
    if (mode == "a-only") eval_va("iwpriv", target, "mode", "5");
  } else {
    eval_va("iwpriv", target, "xr", nvram_match(from + "_xr", "1") ? "1" : "0");
  }
  eval_va("iwpriv", target, "ff", nvram_match(from + "_ff", "1") ? "1" : "0");
}

void set_legacy_scanlist(const std::string& ifname) {
  // Entries are added one by one below, so the list has to be emptied first or old channels would
  // remain.
  eval_va("iwpriv", ifname, "setscanlist", "-ALL");
  std::string list = setting(ifname + "_scanlist", "default");
  if (list == "default") {
    eval_va("iwpriv", ifname, "setscanlist", "+ALL");
    return;
  }
  for (auto word : nrv::words(list)) {
    if (nrv::valid_word(word, "")) eval_va("iwpriv", ifname, "setscanlist", "+" + std::string(word));
    else nrv_loginfo("wireless", "%s_scanlist: an entry that is not a channel is left out", ifname.c_str());
  }
}

void set_legacy_macfilter(const std::string& ifname) {
  // Sent ahead of the early return, so it also goes out when the mode is neither deny nor allow.
  eval_va("iwpriv", ifname, "maccmd", "3");
  std::string_view mode = nvram_safe_get(ifname + "_macmode");
  if (mode != "deny" && mode != "allow") return;
  eval_va("iwpriv", ifname, "maccmd", mode == "deny" ? "2" : "1");
  for (auto word : nrv::words(nvram_safe_get(ifname + "_maclist"))) {
    if (auto mac = nrv::parse_mac(word)) eval_va("iwpriv", ifname, "addmac", nrv::mac_text(*mac));
    else nrv_loginfo("wireless", "%s_maclist: an entry that is not a MAC address is left out", ifname.c_str());
  }
}

void set_legacy_rts(const std::string& ifname) {
  setRTS(ifname);
  // Unset or other text sends nothing and leaves the driver's protection mode as it is.
  std::string_view prot = nvram_safe_get(ifname + "_protmode");
  if (prot == "None") eval_va("iwpriv", ifname, "protmode", "0");
  else if (prot == "CTS") eval_va("iwpriv", ifname, "protmode", "1");
  else if (prot == "RTS/CTS") eval_va("iwpriv", ifname, "protmode", "2");
}

void set_legacy_rates(const std::string& from, const std::string& target) {
  std::string min = rate_setting(from + "_minrate");
  double v = *rate_value(min);
  std::string bw = setting(from + "_channelbw", "20");
  bool unfit = false;
  // The allowed minimum depends on the width. At 20 without xr, 13.5 is unfit while 6 passes; at
  // 10, 54 is unfit but 27 passes; at 5, 18 is unfit. Width 20 with xr on is not checked.
  if ((bw == "20" && !nvram_match(from + "_xr", "1")) || bw == "40") unfit = one_of(v, {27, 1.5, 2, 3, 4.5, 9, 13.5});
  else if (bw == "10") unfit = v > 27 || one_of(v, {1.5, 2, 13.5});
  else if (bw == "5") unfit = v > 13.5;
  else if (bw == "2") unfit = v > 6.75;
  if (unfit) {
    // The correction is stored, so a later call with the same `from`, as for the WDS links, reads
    // 0 straight away.
    nvram_set(from + "_minrate", "0");
    min = "0";
    v = 0;
  }
  // With "auto" after it, 11M is the upper limit for automatic rate selection, not a fixed rate.
  if (nvram_match(from + "_net_mode", "b-only")) eval_va("iwconfig", target, "rate", "11M", "auto");
  std::string max = rate_setting(from + "_maxrate");
  // A rate of 0 means no limit is sent, for the maximum here and the minimum below.
  if (*rate_value(max) > 0) eval_va("iwpriv", target, "maxrate", max);
  if (v > 0) eval_va("iwpriv", target, "minrate", min);
}

bool is_bonded_iface(std::string_view ifname) {
  for (auto entry : nrv::words(nvram_safe_get("bondings")))
    if (nrv::entry_field(entry, 1, "><:") == ifname) return true;
  return false;
}

}  // namespace nrv::wl
