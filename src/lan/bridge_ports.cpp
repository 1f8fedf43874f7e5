/*
 * Turns a "bridgesif" entry into a BridgePort and hands the port fields it carries to the bridge
 * setters. An entry is parsed whole before any setter runs, so one bad field keeps its other
 * fields from being applied too. An absent field stays nullopt and its setter is not called. The
 * names in a BridgePort are views into the entry's text, which has to outlive it.
 */
#include "lan/bridge_ports.h"

#include <string>

#include "platform/net/net.h"
#include "platform/sys/log.h"
#include "store/nvram.h"
#include "text/lists.h"
#include "text/text.h"
#include "text/validate.h"

namespace nrv::lan {
namespace {

constexpr std::string_view kSeps = ">";

void skipped(std::string_view entry, const char* why) {
  nrv_loginfo("bridge", "bridgesif: skipped \"%.*s\": %s", static_cast<int>(entry.size()), entry.data(), why);
}

// A present field parsed within [lo, hi]: false when present and bad.
bool field(std::string_view entry, int index, long long lo, long long hi, std::optional<int>& out) {
  std::string_view v = entry_field(entry, index, kSeps);
  if (v.empty()) return true;
  auto n = parse_number(v, lo, hi);
  if (!n) return false;
  out = static_cast<int>(*n);
  return true;
}

}  // namespace

std::optional<BridgePort> parse_bridge_port(std::string_view entry) {
  BridgePort p;
  p.bridge = entry_field(entry, 0, kSeps);
  p.ifname = entry_field(entry, 1, kSeps);
  if (!valid_ifname(p.bridge) || !valid_ifname(p.ifname)) {
    skipped(entry, "bad name");
    return std::nullopt;
  }
  // For "br0>eth1>32>>1" this gives prio 32 and stp 1, while hairpin and cost stay unset.
  if (!field(entry, 2, 0, 0xffff, p.prio) || !field(entry, 3, 0, 1, p.hairpin) || !field(entry, 4, 0, 1, p.stp) ||
      !field(entry, 5, 1, 200000000, p.cost)) {
    skipped(entry, "bad field");
    return std::nullopt;
  }
  return p;
}

void set_port_fields(const BridgePort& p, std::string_view bridge, std::string_view port) {
  if (p.prio) br_set_port_prio(bridge, port, *p.prio);
  if (p.hairpin) br_set_port_hairpin(bridge, port, *p.hairpin);
  if (p.stp) br_set_port_stp(bridge, port, *p.stp);
  if (p.cost) br_set_path_cost(bridge, port, *p.cost);
}

void apply_port_settings(std::string_view match, std::string_view port, std::optional<std::string_view> bridge) {
  for (auto entry : words(nvram_safe_get("bridgesif"))) {
    // The "EOP" test comes before the parse, so such entries leave no log line here.
    if (entry_field(entry, 1, kSeps) != match || starts_with(entry_field(entry, 0, kSeps), "EOP")) continue;
    if (auto p = parse_bridge_port(entry)) set_port_fields(*p, bridge.value_or(p->bridge), port);
  }
}

}  // namespace nrv::lan
