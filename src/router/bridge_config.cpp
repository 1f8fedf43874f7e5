/*
 * Looks up bridge settings in two nvram lists of words split into fields. Every call walks the
 * list afresh and nothing is cached, so a changed setting shows at the next call. Missing or
 * unusable values fall back to defaults.
 */
#include "router/bridge_config.h"

#include "store/nvram.h"
#include "text/lists.h"
#include "text/validate.h"

namespace {

constexpr size_t kEntryMax = 255;

// The "bridges" entry of `bridge`, empty when there is none.
std::string_view bridges_entry(std::string_view bridge) {
  for (auto word : nrv::words(nvram_safe_get("bridges"))) {
    // An oversized entry is skipped here, while an incomplete one ends the walk; find_bridge_of
    // stops at either.
    if (word.size() > kEntryMax) continue;
    auto name = nrv::entry_field(word, 0);
    if (name.empty() || nrv::entry_field(word, 1).empty()) break;
    if (name == bridge) return word;
  }
  return {};
}

int timer_field(std::string_view bridge, int index, int def) {
  auto v = nrv::entry_field(bridges_entry(bridge), index);
  // A missing field or one outside 0 to 1000 yields def: a max age of 1001 gives 20.
  auto n = nrv::parse_number(v, 0, 1000);
  return n ? static_cast<int>(*n) : def;
}

}  // namespace

std::optional<std::string> find_bridge_of(std::string_view ifname) {
  for (auto word : nrv::words(nvram_safe_get("bridgesif"))) {
    auto br = nrv::entry_field(word, 0);
    auto dev = nrv::entry_field(word, 1);
    if (word.size() > kEntryMax || br.empty() || dev.empty()) break;
    if (dev == ifname) {
      // An invalid bridge name ends the search without trying later entries, so assigned_bridge
      // answers "br0".
      if (!nrv::valid_ifname(br)) return std::nullopt;
      return std::string(br);
    }
  }
  return std::nullopt;
}

std::string assigned_bridge(std::string_view ifname) { return find_bridge_of(ifname).value_or("br0"); }

std::string getBridgeSTPType(std::string_view bridge) {
  auto mode = nrv::entry_field(bridges_entry(bridge), 1);
  if (mode == "STP" || mode == "RSTP" || mode == "MSTP") return std::string(mode);
  return "Off";
}

int getBridgeSTP(std::string_view bridge) { return getBridgeSTPType(bridge) == "Off" ? 0 : 1; }

int getBridgeMaxAge(std::string_view bridge) { return timer_field(bridge, 5, 20); }
int getBridgeForwardDelay(std::string_view bridge) { return timer_field(bridge, 4, 15); }
