// The IPv6 rules: INPUT and FORWARD drop by default; established traffic,
// the LAN side, the ICMPv6 a working IPv6 network needs and what the owner
// opened get in. Built from the same values as the IPv4 ruleset, with the
// same rule for a WAN without an address: closed but for what brings one
// (DHCPv6 replies, neighbour and router discovery), nothing forwarded from it.
//
// Loaded whatever "ipv6_enable" says: the kernel gives every interface a
// link-local address unless IPv6 is switched off, so without these rules a
// router with IPv6 "off" answers the WAN side on it.
#include <algorithm>
#include <cstring>

#include "firewall/rules.h"
#include "platform/sys/log.h"
#include "store/nvram.h"
#include "text/validate.h"

namespace nrv::fw {
namespace {

bool on(const char* key) { return nvram_matchi(key, 1); }
bool is(const char* key, const char* v) { return nvram_match(key, v); }

// The interfaces the WAN side reaches the router through: the uplink and,
// under a PPP link, the port that carries it (it has a link-local address
// the access network can reach).
std::vector<std::string> wan_side(const Ctx& c) {
  std::vector<std::string> out;
  if (is("wan_proto", "disabled")) return out;
  const std::string lan_key = nvram_safe_get("lan_ifname");
  for (const std::string* i : {&c.env.wan, &c.env.phys_wan}) {
    if (i->empty() || !rule_ifname(*i) || *i == c.lan || *i == lan_key) continue;
    if (std::find(out.begin(), out.end(), *i) == out.end()) out.push_back(*i);
  }
  return out;
}

// What remote management offers over IPv6. There is no translation: the
// router's own port is opened on the WAN. An IPv4 source range cannot name
// IPv6 sources, so access limited to one is not offered over IPv6 at all.
struct Remote6 {
  bool web = false, ssh = false, telnet = false;
};
Remote6 remote6(const Ctx& c, bool closed) {
  Remote6 r;
  if (closed || c.wan.empty()) return r;
  if ((c.remote_web || c.remote_ssh || c.remote_telnet) && !c.remote_from_anywhere) {
    nrv_loginfo("firewall", "remote management limited to \"remote_ip\": not offered over IPv6");
    return r;
  }
  r.web = c.remote_web;
  r.ssh = c.remote_ssh;
  r.telnet = c.remote_telnet;
  return r;
}

// With the filter off everything is accepted at the head of INPUT and
// FORWARD, but, as in the IPv4 ruleset, the management ports stay closed
// to the WAN side unless remote management opens them, and a WAN without
// an address stays closed.
void filter_off_head(Ctx& c, const std::vector<std::string>& wans, const Remote6& rm, bool closed) {
  Rules6& r = c.r.v6;
  const char* a = c.t.accept.c_str();
  const char* d = c.t.drop.c_str();
  std::vector<int> closed_ports;
  if (!rm.web)
    for (int p : {c.web_lanport, 80, 443, 69})
      if (std::find(closed_ports.begin(), closed_ports.end(), p) == closed_ports.end()) closed_ports.push_back(p);
  if (!rm.ssh) closed_ports.push_back(c.sshd_port ? c.sshd_port : 22);
  if (!rm.telnet) closed_ports.push_back(23);
  for (const auto& x : wans) {
    for (int p : closed_ports) r.add("-A INPUT -i %s -p tcp --dport %d -j %s", x.c_str(), p, d);
    if (closed) {
      r.add("-A INPUT -i %s -p udp --sport 547 --dport 546 -j %s", x.c_str(), a);
      r.add("-A INPUT -i %s -p ipv6-icmp -j %s", x.c_str(), a);
      r.add("-A INPUT -i %s -j %s", x.c_str(), d);
      r.add("-A FORWARD -i %s -j %s", x.c_str(), d);
    }
  }
  r.add("-A INPUT -j %s", a);
  r.add("-A FORWARD -j %s", a);
}

void icmpv6(Ctx& c, const std::vector<std::string>& wans) {
  Rules6& r = c.r.v6;
  const char* a = c.t.accept.c_str();
  // "block_wan" keeps the router from answering pings from the WAN, as in
  // the IPv4 ruleset.
  if (on("block_wan"))
    for (const auto& x : wans)
      r.add("-A INPUT -i %s -p ipv6-icmp -m icmp6 --icmpv6-type 128 -j %s", x.c_str(), c.t.drop.c_str());
  r.add("-A INPUT -p ipv6-icmp --icmpv6-type 128 -j %s -m limit --limit 30/minute", a);
  for (int t : {1, 2, 3, 4, 128, 129}) r.add("-A INPUT -p ipv6-icmp -m icmp6 --icmpv6-type %d -j %s", t, a);
  // Neighbour and router discovery, redirects: only from the link itself.
  for (int t : {133, 134, 135, 136, 141, 142})
    r.add("-A INPUT -p ipv6-icmp -m icmp6 --icmpv6-type %d -m hl --hl-eq 255 -j %s", t, a);
  for (int t : {130, 131, 132, 143}) r.add("-A INPUT -s fe80::/10 -p ipv6-icmp -m icmp6 --icmpv6-type %d -j %s", t, a);
  for (int t : {148, 149}) r.add("-A INPUT -p ipv6-icmp -m icmp6 --icmpv6-type %d -m hl --hl-eq 255 -j %s", t, a);
  for (int t : {151, 152, 153})
    r.add("-A INPUT -s fe80::/10 -p ipv6-icmp -m icmp6 --icmpv6-type %d -m hl --hl-eq 1 -j %s", t, a);
  for (int t : {144, 145, 146, 147}) r.add("-A INPUT -p ipv6-icmp -m icmp6 --icmpv6-type %d -j %s", t, a);
  for (int t : {1, 2, 3, 4, 128, 129}) r.add("-A FORWARD -p ipv6-icmp -m icmp6 --icmpv6-type %d -j %s", t, a);
}

void log_chains(Ctx& c) {
  if (c.t.level <= 0) return;
  Rules6& r = c.r.v6;
  const char* opts = "--log-tcp-sequence --log-tcp-options --log-ip-options";
  if (on("log_accepted")) r.add("-A logaccept -m state --state NEW -j LOG --log-prefix \"ACCEPT \" %s", opts);
  r.add("-A logaccept -j ACCEPT");
  if (on("log_dropped")) {
    r.add("-A logdrop -m state --state NEW -j LOG --log-prefix \"DROP \" %s", opts);
    if (c.env.gateway && on("filter_invalid"))
      r.add("-A logdrop -m state --state INVALID -j LOG --log-prefix \"DROP \" %s", opts);
  }
  r.add("-A logdrop -j DROP");
  if (on("log_rejected")) r.add("-A logreject -j LOG --log-prefix \"WEBDROP \" %s", opts);
  r.add("-A logreject -p tcp -j REJECT --reject-with icmp6-adm-prohibited");
}

void mangle_and_tunnels(Ctx& c) {
  Rules6& r = c.r.v6;
  const std::string& a = c.t.accept;
  auto replace = [&](const char* del, const char* add, std::initializer_list<std::string_view> rule) {
    Argv d{"ip6tables", "-t", "mangle", del}, i{"ip6tables", "-t", "mangle", add};
    for (auto w : rule) d.add(w), i.add(w);
    r.after.push_back({d, true});
    r.after.push_back({i, false});
  };
  replace("-D", "-A", {"FORWARD", "-p", "tcp", "-m", "tcp", "--tcp-flags", "SYN,RST", "SYN", "-j", "TCPMSS",
                       "--clamp-mss-to-pmtu"});
  std::string_view proto = nvram_safe_get("wan_proto");
  if (!c.wan.empty() && (proto == "iphone" || proto == "android" || proto == "3g")) {
    r.modules += " xt_HL";
    replace("-D", "-I", {"POSTROUTING", "-o", c.wan, "-j", "HL", "--hl-set", "65"});
  }
  if (is("ipv6_enable", "0")) return;
  std::string_view typ = nvram_safe_get("ipv6_typ");
  if (typ == "ipv6rd" || typ == "ipv6in4" || typ == "ipv6to4")
    r.after.push_back({{"iptables", "-I", "INPUT", "-p", "41", "-j", a}, false});
  if (typ == "ipv6in4") {
    const char* end = nvram_safe_get("ipv6_tun_end_ipv4");
    if (*end && std::strcmp(end, "0.0.0.0") != 0)
      if (auto e = ipv4_of("ipv6_tun_end_ipv4", end))
        r.after.push_back({{"iptables", "-I", "INPUT", "-p", "icmp", "-s", *e, "-j", a}, false});
    r.add("-A FORWARD -o ip6tun -j %s", a.c_str());
  }
}

// The OpenVPN server's port and tunnel, inserted at the head of the chains.
void openvpn(Ctx& c, bool closed) {
  if (!on("openvpn_enable") || !*nvram_safe_get("openvpn_v6netmask") || !on("ipv6_enable")) return;
  Rules6& r = c.r.v6;
  const char* a = c.t.accept.c_str();
  std::string_view proto = nvram_safe_get("openvpn_proto");
  bool udp = proto == "udp" || proto == "udp6", tcp = proto == "tcp-server" || proto == "tcp6-server";
  if ((udp || tcp) && !closed && !c.wan.empty())
    if (auto port = port_of("openvpn_port", nvram_safe_get("openvpn_port")))
      r.add("-I INPUT -p %s --dport %d -i %s -j %s", udp ? "udp" : "tcp", *port, c.wan.c_str(), a);
  if (is("openvpn_tuntap", "tun")) {
    r.add("-I INPUT -i tun2 -j %s", a);
    r.add("-I FORWARD -i tun2 -j %s", a);
  }
}

}  // namespace

void build_ipv6(Ctx& c) {
  Rules6& r = c.r.v6;
  const char* a = c.t.accept.c_str();
  const char* d = c.t.drop.c_str();
  r.modules = "nf_defrag_ipv6 nf_log_ipv6 ip6_tables nf_conntrack_ipv6 ip6table_filter ip6table_mangle";
  if (c.t.level > 0) r.chains = {"logdrop", "logaccept", "logreject"};
  r.chains.push_back("linklocal");
  const auto wans = wan_side(c);
  const bool filter_off = is("filter", "off") || is("wan_proto", "disabled");
  const bool closed = !c.wan_active;
  const Remote6 rm = remote6(c, closed);
  const char* w = c.wan.c_str();

  if (filter_off) filter_off_head(c, wans, rm, closed);
  for (const char* chain : {"INPUT", "FORWARD", "OUTPUT"}) r.add("-A %s -m rt --rt-type 0 -j %s", chain, d);
  if (closed)
    for (const auto& x : wans) r.add("-A FORWARD -i %s -j %s", x.c_str(), d);
  r.add("-A INPUT -m conntrack --ctstate RELATED,ESTABLISHED -j %s", a);
  if (on("filter_invalid")) r.add("-A INPUT -m conntrack --ctstate INVALID -j %s", d);
  if (rm.web) r.add("-A INPUT -i %s -p tcp --dport %d -j %s", w, c.web_lanport, a);
  if (rm.ssh) r.add("-A INPUT -i %s -p tcp --dport %d -j %s", w, c.sshd_port, a);
  if (rm.telnet) r.add("-A INPUT -i %s -p tcp --dport 23 -j %s", w, a);
  r.add("-A INPUT -i lo -j %s", a);
  r.add("-A INPUT ! -i lo -s ::1/128 -j %s", d);
  r.add("-A FORWARD -s ::1/128 -j %s", d);
  for (const auto& x : wans) {
    r.add("-A INPUT -i %s -s fc00::/7 -j %s", x.c_str(), d);
    r.add("-A FORWARD -i %s -s fc00::/7 -j %s", x.c_str(), d);
  }
  r.add("-A FORWARD -m conntrack --ctstate RELATED,ESTABLISHED -j %s", a);
  r.add("-A INPUT -p udp --sport 547 --dport 546 -m conntrack --ctstate NEW -j %s", a);
  if (!c.lan.empty()) r.add("-A INPUT -i %s -j %s", c.lan.c_str(), a);
  // Link-local and multicast traffic from anywhere but the WAN side: a WAN
  // host's link-local address must not reach every service of the router.
  r.add("-A INPUT -j linklocal");
  if (!c.lan.empty()) r.add("-A FORWARD -m conntrack --ctstate NEW -i %s -j %s", c.lan.c_str(), a);
  for (const auto& i : other_ifaces(c)) {
    if (std::find(wans.begin(), wans.end(), i) != wans.end() || !separate_segment(c, i)) continue;
    r.add("-A FORWARD -m conntrack --ctstate NEW -i %s -j %s", i.c_str(), a);
    r.add("-A INPUT -i %s -j %s", i.c_str(), a);
  }
  mangle_and_tunnels(c);
  icmpv6(c, wans);
  for (const auto& x : wans) r.add("-A linklocal -i %s -j RETURN", x.c_str());
  if (!wans.empty() || is("wan_proto", "disabled")) {
    r.add("-A linklocal -s fe80::/10 -j %s", a);
    r.add("-A linklocal -d ff00::/8 -j %s", a);
  } else {
    // No WAN interface could be named: it cannot be told apart, so no
    // interface gets these.
    nrv_loginfo("firewall", "no usable WAN interface: IPv6 link-local traffic is accepted from the LAN only");
  }
  if (!filter_off) {
    if (c.t.level > 0) {
      r.add("-A INPUT -j logreject");
      r.add("-A FORWARD -j logreject");
    } else {
      r.add("-A INPUT -j REJECT --reject-with icmp6-adm-prohibited");
      r.add("-A FORWARD -j REJECT --reject-with icmp6-adm-prohibited");
    }
  }
  log_chains(c);
  openvpn(c, closed);
}

}  // namespace nrv::fw
