// The managed switch under "/proc/switch/<device>/": VLAN port lists, port
// enables and link media from the per-port settings "port%dvlans", the
// router's own VLAN interfaces, and the ready-made lists "vlan%dports".
#include <net/if.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "lan/lan.h"
#include "lan/lan_util.h"
#include "platform/net/link_ops.h"
#include "platform/net/net.h"
#include "platform/sys/exec.h"
#include "platform/sys/files.h"
#include "router/bridge_config.h"
#include "router/switch_ports.h"
#include "store/nvram.h"
#include "text/lists.h"
#include "text/text.h"
#include "text/validate.h"

using nrv::lan::log;

namespace {

// In a port's list, numbers below kTagged are VLAN positions; these values are flags for the port
// as a whole.
constexpr int kTagged = 16000, kFixed = 17000, kSlow = 18000, kTen = 19000, kHalf = 20000, kDisabled = 21000;
constexpr int kVlanMax = 4095;

std::string sw_path(const char* rest) { return nrv::format("/proc/switch/%s/%s", switch_device(), rest); }

// Numbers of a port's list, each once; words that are not numbers are
// logged and left out.
std::vector<int> port_words(int logical) {
  std::vector<int> out;
  std::string key = "port" + std::to_string(logical) + "vlans";
  for (auto w : nrv::words(nvram_safe_get(key))) {
    // Overlong words are dropped without a log line, unlike words that fail to parse.
    if (w.size() > 31) continue;
    auto n = nrv::parse_number(w, 0, kDisabled);
    if (!n) log("%s: ignoring a bad word", key.c_str());
    else if (std::find(out.begin(), out.end(), *n) == out.end()) out.push_back(static_cast<int>(*n));
  }
  return out;
}

// The key holding the CPU port's marking, by the VLANs the LAN uses.
const char* cpu_key() {
  // The lowest of the three VLANs found in "lan_ifnames" decides: vlan0 wins over vlan1, and vlan1
  // over vlan2. With none of them the answer is also "vlan0ports".
  bool v0 = nvhas("lan_ifnames", "vlan0"), v1 = nvhas("lan_ifnames", "vlan1"), v2 = nvhas("lan_ifnames", "vlan2");
  if (v1 && !v0) return "vlan1ports";
  if (v2 && !v1 && !v0) return "vlan2ports";
  return "vlan0ports";
}

// The tests run in order and a later match overwrites an earlier one, so "7u" beats "8*", which
// beats "5*". The result is -1 when no marking is found.
int cpu_port() {
  int cpu = -1;
  if (nvhas(cpu_key(), "5*")) cpu = 5;
  if (nvhas(cpu_key(), "8*")) cpu = 8;
  if (nvhas(cpu_key(), "7u")) cpu = 7;
  return cpu;
}

// The router's own interface in a VLAN, on the switch's CPU side.
void router_vlan(const std::string& id) {
  eval_va("vconfig", "set_name_type", "VLAN_PLUS_VID_NO_PAD");
  eval_va("vconfig", "add", switch_device(), id);
  std::string name = "vlan" + id;
  // The WAN's VLAN is created above but gets no MAC, bridge or address here.
  if (nvram_match("wan_ifname", name)) return;
  // The MAC is set before either branch below brings the interface up.
  if (auto mac = nrv::lan::mac_setting(name + "_hwaddr")) set_hwaddr(name, *mac);
  if (nvram_invmatch(name + "_bridged", "0")) {
    ifconfig(name.c_str(), IFUP, "0.0.0.0", nullptr);
    br_add_interface(assigned_bridge(name), name);
  } else {
    nrv::lan::up_with_own_address(name);
  }
}

// Without `fixed` the other flags have no effect, and `ten` counts only together with `slow`.
// Fixed, slow and half give "100HD"; fixed and ten without slow give "1000FD".
const char* media_of(bool fixed, bool slow, bool ten, bool half) {
  if (!fixed) return "AUTO";
  if (slow) return ten ? (half ? "10HD" : "10FD") : (half ? "100HD" : "100FD");
  return half ? "1000HD" : "1000FD";
}

}  // namespace

// The first device with an "enable" file wins; eth0 is also the answer when none has one.
const char* switch_device() {
  if (f_exists("/proc/switch/eth0/enable")) return "eth0";
  if (f_exists("/proc/switch/eth1/enable")) return "eth1";
  if (f_exists("/proc/switch/eth2/enable")) return "eth2";
  return "eth0";
}

