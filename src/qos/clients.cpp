// The per-client part of the classification: MAC and address clients and
// devices each get a class of their own (210, 220, ... in that order), rules
// that give their traffic its marks, and the client lists.
#include <algorithm>

#include "platform/sys/log.h"
#include "router/service_catalogue.h"
#include "qos/classify.h"
#include "qos/marks.h"
#include "store/nvram.h"
#include "text/text.h"

namespace nrv::qos {
namespace {

// The next client class, none when the mark has no room left.
bool room(int base, const char* key) {
  if (base + 4 <= kMaxClass) return true;
  nrv_loginfo("qos", "%s: more clients than shaping classes: the rest get none", key);
  return false;
}

void mac_clients(Ctx& c, int& base) {
  for (const auto& cl : parse_macs(nvram_safe_get("svqos_macs"))) {
    if (!room(base, "svqos_macs")) break;
    c.p.macs += cl.addr + "\n";
    add_client_classes(c.p.tc, c.p.tree, base, cl.rates);
    std::string match = "-m mac --mac-source " + cl.addr;
    for (const auto& s : c.services) c.service_rules(s, "FILTER_IN", match, base + client_offset(s.level), true);
    c.both("FILTER_IN %s -m mark --mark %s -j MARK --set-mark %s", match.c_str(), c.mark0.c_str(),
           qos_nfmark(base + kClientDefault).c_str());
    base += kClientStep;
  }
}

void ip_clients(Ctx& c, int& base) {
  for (const auto& cl : parse_ips(nvram_safe_get("svqos_ips"))) {
    if (!room(base, "svqos_ips")) break;
    c.p.ips += cl.addr + "\n";
    add_client_classes(c.p.tc, c.p.tree, base, cl.rates);
    for (const auto& s : c.services)
      for (const char* chain : {"FILTER_OUT", "FILTER_IN"})
        for (const char* dir : {"-s", "-d"})
          c.service_rules(s, chain, std::string(dir) + " " + cl.addr, base + client_offset(s.level), false);
    std::string m = qos_nfmark(base + kClientDefault);
    for (const char* chain : {"FILTER_OUT", "FILTER_IN"})
      for (const char* dir : {"-s", "-d"})
        c.p.v4.add("%s %s %s -m mark --mark %s -j MARK --set-mark %s", chain, dir, cl.addr.c_str(), c.mark0.c_str(),
                   m.c_str());
    base += kClientStep;
  }
}

struct DevChains {
  std::string in, out;
};

// The catalogue entry a device names, as a service of the device's level.
std::optional<Service> catalogue_service(const Device& d) {
  const Filter* f = find_filter(d.service);
  if (!f) {
    nrv_loginfo("qos", "svqos_devs: %s names the unknown service %s: no rules for it", d.ifname.c_str(),
                d.service.c_str());
    return std::nullopt;
  }
  std::string_view word = kProtocolWords[f->proto];
  Service s;
  s.name = f->name;
  s.udp = word == "udp" || word == "both";
  s.tcp = word == "tcp" || word == "both";
  s.dpi = word == "dpi";
  s.risk = word == "risk";
  s.p2p = word == "p2p";
  if (f->first > 0) s.ports = PortRange{f->first, f->last};
  s.level = d.rates.level;
  return s;
}

void devices(Ctx& c, int base) {
  std::vector<Device> devs = parse_devs(nvram_safe_get("svqos_devs"));
  std::vector<DevChains> chains;
  auto exists = [&](const std::string& i) {
    return std::find(c.env.ifaces.begin(), c.env.ifaces.end(), i) != c.env.ifaces.end();
  };
  // First pass: the device's chains and the jumps into them.
  for (const auto& d : devs) {
    DevChains ch{"FILTER_" + d.ifname + "_IN", "FILTER_" + d.ifname + "_OUT"};
    for (Mangle* m : {&c.p.v4, &c.p.v6}) {
      m->chain(ch.in);
      m->chain(ch.out);
    }
    if (c.lan && exists(d.ifname)) c.redirect(d.ifname, "imq0");
    const char* i = d.ifname.c_str();
    if (nvram_nmatch("1", "%s_bridged", i)) {
      c.both("FILTER_IN -m physdev --physdev-in %s -j %s", i, ch.in.c_str());
      c.both("FILTER_OUT -m physdev --physdev-is-bridged --physdev-out %s -j %s", i, ch.out.c_str());
    } else {
      c.both("FILTER_IN -i %s -j %s", i, ch.in.c_str());
      c.both("FILTER_OUT -o %s -j %s", i, ch.out.c_str());
    }
    chains.push_back(std::move(ch));
  }
  // Second pass: the classes and the rules of the device's services.
  int b = base;
  for (size_t k = 0; k < devs.size(); ++k, b += kClientStep) {
    const Device& d = devs[k];
    if (!room(b, "svqos_devs")) {
      devs.resize(k);
      break;
    }
    add_client_classes(c.p.tc, c.p.tree, b, d.rates);
    std::vector<Service> named;
    if (!d.service.empty()) {
      if (auto s = catalogue_service(d)) named.push_back(*s);
    }
    const std::vector<Service>& svcs = d.service.empty() ? c.services : named;
    for (const auto& s : svcs)
      for (const auto* chain : {&chains[k].in, &chains[k].out})
        c.service_rules(s, *chain, "", b + client_offset(s.level), true);
  }
  // Third pass: a device for all services marks the rest of its traffic
  // with its own default class.
  b = base;
  for (size_t k = 0; k < devs.size(); ++k, b += kClientStep) {
    std::string m = qos_nfmark(b + kClientDefault);
    for (const auto* chain : {&chains[k].in, &chains[k].out})
      if (devs[k].service.empty())
        c.both("%s -m mark --mark %s -j MARK --set-mark %s", chain->c_str(), c.mark0.c_str(), m.c_str());
    for (const auto* chain : {&chains[k].in, &chains[k].out}) c.both("%s -j RETURN", chain->c_str());
  }
}

}  // namespace

void build_client_classes(Ctx& c) {
  c.module("xt_physdev");
  int base = kFirstClient;
  mac_clients(c, base);
  ip_clients(c, base);
  devices(c, base);
}

}  // namespace nrv::qos
