// The nat table: DNS redirects, the transparent proxy, source NAT and
// loopback NAT. Inbound forwards and remote management: forwards.cpp, remote.cpp.
#include <cstring>

#include "firewall/rules.h"
#include "store/nvram.h"
#include "text/lists.h"
#include "text/validate.h"

namespace nrv::fw {
namespace {

bool on(const char* key) { return nvram_matchi(key, 1); }

// A per-interface key with a default used when it is unset or empty.
std::string iface_key(const std::string& ifname, const char* suffix, const char* def = "") {
  const char* v = nvram_nget("%s_%s", ifname.c_str(), suffix);
  return *v ? v : def;
}

// An interface's own address and prefix length, "" when either is bad.
std::string iface_net(const std::string& ifname) {
  std::string key = ifname + "_ipaddr";
  auto a = nrv::parse_ipv4(nvram_safe_get(key));
  auto bits = nrv::parse_netmask(nvram_nget("%s_netmask", ifname.c_str()));
  if (!a || !bits || *bits < 0) {
    skip(key, nvram_safe_get(key), "no usable address and netmask");
    return "";
  }
  return nrv::ipv4_text(*a) + "/" + std::to_string(*bits);
}

// DNS on either port goes to 5353 and new TCP connections to 9040, all on the LAN address,
// whichever interface they came in on. Other UDP is not touched here. Matching the SYN is enough,
// as connection tracking applies the same translation to the rest of the connection.
void tor_redirect(Ctx& c, const std::string& ifname) {
  const char* i = ifname.c_str();
  const char* l = c.lan_ip.c_str();
  c.r.addf("-A PREROUTING", "-i %s -p udp --dport 53 -j DNAT --to %s:5353", i, l);
  c.r.addf("-A PREROUTING", "-i %s -p udp --dport 5353 -j DNAT --to %s:5353", i, l);
  c.r.addf("-A PREROUTING", "-i %s -p tcp --syn -j DNAT --to %s:9040", i, l);
}

// The suffix decides whether the port changes: "853" with ":53" sends port 853 to port 53 of the
// target, while an empty suffix leaves the destination port as it was. UDP and TCP each need a
// rule, since --dport works only with a named protocol.
void dns_to(Ctx& c, const std::string& ifname, const std::string& target, const char* port_from, const char* to_suffix) {
  c.r.addf("-A PREROUTING", "-i %s -p udp --dport %s -j DNAT --to %s%s", ifname.c_str(), port_from, target.c_str(), to_suffix);
  c.r.addf("-A PREROUTING", "-i %s -p tcp --dport %s -j DNAT --to %s%s", ifname.c_str(), port_from, target.c_str(), to_suffix);
}

}  // namespace

// The first DNAT that matches ends the chain, so the Tor rules must be added before the plain DNS
// ones: an interface with both settings has its DNS sent to port 5353.
void build_dns_redirects(Ctx& c, std::string_view skip_if) {
  if (c.lan_ip.empty()) return;  // every redirect goes to the router's LAN address
  if (on("tor_enable") && on("tor_transparent")) {
    tor_redirect(c, "br0");
    for (const auto& i : other_ifaces(c, skip_if))
      if (iface_key(i, "tor") == "1" && separate_segment(c, i)) tor_redirect(c, i);
  }
  if (on("dnsmasq_enable") && !c.lan.empty()) {
    if (on("dns_redirectdot")) dns_to(c, c.lan, c.lan_ip, "853", ":53");
    if (on("dns_redirect")) dns_to(c, c.lan, c.lan_ip, "53", "");
  }
  for (const auto& i : other_ifaces(c, skip_if)) {
    if (iface_key(i, "dns_redirect") != "1") continue;
    std::string target = c.lan_ip;
    auto own = nrv::parse_ipv4(iface_key(i, "dns_ipaddr"));
    if (own && own->s_addr != 0) target = nrv::ipv4_text(*own);
    dns_to(c, i, target, "53", "");
  }
}

void set_notrack(Ctx& c) {
  const char* sfe = nvram_safe_get("sfe");
  if (!std::strcmp(sfe, "1") || !std::strcmp(sfe, "4") || !std::strcmp(sfe, "5")) return;
  // Deleting first keeps repeated runs from stacking copies of the rule.
  c.r.after.push_back({"iptables", "-t", "raw", "-D", "PREROUTING", "-j", "NOTRACK"});
  c.r.after.push_back({"iptables", "-t", "raw", "-A", "PREROUTING", "-j", "NOTRACK"});
}

// The exceptions must stand before the closing DNAT to port 8118. In a built-in chain both RETURN
// (here with the policy as the outcome) and ACCEPT end the walk through nat PREROUTING, so a
// packet they match also misses the rules that build_nat_prerouting adds afterwards.
static void transparent_proxy(Ctx& c) {
  if (c.lan_ip.empty() || c.lan_bits < 0) return;
  const char* l = c.lan_ip.c_str();
  for (const auto& i : other_ifaces(c)) {
    if (iface_key(i, "isolation") != "1") continue;
    c.r.addf("-A PREROUTING", "-i %s -d %s/%s -j RETURN", i.c_str(), l, c.lan_mask.c_str());
    if (auto own = ipv4_of(i + "_ipaddr", iface_key(i, "ipaddr")))
      c.r.addf("-A PREROUTING", "-i %s -d %s -j RETURN", i.c_str(), own->c_str());
  }
  const char* excl = nvram_safe_get("privoxy_transp_exclude");
  if (*excl) {
    if (auto net = nrv::parse_cidr(excl, 32))
      c.r.addf("-A PREROUTING", "-p tcp -s %s --dport 80 -j ACCEPT", nrv::cidr_text(*net).c_str());
    else
      skip("privoxy_transp_exclude", excl, "not an address or network");
  }
  // The nat table refuses DROP: spoofed packets from the router's own
  // address are dropped in INPUT instead (local traffic arrives on lo).
  c.r.defer("-I INPUT ! -i lo -p tcp -s %s -d %s --dport %d -j %s\n", l, l, c.web_lanport, c.t.drop.c_str());
  // Needed when the web port is 80: without it the next rule would send a LAN client's request for
  // the router's own pages to the proxy.
  c.r.addf("-A PREROUTING", "-p tcp -s %s/%d -d %s --dport %d -j ACCEPT", l, c.lan_bits, l, c.web_lanport);
  // Requests to the WAN address are left out, so the remote management and forwarding rules added
  // later can still match them.
  c.r.addf("-A PREROUTING", "-p tcp ! -d %s --dport 80 -j DNAT --to %s:8118", c.wan_addr.c_str(), l);
}

// The order sets the priority, as the first translation that matches wins. Remote management comes
// before the forwards and so keeps its ports, and ICMP to the WAN address goes to the router's LAN
// address before the DMZ rule could take it.
void build_nat_prerouting(Ctx& c) {
  build_dns_redirects(c, c.wan);
  if (on("privoxy_transp_enable") && on("privoxy_enable")) transparent_proxy(c);
  build_remote_management(c, c.remote_from_anywhere);
  if (!c.lan_ip.empty())
    c.r.addf("-A PREROUTING", "-p icmp -d %s -j DNAT --to-destination %s", c.wan_addr.c_str(), c.lan_ip.c_str());
  if (c.env.gateway) {
    const char* helper = nvram_safe_get("net.netfilter.nf_conntrack_helper");
    // The test is whether a number was parsed, not its value: "0" is kept, and anything outside 0
    // to 1 becomes "1".
    c.r.sysnet.emplace_back("netfilter/nf_conntrack_helper", nrv::parse_number(helper, 0, 1) ? helper : "1");
    one_to_one_nat(c, false);
    build_forwards(c);
    c.r.add("-A PREROUTING", "-j upnp");
    if (c.env.caps.trigger)
      c.r.addf("-A PREROUTING", "-d %s -j TRIGGER --trigger-type dnat", c.wan_addr.c_str());
    else
      c.r.missing("TRIGGER");
  }
  // This rule names neither protocol nor port and takes whatever reaches it for the WAN address,
  // so it has to stay last.
  if (c.dmz)
    c.r.addf("-A PREROUTING", "-d %s -j DNAT --to-destination %s", c.wan_addr.c_str(), c.dmz_host.c_str());
}

// Routes whose NAT flag (field 5) is "1" get the LAN's source NAT. An entry
// whose fields have shifted (one missing, a stray separator) could carry its
// flag anywhere: it is said, not silently passed over.
static void static_route_snat(Ctx& c) {
  const char* list = nvram_safe_get("static_route");
  for (auto w : nrv::words(list)) {
    auto field = [&](int i) { return nrv::entry_field(w, i, "><:,"); };
    auto a = nrv::parse_ipv4(field(0));
    auto bits = nrv::parse_netmask(field(1));
    auto nat = field(5);
    bool route = a && bits && *bits >= 0 && nrv::parse_ipv4(field(2)) && nrv::parse_number(field(3), 0, 0xffffffffLL) &&
                 (field(4) == "any" || nrv::valid_ifname(field(4)));
    // An empty flag is accepted and means no source NAT, without a message.
    if (!route || (nat != "" && nat != "0" && nat != "1")) {
      skip("static_route", w, "fields out of place: no source NAT for it");
      continue;
    }
    if (nat != "1") continue;
    c.r.addf("-A POSTROUTING", "-s %s/%d -o %s -j SNAT --to-source %s", nrv::ipv4_text(*a).c_str(), *bits,
             c.wan.c_str(), c.wan_addr.c_str());
  }
}

void build_nat_postrouting(Ctx& c) {
  Rules& r = c.r;
  if (!c.env.gateway) {
    // With the filter on, FORWARD passes only connections it has seen start:
    // it needs connection tracking, so a NOTRACK of an earlier run goes.
    if (nvram_match("filter", "off"))
      set_notrack(c);
    else
      r.after.push_back({"iptables", "-t", "raw", "-D", "PREROUTING", "-j", "NOTRACK"});
    if (!c.wan.empty() && c.wan_active && on("wl_br1_enable"))
      r.addf("-A POSTROUTING", "-o %s -j SNAT --to-source %s", c.wan.c_str(), c.wan_addr.c_str());
    return;
  }
  if (on("dtag_vlan8") && on("wan_vdsl")) {
    auto from = ifname_of("tvnicfrom", nvram_safe_get("tvnicfrom"));
    auto addr = ipv4_of("tvnicaddr", nvram_safe_get("tvnicaddr"));
    if (from && addr) r.addf("-A POSTROUTING", "-o %s -j SNAT --to-source %s", from->c_str(), addr->c_str());
  }
  if (!c.wan.empty() && c.wan_active && !nvram_match("br0_nat", "0")) {
    // The one-to-one rules go in ahead of the LAN's general SNAT, which would otherwise match
    // those hosts first and give them the shared WAN address.
    one_to_one_nat(c, true);
    if (!c.lan_ip.empty() && c.lan_bits >= 0)
      r.addf("-A POSTROUTING", "-s %s/%d -o %s -j SNAT --to-source %s", c.lan_ip.c_str(), c.lan_bits, c.wan.c_str(),
             c.wan_addr.c_str());
    static_route_snat(c);
  }
  if (c.dual_access) {
    auto addr = nrv::parse_ipv4(c.env.phys_wan_addr);
    if (rule_ifname(c.env.phys_wan) && addr)
      r.addf("-A POSTROUTING", "-o %s -j SNAT --to-source %s", c.env.phys_wan.c_str(), nrv::ipv4_text(*addr).c_str());
  }
  auto others = other_ifaces(c);
  for (const auto& i : others) {
    // An unset "nat" key counts as "1", so a separate segment gets source NAT unless it is
    // switched off.
    if (!separate_segment(c, i) || iface_key(i, "nat", "1") != "1" || c.wan.empty()) continue;
    std::string net = iface_net(i);
    if (!net.empty())
      r.addf("-A POSTROUTING", "-s %s -o %s -j SNAT --to-source %s", net.c_str(), c.wan.c_str(), c.wan_addr.c_str());
  }
  bool allowed = nvram_match("block_loopback", "0") || nvram_match("filter", "off");
  if (allowed) r.modules += " xt_pkttype";
  for (const auto& i : others) {
    if (!separate_segment(c, i) || iface_key(i, "nat", "1") != "1") continue;
    // The interface's own key wins over the global one: with block_loopback "0" and "bloop" "1"
    // the interface gets no loopback NAT, unless the filter is off, which allows it everywhere.
    bool loop = iface_key(i, "bloop", nvram_safe_get("block_loopback")) == "0" || nvram_match("filter", "off");
    std::string net = loop ? iface_net(i) : "";
    if (loop && !net.empty()) {
      // Broadcasts leave the chain first, so that the MASQUERADE below does not rewrite their
      // source.
      r.addf("-A POSTROUTING", "-o %s -m pkttype --pkt-type broadcast -j RETURN", i.c_str());
      // A client that reaches a server of its own segment through the WAN address needs its source
      // rewritten too. Otherwise the server would answer it directly, from an address the client
      // never contacted.
      r.addf("-A POSTROUTING", "-o %s -s %s -d %s -j MASQUERADE", i.c_str(), net.c_str(), net.c_str());
    }
    // Written as "0" too, so that a run with loopback off clears the "1" of an earlier run.
    r.sysnet.emplace_back("ipv4/conf/" + i + "/loop", loop && !net.empty() ? "1" : "0");
  }
  if (allowed && !c.lan.empty() && !c.lan_ip.empty() && c.lan_bits >= 0) {
    r.addf("-A POSTROUTING", "-o %s -m pkttype --pkt-type broadcast -j RETURN", c.lan.c_str());
    r.addf("-A POSTROUTING", "-o %s -s %s/%d -d %s/%d -j MASQUERADE", c.lan.c_str(), c.lan_ip.c_str(), c.lan_bits,
           c.lan_ip.c_str(), c.lan_bits);
  }
  r.sysnet.emplace_back("ipv4/conf/br0/loop", allowed ? "1" : "0");
  // NAT depends on connection tracking, so a NOTRACK rule left from a run without gateway mode has
  // to go.
  r.after.push_back({"iptables", "-t", "raw", "-D", "PREROUTING", "-j", "NOTRACK"});
}

}  // namespace nrv::fw