int start_setup_vlans() {
  if (!nvram_exists("port5vlans") || nvram_match("vlans", "0")) return 0;
  if (nvram_match("wan_vdsl", "1") && nvram_invmatch("fromvdsl", "1")) {
    nvram_set("vdsl_state", "0");
    return 0;
  }
  // VLAN position j has the id at position j of "portvlanlist".
  std::vector<std::string> ids;
  for (auto w : nrv::words(nvram_safe_get("portvlanlist"))) {
    auto n = w.size() <= 127 ? nrv::parse_number(w, 0, kVlanMax) : std::nullopt;
    if (!n) log("portvlanlist: ignoring a bad id");
    // A bad id keeps its place as an empty string, because ports refer to VLANs by position. With
    // "1 x 3", position 2 still means VLAN 3.
    ids.push_back(n ? std::to_string(*n) : "");
  }
  std::vector<std::string> lists(ids.size());
  // Settings are numbered by logical port, the switch by physical port: `i` selects the setting
  // below and `p` the port written to the switch.
  const std::array<int, 6> map = getPortMapping();
  const int cpu = cpu_port();

  for (int i = 0; i < 6; ++i) {
    const int p = map[static_cast<size_t>(i)];
    const std::vector<int> words = port_words(i);
    auto has = [&words](int n) { return std::find(words.begin(), words.end(), n) != words.end(); };
    const bool tagged = has(kTagged);
    for (int v : words) {
      if (v >= kTagged) continue;
      if (static_cast<size_t>(v) >= ids.size() || ids[static_cast<size_t>(v)].empty()) {
        log("port%dvlans: no id for VLAN position %d", i, v);
        continue;
      }
      // The test is on the logical number: the VLANs of "port5vlans" are the ones in which the
      // router gets its own interface.
      if (i == 5) router_vlan(ids[static_cast<size_t>(v)]);
      // A tagged port mapped to 2 adds " 2t" to each of its VLANs, an untagged one " 2".
      lists[static_cast<size_t>(v)] += nrv::format(" %d%s", p, tagged ? "t" : "");
    }
    std::string port = nrv::format("port/%d/", p);
    // Only ports 0 to 4 can be switched off. The port was already added to its VLAN lists above,
    // and the `continue` skips just the enable and media writes.
    if (p < 5 && has(kDisabled)) {
      writeproc(sw_path((port + "enable").c_str()).c_str(), "0");
      continue;
    }
    writeproc(sw_path((port + "enable").c_str()).c_str(), "1");
    if (p > 4) continue;
    std::string media = sw_path((port + "media").c_str());
    if (!f_exists(media.c_str())) continue;
    const char* m = media_of(has(kFixed), has(kSlow), has(kTen), has(kHalf));
    if (!has(kFixed)) std::fprintf(stderr, "set port %d to AUTO\n", p);
    writeproc(media.c_str(), m);
  }

  // `cpu` only decides whether this pass runs; which entries are marked depends on their first
  // digit. A "t" suffix is replaced too, so " 1 2 5t" becomes " 1 2 5*".
  if (cpu >= 0) {
    for (auto& list : lists) {
      std::string marked;
      for (auto w : nrv::words(list)) {
        marked += ' ';
        if (w[0] == '5' || w[0] == '7' || w[0] == '8')
          marked += std::string(1, w[0]) + "*";
        else
          marked += w;
      }
      list = marked;
    }
  }
  // All the VLANs are emptied before the first is filled, so no new list is written while another
  // VLAN in the setting still holds its old ports.
  for (size_t j = 0; j < ids.size(); ++j)
    if (!ids[j].empty()) writeproc(sw_path(("vlan/" + ids[j] + "/ports").c_str()).c_str(), " ");
  for (size_t j = 0; j < ids.size(); ++j) {
    if (ids[j].empty()) continue;
    std::fprintf(stderr, "configure vlan ports to %s\n", lists[j].c_str());
    writeproc(sw_path(("vlan/" + ids[j] + "/ports").c_str()).c_str(), lists[j].c_str());
  }
  return 0;
}

int start_config_vlan() {
  // Reset and enable precede the port lists, which are written for VLANs 0 to 15 where a list is
  // set.
  writeproc(sw_path("reset").c_str(), "1");
  writeproc(sw_path("enable_vlan").c_str(), "1");
  for (int i = 0; i < 16; ++i) {
    std::string key = nrv::format("vlan%dports", i);
    const char* ports = nvram_safe_get(key);
    if (!*ports) continue;
    if (!nrv::safe_text(ports)) {
      log("ignoring bad %s", key.c_str());
      continue;
    }
    writeproc(sw_path(nrv::format("vlan/%d/ports", i).c_str()).c_str(), ports);
  }
  eval_va("vconfig", "set_name_type", "VLAN_PLUS_VID_NO_PAD");
  // By this point the port lists are already written; -1 means only that the interface part was
  // not attempted.
  if (!nrv::net_control_available()) return -1;
  for (int i = 0; i < 16; ++i) {
    // The hardware name leads to the device in two steps: with "et0", the key "et0macaddr" gives a
    // MAC, and the Ethernet device with that MAC becomes the VLAN's parent. A gap at any step
    // passes on to the next VLAN.
    const char* hwname = nvram_nget("vlan%dhwname", i);
    if (!*hwname || !nrv::valid_word(hwname)) continue;
    const char* mac = nvram_nget("%smacaddr", hwname);
    if (!*mac) continue;
    auto dev = find_ether_by_mac(mac);
    if (!dev) continue;
    int flags = get_ifflags(*dev);
    if (flags < 0) continue;
    // The parent is brought up without an address before the VLAN is added on it; one that is
    // already up is left as it is.
    if (!(flags & IFF_UP)) ifconfig(dev->c_str(), IFUP, "0.0.0.0", nullptr);
    eval_va("vconfig", "add", *dev, std::to_string(i));
  }
  return 0;
}
