// Extra bridges ("bridges": name>stp mode>prio>mtu>forward delay>max age) and
// bridge ports with their settings ("bridgesif": bridge>interface>prio>
// hairpin>stp>path cost). Each walk stops at the first entry that lacks its
// required fields; a "bridges" entry with a bad number loses only that
// setting, a "bridgesif" entry with a bad name or number is skipped; both
// with a log line.
#include <string>

#include "lan/bridge_ports.h"
#include "lan/lan.h"
#include "lan/lan_util.h"
#include "lan/wireless_seam.h"
#include "platform/net/net.h"
#include "platform/sys/exec.h"
#include "router/bridge_config.h"
#include "store/nvram.h"
#include "text/lists.h"
#include "text/text.h"
#include "text/validate.h"

using nrv::lan::log;

namespace {

using nrv::lan::for_each_entry;

std::string field(std::string_view entry, int index) { return std::string(nrv::entry_field(entry, index, ">")); }

// A numeric field of an entry: nullopt when absent; logged when bad.
std::optional<int> number_field(const char* list, std::string_view entry, int index, long long lo, long long hi) {
  // Absent and bad both end as nullopt, so callers treat them alike; only the bad one is logged.
  std::string v = field(entry, index);
  if (v.empty()) return std::nullopt;
  auto n = nrv::parse_number(v, lo, hi);
  if (!n) {
    log("%s: ignoring bad field %d of an entry", list, index);
    return std::nullopt;
  }
  return static_cast<int>(*n);
}

}  // namespace

// Any mode but the exact "Off" turns spanning tree on, an empty or unknown one included.
int set_bridge_stp(std::string_view bridge, std::string_view mode) {
  if (!nrv::valid_ifname(bridge)) return -1;
  const bool on = mode != "Off";
  br_set_stp_state(bridge, on);
  eval_va("mstpctl", on ? "addbridge" : "delbridge", bridge);
  // A mode outside these three leaves vers null, and the protocol version is then not forced.
  const char* vers = mode == "STP" ? "stp" : mode == "MSTP" ? "mstp" : mode == "RSTP" ? "rstp" : nullptr;
  if (vers) eval_va("mstpctl", "setforcevers", bridge, vers);
  return 0;
}

int start_bridging() {
  for_each_entry("bridges", [](std::string_view entry) {
    std::string name = field(entry, 0), mode = field(entry, 1);
    // Returning false ends the whole walk, while returning true moves on to the next entry.
    if (name.empty() || mode.empty()) return false;
    if (!nrv::valid_ifname(name)) {
      log("bridges: skipping a bad bridge name");
      return true;
    }
    // Parsed ahead of the bridge's creation but set further down, once the bridge exists.
    auto prio = number_field("bridges", entry, 2, 0, 65535);
    // The MTU is looked at only when the priority field has text, even text refused as a number:
    // "br1>STP>32768>1400" stores br1_mtu as 1400, "br1>STP>>1400" stores nothing.
    if (!field(entry, 2).empty()) {
      if (auto mtu = number_field("bridges", entry, 3, 68, 65535)) nvram_set(name + "_mtu", std::to_string(*mtu));
    }
    if (!isbridge(name)) br_add_bridge(name);
    set_bridge_stp(name, mode);
    // Max age is field 5 and forward delay field 4. A missing or refused value is written as 20 or
    // 15 seconds, so a second start also resets a value since removed from the entry.
    br_set_bridge_max_age(name, number_field("bridges", entry, 5, 0, 1000).value_or(20));
    br_set_bridge_forward_delay(name, number_field("bridges", entry, 4, 0, 1000).value_or(15));
    if (prio) br_set_bridge_prio(name, *prio);
    std::optional<std::string> mac;
    // br0 goes straight to "lan_hwaddr"; another bridge tries its own "<name>_hwaddr" first. With
    // neither, the MAC is left as it is.
    if (name != "br0") mac = nrv::lan::mac_setting(name + "_hwaddr");
    if (!mac) mac = nrv::lan::mac_setting("lan_hwaddr");
    if (mac) set_hwaddr(name, *mac);
    ifconfig(name.c_str(), IFUP, nullptr, nullptr);
    return true;
  });
  // Routes come after the walk because a route through one of these bridges needs it present and
  // up.
  nrv::lan::set_routes();
  return 0;
}

int stop_bridging() {
  for_each_entry("bridges", [](std::string_view entry) {
    std::string name = field(entry, 0);
    if (name.empty()) return false;
    if (isbridge(name)) {
      // The kernel refuses to delete a bridge that is still up, so it goes down first.
      ifconfig(name.c_str(), 0, nullptr, nullptr);
      br_del_bridge(name);
    }
    return true;
  });
  return 0;
}

int start_bridgesif() {
  set_bridge_stp("br0", getBridgeSTPType("br0"));
  for_each_entry("bridgesif", [](std::string_view entry) {
    std::string br = field(entry, 0), dev = field(entry, 1);
    if (br.empty() || dev.empty()) return false;
    if (nrv::starts_with(br, "EOP")) return true;
    if (auto p = nrv::lan::parse_bridge_port(entry)) {
      // Joining comes first: priority, hairpin, STP and cost belong to the bridge port, which
      // exists only once the interface is a member.
      br_add_interface(br, dev);
      nrv::lan::set_port_fields(*p, br, dev);
    }
    return true;
  });
  return 0;
}

int stop_bridgesif() {
  for_each_entry("bridgesif", [](std::string_view entry) {
    std::string br = field(entry, 0), dev = field(entry, 1);
    if (br.empty() || dev.empty()) return false;
    // An interface that has since moved to another bridge stays there.
    if (ifexists(dev) && getBridge(dev) == br) br_del_interface(br, dev);
    return true;
  });
  return 0;
}
