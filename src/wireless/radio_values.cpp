// Small pieces of the radio set-up: settings with their defaults, kernel
// knobs, addresses and bridges of an interface, the HT mode, RTS, the MAC.
#include <initializer_list>

#include "platform/net/net.h"
#include "platform/sys/exec.h"
#include "platform/sys/files.h"
#include "platform/sys/log.h"
#include "platform/wifi/radio.h"
#include "router/bridge_config.h"
#include "router/port_settings.h"
#include "store/nvram.h"
#include "text/text.h"
#include "text/validate.h"
#include "wireless/radio_setup.h"

namespace nrv::wl {
namespace {

// Holds the rules by which the radio set-up reads a setting, classifies a mode and gives an
// interface its address or bridge. The nvram readers are the base: a number is read through the
// text reader, so both treat missing and empty keys alike, and some callers have the default
// stored on the way. The interface helpers check what they read before acting, and mostly log and
// carry on with less when a value is unusable.
bool in(std::string_view v, std::initializer_list<std::string_view> set) {
  for (auto s : set)
    if (v == s) return true;
  return false;
}

}  // namespace

// Shares no mode with ap_mode. A mode in neither list gets no station or access point section for
// the main interface in phase1.
bool station_like(std::string_view mode) {
  return in(mode, {"sta", "wdssta", "wdssta_mtik", "wet", "infra", "mesh", "tdma"});
}

bool ap_mode(std::string_view mode) { return in(mode, {"", "ap", "wdsap", "apup"}); }

std::string setting(const std::string& key, std::string_view def, bool written) {
  const char* v = nvram_get(key);
  if (v && *v) return v;
  // Only a missing key is filled in; one that exists but is empty yields the default and stays
  // empty.
  if (written && !v && !def.empty()) nvram_set(key, def);
  return std::string(def);
}

long long number_setting(const std::string& key, long long def, long long lo, long long hi, bool written) {
  // Without `written` the default is held back, so an unset key returns `def` below without a log
  // line.
  std::string v = setting(key, written ? std::to_string(def) : "", written);
  if (v.empty()) return def;
  if (auto n = nrv::parse_number(v, lo, hi)) return *n;
  // Negative text is checked by its magnitude: with lo = -1000000, "-5" is parsed as "5" and
  // returned as -5. With lo = 0 it is logged and gives `def`.
  if (v[0] == '-' && lo < 0)
    if (auto n = nrv::parse_number(std::string_view(v).substr(1), 0, -lo)) return -*n;
  nrv_loginfo("wireless", "%s is not a number from %lld to %lld: using %lld", key.c_str(), lo, hi, def);
  return def;
}

void write_knob(const std::string& path, std::string_view value) {
  if (!f_exists(path.c_str())) return;
  writeproc(path.c_str(), std::string(value).c_str());
}

void own_address(const std::string& ifname) {
  int mtu = configured_mtu(ifname);
  if (mtu > 0) set_mtu(ifname, mtu);
  int txq = getTXQ(ifname);
  // Zero is a valid queue length, unlike the MTU, where 0 means "leave it".
  if (txq >= 0) set_txqueuelen(ifname, txq);
  auto ip = nrv::parse_ipv4(nvram_safe_get(ifname + "_ipaddr"));
  auto mask = nrv::parse_netmask(nvram_safe_get(ifname + "_netmask"));
  if (!ip) {
    nrv_loginfo("wireless", "%s_ipaddr is not an IPv4 address: %s comes up without one", ifname.c_str(),
                ifname.c_str());
    ifconfig(ifname.c_str(), IFUP, nullptr, nullptr);
    return;
  }
  std::string addr = nrv::ipv4_text(*ip);
  std::string netmask = mask ? nrv::ipv4_text(nrv::prefix_to_mask(*mask)) : "";
  ifconfig(ifname.c_str(), IFUP, addr.c_str(), mask ? netmask.c_str() : nullptr);
}

void bridge_in(const std::string& ifname) {
  ifconfig(ifname.c_str(), IFUP, "0.0.0.0", nullptr);
  std::string bridge = assigned_bridge(ifname);
  if (!nrv::valid_ifname(bridge)) {
    nrv_loginfo("wireless", "%s: its bridge is not an interface name: not bridged", ifname.c_str());
    return;
  }
  // The supplicant may have bridged the interface already through its "-b" argument, so it is
  // added only when it is not there yet.
  if (getBridge(ifname) != bridge) br_add_interface(bridge, ifname);
}

const char* gethtmode(std::string_view ifname) {
  std::string name(ifname);
  nrv_debug(1, "mac80211: start %s", "gethtmode");
  int w = nrv::wifi::channel_width(nvram_safe_get(name + "_channelbw"));
  // Kept for net modes outside the list and for WEP, which 802.11n does not allow with HT rates.
  const char* h = "NOHT";
  std::string_view mode = nvram_safe_get(name + "_net_mode");
  if (in(mode, {"ng-only", "na-only", "n2-only", "n5-only", "axg-only", "ac-only", "acn-mixed", "ax-only",
                "xacn-mixed", "mixed"}) &&
      !nvram_match(name + "_akm", "wep")) {
    // Matters at width 40 only: "ull" or "upper" gives "HT40+", anything else, unset included,
    // "HT40-".
    std::string_view sb = nvram_safe_get(name + "_nctrlsb");
    if (w == 8080) h = "80+80MHz";
    else if (w == 160) h = "160MHz";
    else if (w == 40) h = sb == "ull" || sb == "upper" ? "HT40+" : "HT40-";
    else if (w == 80) h = "80MHz";
    else h = "HT20";
  }
  nrv_debug(1, "mac80211: leave %s", "gethtmode");
  return h;
}

void setRTS(std::string_view ifname) {
  std::string name(ifname);
  nrv_debug(1, "mac80211: start %s", "setRTS");
  setting(name + "_protmode", "None", true);
  setting(name + "_rts", "0", true);
  // Read even when RTS is off, so the default threshold is stored either way.
  long long v = number_setting(name + "_rtsvalue", 500, 0, 65535, true);
  if (nvram_match(name + "_rts", "1")) eval_va("iwconfig", name, "rts", std::to_string(v));
  else eval_va("iwconfig", name, "rts", "off");
  nrv_debug(1, "mac80211: leave %s", "setRTS");
}

std::optional<std::string> get_iface_mac(std::string_view ifname) {
  auto m = wl_hwaddr(ifname);
  if (!m) return std::nullopt;
  return nrv::format("%02X:%02X:%02X:%02X:%02X:%02X", (*m)[0], (*m)[1], (*m)[2], (*m)[3], (*m)[4], (*m)[5]);
}

}  // namespace nrv::wl
