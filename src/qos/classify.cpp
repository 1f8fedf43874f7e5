// The classification: tc filters from marks to classes, the chains that
// set the marks by service and packet kind, and the redirects into imq0 and
// imq1. The clients' part is in clients.cpp.
#include "qos/classify.h"

#include <algorithm>
#include <cstdarg>

#include "platform/net/net.h"
#include "platform/sys/log.h"
#include "router/service_catalogue.h"
#include "qos/marks.h"
#include "router/nfmark.h"
#include "router/wan.h"
#include "store/nvram.h"
#include "text/text.h"

namespace nrv::qos {
namespace {

// These services get port rules only: service_rules stops before its ndpi and ipp2p matches for
// them.
bool telemetry(const std::string& name) {
  return name == "windows-telemetry" || name == "ubnt-telemetry" || name == "ad-telemetry";
}

// Interfaces whose arriving traffic is LAN-side: not the WAN or the device
// under it, not a bridge (its ports are taken instead), not an ifb device.
std::vector<std::string> lan_side(const Ctx& c) {
  std::vector<std::string> out;
  for (const auto& i : c.env.ifaces) {
    if (i == "lo" || i == c.env.wan || i == c.env.wan_phys || c.env.bridges.count(i) || nrv::starts_with(i, "imq") ||
        nrv::starts_with(i, "ifb"))
      continue;
    out.push_back(i);
  }
  return out;
}

// Where traffic arriving from the WAN and from the LAN side is queued.
void wan_and_lan_redirects(Ctx& c) {
  const std::string& w = c.env.wan;
  if (!c.lan) {
    if (!w.empty()) c.redirect(w, "imq0");
    return;
  }
  // In client-bridge mode or without a WAN protocol nothing goes to imq0. Otherwise, with eth1 as
  // WAN and eth0 as a LAN port, eth1 goes to imq0 and eth0 to imq1.
  if (has_client_bridge(c.env.ifaces) || nvram_match("wan_proto", "disabled")) {
    for (const auto& i : lan_side(c)) c.redirect(i, "imq1");
  } else if (!w.empty()) {
    c.redirect(w, "imq0");
    for (const auto& i : lan_side(c)) c.redirect(i, "imq1");
  }
}

void chains_and_jumps(Ctx& c) {
  for (Mangle* m : {&c.p.v4, &c.p.v6}) {
    for (const char* ch : {"SVQOS_SVCS", "FILTER_OUT", "FILTER_IN"}) m->chain(ch);
    // Restoring comes first in both chains, so that later rules testing the mark see what the
    // connection was given earlier.
    m->add("FILTER_OUT -j CONNMARK --restore-mark");
    m->add("FILTER_IN -j CONNMARK --restore-mark");
    m->hook("PREROUTING", "-j FILTER_IN");
    m->hook("POSTROUTING", "-j FILTER_OUT");
  }
}

// From the LAN side to the router's own WAN address: the NAT loopback mark,
// saved with the connection at the end of FILTER_IN.
void loopback_mark(Ctx& c) {
  const std::string& w = c.env.wan;
  if (w.empty() || w == "wwan0" || c.env.wan_addr.empty()) return;
  // Goes on when either setting holds; it returns only when both comparisons fail.
  if (!nvram_match("block_loopback", "0") && !nvram_match("filter", "off")) return;
  c.p.v4.add("FILTER_IN ! -i %s -d %s -j MARK --set-mark %s", w.c_str(), c.env.wan_addr.c_str(),
             get_NFServiceMark("FORWARD", 1).c_str());
}

void packet_kinds(Ctx& c) {
  std::string cls = class_id(100);
  for (const auto& k : parse_pkts(nvram_safe_get("svqos_pkts"))) {
    // ICMP is a different protocol in each family, so it cannot go through c.both like the TCP
    // flags.
    if (k == "ICMP") {
      c.p.v4.add("FILTER_OUT -p icmp -j CLASSIFY --set-class %s", cls.c_str());
      if (c.p.ipv6) c.p.v6.add("FILTER_OUT -p icmpv6 -j CLASSIFY --set-class %s", cls.c_str());
      continue;
    }
    // Mask and expected value are the same flag, so other flags do not matter. The length limit
    // keeps out large data segments, which usually carry ACK as well.
    c.both("FILTER_OUT -p tcp -m tcp --tcp-flags %s %s -m length --length 0:64 -j CLASSIFY --set-class %s", k.c_str(),
           k.c_str(), cls.c_str());
  }
}

Tree tree_of(const Env& env, const Link& link, bool lan) {
  Tree t;
  t.up = link.up;
  t.down = link.down;
  t.mtu = link.mtu;
  t.wan = env.wan;
  t.imq1 = lan ? "imq1" : "";
  t.kind = link.kind;
  if (t.kind == "hfsc" && !env.caps.qdiscs.count("hfsc")) {
    nrv_loginfo("qos", "hfsc is not in this kernel: htb is used");
    t.kind = "htb";
  }
  // When the discipline is missing, t.leaf keeps the default of Tree.
  if (env.caps.qdiscs.count(link.aqd))
    t.leaf = link.aqd;
  else
    nrv_loginfo("qos", "%s is not in this kernel: the leaf queues are pfifo", link.aqd.c_str());
  return t;
}

}  // namespace

bool has_client_bridge(const std::vector<std::string>& ifaces) {
  return std::any_of(ifaces.begin(), ifaces.end(),
                     [](const std::string& i) { return nvram_nmatch("wet", "%s_mode", i.c_str()); });
}

void Ctx::both(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string rule = nrv::vformat(fmt, ap);
  va_end(ap);
  // The finished text is passed through "%s", so a percent sign in it is not read as a format
  // again.
  p.v4.add("%s", rule.c_str());
  if (p.ipv6) p.v6.add("%s", rule.c_str());
}

void Ctx::module(const std::string& name) {
  // A name keeps its first position, which matters because modules are loaded in list order.
  if (std::find(p.modules.begin(), p.modules.end(), name) == p.modules.end()) p.modules.push_back(name);
}

// Holds one target per device: a later call replaces the target but keeps the device's place in
// the list.
void Ctx::redirect(const std::string& dev, const std::string& ifb) {
  for (auto& [d, to] : redirects)
    if (d == dev) {
      to = ifb;
      return;
    }
  redirects.emplace_back(dev, ifb);
}

// Builds the match texts and lets `rule` add the chain, the extra match and the mark. A service on
// both UDP and TCP gets four port rules per family, as either end may hold the port.
void Ctx::service_rules(const Service& s, const std::string& chain, const std::string& match, int mark, bool v6) {
  std::string head = chain + (match.empty() ? "" : " " + match), m = qos_nfmark(mark);
  auto rule = [&](bool optional, const std::string& text) {
    std::string line = head + " " + text + " -j MARK --set-mark " + m;
    for (Mangle* out : {&p.v4, &p.v6}) {
      // IPv6 needs both the caller's `v6` and the plan's setting.
      if (out == &p.v6 && !(v6 && p.ipv6)) continue;
      if (optional)
        out->add_optional("%s", line.c_str());
      else
        out->add("%s", line.c_str());
    }
  };
  std::string ports = s.ports ? port_text(*s.ports) : "";
  for (const char* proto : {"udp", "tcp"}) {
    if (proto[0] == 'u' ? !s.udp : !s.tcp) continue;
    rule(false, nrv::format("-p %s -m %s --dport %s", proto, proto, ports.c_str()));
    rule(false, nrv::format("-p %s -m %s --sport %s", proto, proto, ports.c_str()));
  }
  if (telemetry(s.name)) return;
  if (s.dpi) {
    module("xt_ndpi");
    rule(true, "-m ndpi --proto " + s.name);
  }
  if (s.risk) {
    if (const Risk* r = find_risk(s.name)) {
      module("xt_ndpi");
      // The name is printed by its length, since a view need not end in a null character.
      rule(true, nrv::format("-m ndpi --proto %.*s --risk %d", static_cast<int>(r->proto.size()), r->proto.data(),
                             r->number));
    } else {
      nrv_loginfo("qos", "svqos_svcs: %s is not a known risk: no rule", s.name.c_str());
    }
  }
  if (s.p2p) {
    if (auto opt = p2p_option(s.name)) {
      module("ipt_ipp2p");
      module("xt_ipp2p");
      rule(true, nrv::format("-p tcp -m ipp2p --%.*s", static_cast<int>(opt->size()), opt->data()));
    }
  }
}

Env env_from_system(const std::string& qdiscs) {
  Env e;
  std::string w = safe_get_wan_face();
  // The LAN bridge is not accepted as an uplink, and the interface must exist; otherwise e.wan
  // stays empty and the WAN steps of build_qos are skipped.
  if (w != "br0" && !w.empty() && ifexists(w)) e.wan = w;
  std::string addr = get_wan_ipaddr();
  if (auto a = nrv::parse_ipv4(addr); a && wanactive(addr)) e.wan_addr = nrv::ipv4_text(*a);
  std::string all = getIfLists();
  for (auto i : nrv::split_words(all)) {
    e.ifaces.emplace_back(i);
    if (isbridge(i)) e.bridges.emplace(i);
  }
  std::string phys = nvram_safe_get("wan_ifname");
  // Set only for PPP, where the uplink runs over another device; lan_side then leaves that device
  // out too.
  if (wan_is_ppp(nvram_safe_get("wan_proto")) && nrv::valid_ifname(phys) && phys != e.wan) e.wan_phys = phys;
  e.caps = kernel_caps(qdiscs);
  return e;
}

Plan build_qos(const Env& env, const Link& link) {
  Plan p;
  Ctx c(p, env);
  c.lan = nvram_match("wshaper_dev", "LAN");
  p.tree = tree_of(env, link, c.lan);
  // Must be set before the first c.both, which reads it to decide on the IPv6 twin.
  p.ipv6 = nvram_match("ipv6_enable", "1");
  init_qos(p.tc, p.tree);

  c.mark0 = qos_nfmark(0);
  c.services = parse_services(nvram_safe_get("svqos_svcs"));
  for (const char* m : {"ipt_mark", "xt_mark", "ipt_CONNMARK", "xt_CONNMARK", "ipt_mac", "xt_mac"}) c.module(m);
  if (c.lan) {
    // Makes bridged frames pass the iptables hooks, so the mangle chains see traffic between LAN
    // ports.
    for (const char* k : {"bridge/bridge-nf-call-arptables", "bridge/bridge-nf-call-ip6tables",
                          "bridge/bridge-nf-call-iptables"})
      p.sysnet.emplace_back(k, "1");
    c.module("ebtables");
  }
  if (!env.wan.empty()) init_ackprio(p.tc, env.wan);

  chains_and_jumps(c);
  wan_and_lan_redirects(c);
  build_client_classes(c);
  add_mark_filters(p.tc, p.tree);
  loopback_mark(c);
  if (routing_mode("ospf")) c.both("FILTER_OUT -p 89 -j MARK --set-mark %s", c.mark0.c_str());
  for (const auto& s : c.services) c.service_rules(s, "SVQOS_SVCS", "", s.level, true);

  // Rules run in the order they are added, so only packets still holding the class 0 mark reach
  // the services. Once a service mark is saved, the connection's next packet has it restored and
  // skips this jump.
  c.both("FILTER_IN -m mark --mark %s -j SVQOS_SVCS", c.mark0.c_str());
  c.both("FILTER_IN -j CONNMARK --save-mark");
  c.both("FILTER_IN -j RETURN");
  c.both("FILTER_OUT -m mark --mark %s -j SVQOS_SVCS", c.mark0.c_str());
  // CLASSIFY does not end the chain, so the mark is still saved afterwards.
  packet_kinds(c);
  c.both("FILTER_OUT -j CONNMARK --save-mark");
  c.both("FILTER_OUT -j RETURN");
  // Has to follow the service rules, since anything appended behind it would not be reached.
  c.both("SVQOS_SVCS -j RETURN");

  if (!c.redirects.empty() && !env.caps.connmark)
    nrv_loginfo("qos", "the kernel lacks the tc connmark action: traffic redirected into imq0/imq1 is shaped in "
                       "their default class");
  // Emitted last, when the redirect list is complete and each device has its final target. Ingress
  // runs before the mangle chains, hence the connmark action to fetch the mark from the
  // connection.
  for (const auto& [dev, ifb] : c.redirects) {
    add_ingress_redirect(p.tc, dev, ifb, env.caps.connmark);
    p.ingress.push_back(dev);
  }
  return p;
}

}  // namespace nrv::qos
