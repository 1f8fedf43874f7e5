// Bonds from "bondings" (bond>member): the bonding driver is loaded once with
// "bonding_type", "bonding_number" and "bonding_policy", the members are
// enslaved, and each bond joins the bridge "bridgesif" gives it.
#include <optional>
#include <string>

#include "lan/lan.h"
#include "lan/lan_util.h"
#include "platform/net/net.h"
#include "platform/sys/exec.h"
#include "platform/sys/modules.h"
#include "router/bridge_config.h"
#include "store/nvram.h"
#include "text/lists.h"
#include "text/text.h"
#include "text/validate.h"

using nrv::lan::log;

namespace {

constexpr int kMaxBonds = 64;

// A driver option word: letters, digits and "+-.", as the mode and hash
// policy names are ("802.3ad", "layer2+3").
std::optional<std::string> option_word(const char* key, const char* def) {
  const char* v = nvram_safe_get(key);
  if (!*v) v = def;
  if (std::string_view(v).size() > 32 || !nrv::valid_word(v, "+-.")) {
    log("bad %s, bonds not started", key);
    return std::nullopt;
  }
  return std::string(v);
}

bool is_bond_name(std::string_view name) {
  return nrv::starts_with(name, "bond") && nrv::parse_number(name.substr(4), 0, kMaxBonds).has_value() &&
         nrv::valid_ifname(name);
}

}  // namespace

int start_bonding() {
  // The old bonds go first, also when the new settings are refused.
  stop_bonding();
  auto mode = option_word("bonding_type", "balance-rr");
  auto policy = option_word("bonding_policy", "layer2+3");
  auto count = nrv::lan::number_setting("bonding_number", 0, kMaxBonds, "1");
  if (!count) log("bad bonding_number, bonds not started");
  if (!mode || !policy || !count) return -1;

  bool first = true;
  nrv::lan::for_each_entry("bondings", [&](std::string_view entry) {
    std::string bond(nrv::entry_field(entry, 0, ">")), member(nrv::entry_field(entry, 1, ">"));
    if (bond.empty() || member.empty()) return false;
    if (!is_bond_name(bond) || !nrv::valid_ifname(member)) {
      log("bondings: skipping an entry with a bad name");
      return true;
    }
    if (nrv::starts_with(member, "wlan") && nvram_match(member + "_mode", "wdsap")) {
      ifconfig(member.c_str(), 0, nullptr, nullptr);
      eval_va("iwpriv", member, "wdssep", "0");
      ifconfig(member.c_str(), IFUP, nullptr, nullptr);
    }
    if (first) {
      first = false;
      rmmod("qca-nss-vlan bonding");
      eval_va("insmod", "bonding", "miimon=1000", "downdelay=200", "updelay=200", "mode=" + *mode,
              "max_bonds=" + std::to_string(*count), "xmit_hash_policy=" + *policy);
      insmod("qca-nss-vlan");
    }
    ifconfig(bond.c_str(), IFUP, "0.0.0.0", nullptr);
    eval_va("ifenslave", bond, member);
    return true;
  });
  for (long long i = 0; i < *count; ++i) {
    std::string bond = "bond" + std::to_string(i);
    if (auto br = find_bridge_of(bond)) br_add_interface(*br, bond);
  }
  return 0;
}

int stop_bonding() {
  for (int i = 0; i < 10; ++i) {
    std::string bond = "bond" + std::to_string(i);
    if (!ifexists(bond)) continue;
    if (auto br = find_bridge_of(bond); br && getBridge(bond) == *br) br_del_interface(*br, bond);
    ifconfig(bond.c_str(), 0, nullptr, nullptr);
  }
  rmmod("bonding");
  return 0;
}
