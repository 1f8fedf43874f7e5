// Tagged VLAN interfaces from "vlan_tags" (parent>id>priority>type): 802.1Q
// through vconfig, 802.1ad through ip. The interface is "<parent>.<id>" with
// the id as a plain number ("010" is VLAN 10).
#include <optional>
#include <string>

#include "lan/lan.h"
#include "lan/lan_util.h"
#include "lan/wireless_seam.h"
#include "platform/net/link_ops.h"
#include "platform/net/net.h"
#include "platform/sys/exec.h"
#include "store/nvram.h"
#include "text/lists.h"
#include "text/validate.h"

using nrv::lan::log;

namespace {

// `id` and `prio` are printed back from parsed numbers. They may be empty when `known` is false,
// so `name` is usable only when `known` is true.
struct Tag {
  std::string parent, id, name, prio;
  bool ad = false;     // 802.1ad
  bool known = false;  // type absent, "0" or "1"
};

// nullopt ends the walk (parent or id missing); a bad entry is logged and
// comes back unknown so that both walks skip it.
std::optional<Tag> parse_tag(std::string_view entry) {
  Tag t;
  std::string parent(nrv::entry_field(entry, 0, ">")), id(nrv::entry_field(entry, 1, ">"));
  if (parent.empty() || id.empty()) return std::nullopt;
  std::string_view prio = nrv::entry_field(entry, 2, ">"), type = nrv::entry_field(entry, 3, ">");
  auto vid = nrv::parse_number(id, 0, 4095);
  // An absent priority means 0. The entry "eth1>010" gives id "10", priority "0" and the name
  // "eth1.10".
  auto p = nrv::parse_number(prio.empty() ? "0" : prio, 0, 7);
  t.parent = parent;
  t.id = vid ? std::to_string(*vid) : "";
  t.name = t.parent + "." + t.id;
  t.prio = p ? std::to_string(*p) : "";
  t.ad = type == "1";
  t.known = type.empty() || type == "0" || type == "1";
  // An unknown type skips this check, so such an entry is passed over without a log line.
  if (t.known && (!nrv::valid_ifname(parent) || !vid || !p || !nrv::valid_ifname(t.name))) {
    log("vlan_tags: skipping a bad entry");
    t.known = false;
  }
  return t;
}

// The walk stops at the first entry without a parent or id, while a bad entry is skipped and the
// walk goes on.
template <class F>
void each_tag(F&& f) {
  nrv::lan::for_each_entry("vlan_tags", [&f](std::string_view entry) {
    auto t = parse_tag(entry);
    if (t && t->known) f(*t);
    return t.has_value();
  });
}

}  // namespace

int configure_vlan_address(std::string_view name) {
  if (nrv::lan::is_bridged(name)) return ifconfig(std::string(name).c_str(), IFUP, "0.0.0.0", nullptr);
  return nrv::lan::up_with_own_address(name);
}

int start_vlantagging() {
  each_tag([](const Tag& t) {
    if (!t.ad) return;
    nrv::Argv ip{"ip", "link", "add", "link", t.parent, "name", t.name, "type", "vlan", "proto", "802.1ad",
                 "id", t.id, "egress-qos-map"};
    // All eight internal priorities map to the one configured value: with priority 3 the arguments
    // run from "0:3" to "7:3".
    for (int k = 0; k < 8; ++k) ip.add(std::to_string(k) + ":" + t.prio);
    ip.run();
    configure_vlan_address(t.name);
  });
  each_tag([](const Tag& t) {
    if (t.ad) return;
    // The naming mode must be set before the add: it makes vconfig create "eth1.10", the name that
    // the egress map and address calls below rely on.
    eval_va("vconfig", "set_name_type", "DEV_PLUS_VID_NO_PAD");
    eval_va("vconfig", "add", t.parent, t.id);
    for (int k = 0; k < 8; ++k) eval_va("vconfig", "set_egress_map", t.name, std::to_string(k), t.prio);
    configure_vlan_address(t.name);
  });
  // Routes come last because a route can name one of these interfaces as its device.
  nrv::lan::set_routes();
  return 0;
}

int stop_vlantagging() {
  eval_va("vconfig", "set_name_type", "DEV_PLUS_VID_NO_PAD");
  each_tag([](const Tag& t) {
    // Names come from the current setting, so an interface whose entry is gone from the list is
    // not removed here.
    if (!t.ad && ifexists(t.name)) eval_va("vconfig", "rem", t.name);
  });
  each_tag([](const Tag& t) {
    if (t.ad && ifexists(t.name)) link_delete(t.name);
  });
  return 0;
}
