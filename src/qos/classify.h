// The whole shaping setup as a pure function of what the system reports
// (Env) and the settings: the tc batch (disciplines, classes, filters,
// ingress redirects), the mangle chains for IPv4 and IPv6, the client lists
// and the side work. start_qos applies it.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "qos/kernel.h"
#include "qos/mangle.h"
#include "qos/settings.h"
#include "qos/shaping.h"

namespace nrv::qos {

struct Env {
  std::string wan;       // W: "" when there is none (or it is the LAN bridge)
  std::string wan_addr;  // the WAN address while the uplink is active, else ""
  std::vector<std::string> ifaces;  // every interface, in order
  std::set<std::string> bridges;
  std::string wan_phys;  // the device under a PPP uplink, "" when none
  Caps caps;
};
// `qdiscs`: the disciplines the settings ask for, to be probed.
Env env_from_system(const std::string& qdiscs);

// The link as start_qos read it.
struct Link {
  int up = 0, down = 0, mtu = 1500;
  std::string kind = "htb";  // "htb" or "hfsc"
  std::string aqd = "sfq";   // the leaf discipline asked for
};

// The link from the settings ("wshaper_uplink", "wshaper_downlink",
// "qos_type", "svqos_aqd", the MTU); none when a rate is missing or bad.
std::optional<Link> read_link(const std::string& wan);

struct Plan {
  std::vector<std::string> modules;                          // loaded one by one, in order
  std::vector<std::pair<std::string, std::string>> sysnet;   // writes under /proc/sys/net/
  Tree tree;
  bool ipv6 = false;  // "ipv6_enable" 1: the IPv6 chains too
  Tc tc;
  Mangle v4, v6;
  std::string macs, ips;             // "/tmp/aqos_macs", "/tmp/aqos_ips"
  std::vector<std::string> ingress;  // devices given an ingress redirect
};

Plan build_qos(const Env& env, const Link& link);

// True when an interface of `ifaces` is in client-bridge mode.
bool has_client_bridge(const std::vector<std::string>& ifaces);

// Shared by the two halves of the classification (classify.cpp, clients.cpp).
struct Ctx {
  Ctx(Plan& plan, const Env& e) : p(plan), env(e) {}
  Plan& p;
  const Env& env;
  bool lan = false;  // "wshaper_dev" "LAN"
  std::string mark0;
  std::vector<Service> services;
  std::vector<std::pair<std::string, std::string>> redirects;  // device, ifb

  // A rule for both families (IPv6 when "ipv6_enable" is 1).
  [[gnu::format(printf, 2, 3)]] void both(const char* fmt, ...);
  void module(const std::string& name);
  void redirect(const std::string& dev, const std::string& ifb);
  // The rules of service `s` in `chain`, each after `match` ("" or
  // "-m mac --mac-source ..."), setting class `mark`; `v6` for the IPv6
  // twins too.
  void service_rules(const Service& s, const std::string& chain, const std::string& match, int mark, bool v6);
};
void build_client_classes(Ctx& c);

}  // namespace nrv::qos
