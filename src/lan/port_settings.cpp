/*
 * Applies the bridge port fields of matching "bridgesif" entries to a given port. Each entry is
 * parsed in full before the first setter runs, so a bad field leaves the port untouched by that
 * entry. Entries are applied in list order, so a later match overrides the fields it shares with
 * an earlier one.
 */
#include "lan/port_settings.h"

#include <climits>
#include <string>

#include "platform/lists.h"
#include "platform/log.h"
#include "platform/net.h"
#include "platform/nvram.h"
#include "platform/text.h"
#include "platform/validate.h"

namespace nrv::lan {
namespace {

// A present field parsed within [lo, hi]: false when present and bad.
bool field(std::string_view entry, int index, long long lo, long long hi, std::optional<int>& out) {
  std::string_view v = entry_field(entry, index, "><:");
  // Empty is success with `out` left unset, which makes the caller skip that setter.
  if (v.empty()) return true;
  auto n = parse_number(v, lo, hi);
  if (!n) return false;
  out = static_cast<int>(*n);
  return true;
}

}  // namespace

void apply_port_settings(std::string_view match, std::string_view port, std::optional<std::string_view> bridge) {
  for (auto entry : words(nvram_safe_get("bridgesif"))) {
    std::string_view br = entry_field(entry, 0, "><:");
    // The "EOP" test looks at the entry's own bridge, so it must precede the override below.
    if (entry_field(entry, 1, "><:") != match || starts_with(br, "EOP")) continue;
    if (bridge) br = *bridge;
    std::optional<int> prio, hairpin, stp, cost;
    if (!valid_ifname(br) || !field(entry, 2, 0, 0xffff, prio) || !field(entry, 3, 0, 1, hairpin) ||
        !field(entry, 4, 0, 1, stp) || !field(entry, 5, 0, INT_MAX, cost)) {
      nrv_loginfo("bridge", "bridgesif: skipped \"%.*s\": bad field", static_cast<int>(entry.size()), entry.data());
      continue;
    }
    if (prio) br_set_port_prio(br, port, *prio);
    if (hairpin) br_set_port_hairpin(br, port, *hairpin);
    if (stp) br_set_port_stp(br, port, *stp);
    if (cost) br_set_path_cost(br, port, *cost);
  }
}

}  // namespace nrv::lan
