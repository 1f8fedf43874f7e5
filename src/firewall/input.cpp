// The INPUT chain: what the router itself accepts from the WAN and the
// segments.
#include <cstring>

#include "firewall/rules.h"
#include "router/wan.h"
#include "store/nvram.h"
#include "text/lists.h"
#include "text/text.h"
#include "text/validate.h"

namespace nrv::fw {
namespace {

bool on(const char* key) { return nvram_matchi(key, 1); }
bool is(const char* key, const char* v) { return nvram_match(key, v); }

// A port setting a rule needs; logged and 0 when it is not a port.
int need_port(const char* key) { return port_of(key, nvram_safe_get(key)).value_or(0); }

// Port 0, which need_port returns for a setting that is not a port, adds no rule, so callers can
// pass its result straight in.
void wan_port(Ctx& c, const char* proto, int port, const std::string& target) {
  if (port) c.r.addf("-A INPUT", "-i %s -p %s --dport %d -j %s", c.wan.c_str(), proto, port, target.c_str());
}

// fmt must hold exactly two %s, the interface first and the target second. Each word goes through
// ifname_of, and one it refuses is skipped while the rest of the list still gets rules.
void words_as_ifaces(Ctx& c, const char* key, const char* fmt, const std::string& target) {
  for (auto w : nrv::words(nvram_safe_get(key))) {
    if (auto i = ifname_of(key, w)) c.r.addf("-A INPUT", fmt, i->c_str(), target.c_str());
  }
}

}  // namespace

// Order matters for an isolated segment: DHCP and DNS are accepted before the drop, so its clients
// still get an address and names. With states "NEW", other new connections to the router stop at
// the drop, and the broad accept at the end sees only what is left.
void build_segment_input(Ctx& c, const std::string& i, const char* states) {
  const char* n = i.c_str();
  const char* a = c.t.accept.c_str();
  if (nvram_nmatch("1", "%s_isolation", n)) {
    c.r.addf("-A INPUT", "-i %s -p udp --dport 67 -j %s", n, a);
    c.r.addf("-A INPUT", "-i %s -p udp --dport 53 -j %s", n, a);
    c.r.addf("-A INPUT", "-i %s -p tcp --dport 53 -j %s", n, a);
    c.r.addf("-A INPUT", "-i %s -m state --state %s -j %s", n, states, c.t.drop.c_str());
  }
  if (separate_segment(c, i)) c.r.addf("-A INPUT", "-i %s -j %s", n, a);
}

// Rules are appended and the first final match wins, so each narrow drop or logbrute jump has to
// precede the wider accept it qualifies. Forwards aimed at the router itself use "-I INPUT" in
// add_forward_spec and so land ahead of everything appended here.
void build_input_chain(Ctx& c) {
  Rules& r = c.r;
  const std::string& A = c.t.accept;
  const std::string& D = c.t.drop;
  const char* a = A.c_str();
  const char* d = D.c_str();
  const char* w = c.wan.c_str();
  bool wan = !c.wan.empty();
  const char* lan = c.lan.c_str();
  bool has_lan = !c.lan.empty();

  // Being first, this lets replies and running connections through whatever follows; the later
  // drops therefore decide mainly about new traffic.
  r.addf("-A INPUT", "-m state --state RELATED,ESTABLISHED -j %s", a);
  if (on("filter_invalid")) r.addf("-A INPUT", "-m state --state INVALID -j %s", d);
  if (on("dtag_vlan8") && on("wan_vdsl"))
    if (auto tv = ifname_of("tvnicfrom", nvram_safe_get("tvnicfrom"))) r.addf("-A INPUT", "-i %s -j %s", tv->c_str(), a);
  if (wan) {
    if (on("pptpd_enable") && on("limit_pptp")) r.addf("-A INPUT", "-i %s -p tcp --dport 1723 -j logbrute", w);
    // A DHCP server's answer to a broadcast request does not match the tracked request, so the
    // established rule cannot be relied on to admit it.
    if (is("wan_proto", "dhcp") || is("wan_proto", "dhcp_auth"))
      r.addf("-A INPUT", "-i %s -p udp --sport 67 --dport 68 -j %s", w, a);
  }
  bool pptp = on("pptpd_enable") || on("pptpd_client_enable") || is("wan_proto", "pptp");
  if (pptp && wan) {
    r.addf("-A INPUT", "-i %s -p tcp --dport 1723 -j %s", w, a);
    // Protocol 47 is GRE, which carries the PPTP tunnel's data; port 1723 is only its control
    // connection.
    r.addf("-A INPUT", "-i %s -p 47 -j %s", w, a);
  }
  if (pptp && on("pptpd_lockdown") && has_lan) {
    // DHCP requests from the LAN clients: source port 68, to the server's 67.
    r.addf("-A INPUT", "-i %s -p udp --sport 68 --dport 67 -j %s", lan, a);
    // This comes before the LAN accepts further down, so under lockdown new LAN connections to the
    // router, DNS and web included, end here.
    r.addf("-A INPUT", "-i %s -j %s", lan, d);
  }
  if (wan) {
    if (on("proftpd_enable") && on("proftpd_wan")) {
      int p = need_port("proftpd_port");
      // The logbrute jump must stand before the accept, which would otherwise end the walk through
      // the chain first.
      if (p && on("limit_ftp")) r.addf("-A INPUT", "-i %s -p tcp --dport %d -j logbrute", w, p);
      wan_port(c, "tcp", p, A);
    }
    if (on("lighttpd_enable") && on("lighttpd_wan")) {
      wan_port(c, "tcp", need_port("lighttpd_port"), A);
      wan_port(c, "tcp", need_port("lighttpd_sslport"), A);
    }
    if (on("openvpn_enable")) {
      std::string_view proto = nvram_safe_get("openvpn_proto");
      // Only the listed values open the port: "tcp-client", for instance, matches neither test and
      // adds nothing.
      if (proto == "udp" || proto == "udp4" || proto == "udp6") wan_port(c, "udp", need_port("openvpn_port"), A);
      if (proto == "tcp-server" || proto == "tcp4-server" || proto == "tcp6-server")
        wan_port(c, "tcp", need_port("openvpn_port"), A);
    }
  }
  if (on("openvpn_enable") && is("openvpn_tuntap", "tun")) {
    // Tunnel traffic needs both chains: INPUT to reach the router, FORWARD to reach hosts behind
    // it. Neither depends on a WAN being present.
    r.addf("-A INPUT", "-i tun2 -j %s", a);
    r.addf("-A FORWARD", "-i tun2 -j %s", a);
  }
  // Port 520 is RIP. The test is for anything but "0", so an unset value accepts it too.
  if (wan && c.wan_active && !is("dr_wan_rx", "0")) r.addf("-A INPUT", "-p udp -i %s --dport 520 -j %s", w, a);
  if (has_lan && !is("dr_lan_rx", "0")) r.addf("-A INPUT", "-p udp -i %s --dport 520 -j %s", lan, a);
  // These drops precede the general accepts for "no_firewall_if" and the other segments, which
  // would otherwise let RIP in on the same interfaces.
  words_as_ifaces(c, "no_route_if", "-p udp -i %s --dport 520 -j %s", D);
  if (wan) {
    // Protocol 41 is IPv6 carried inside IPv4, as tunnels deliver it.
    if (on("ipv6_enable")) r.addf("-A INPUT", "-i %s -p 41 -j %s", w, a);
    if (routing_mode("ospf")) r.addf("-A INPUT", "-i %s -p ospf -j %s", w, a);
    if (routing_mode("bgp")) r.addf("-A INPUT", "-i %s -p tcp --dport 179 -j %s", w, a);
    if (routing_mode("olsr")) r.addf("-A INPUT", "-i %s -p udp --dport 698 -j %s", w, a);
  }
  for (int radio : {0, 1}) {
    // br1 is opened when its NAT setting is neither 1 nor 2: enabled with 0 gives the rule,
    // enabled with 2 does not.
    if (nvram_nmatch("1", "wl%d_br1_enable", radio) && !nvram_nmatch("1", "wl%d_br1_nat", radio) &&
        !nvram_nmatch("2", "wl%d_br1_nat", radio))
      r.addf("-A INPUT", "-i br1 -j %s", a);
  }
  if (wan && !c.lan_ip.empty()) {
    // Only what the remote management DNAT translated: a packet sent from the
    // WAN side straight to the LAN address would pass by the allowed sources.
    const char* l = c.lan_ip.c_str();
    // INPUT sees packets after PREROUTING has rewritten them, so the match is on the LAN address
    // and the internal port, not the port the remote client dialled.
    if (c.remote_web)
      r.addf("-A INPUT", "-i %s -p tcp -d %s --dport %d -m conntrack --ctstate DNAT -j %s", w, l, c.web_lanport, a);
    if (c.remote_ssh) {
      if (on("limit_ssh"))
        r.addf("-A INPUT", "-i %s -p tcp -d %s --dport %d -m conntrack --ctstate DNAT -j logbrute", w, l, c.sshd_port);
      r.addf("-A INPUT", "-i %s -p tcp -d %s --dport %d -m conntrack --ctstate DNAT -j %s", w, l, c.sshd_port, a);
    }
    if (c.remote_telnet) {
      if (on("limit_telnet"))
        r.addf("-A INPUT", "-i %s -p tcp -d %s --dport 23 -m conntrack --ctstate DNAT -j logbrute", w, l);
      r.addf("-A INPUT", "-i %s -p tcp -d %s --dport 23 -m conntrack --ctstate DNAT -j %s", w, l, a);
    }
  }
  if (wan) {
    // With "block_wan" on, new pings are dropped, yet replies to the router's own pings still pass
    // through the established rule at the top.
    if (c.wan_active) r.addf("-A INPUT", "-i %s -p icmp -j %s", w, on("block_wan") ? d : a);
    r.addf("-A INPUT", "-i %s -p igmp -j %s", w, c.env.multicast > 0 ? a : d);
    // Needs an explicit "0": if "block_snmp" is unset, no rule is added and the final drop
    // applies. "block_ident" below works the same way.
    if (on("snmpd_enable") && is("block_snmp", "0")) r.addf("-A INPUT", "-i %s -p udp --dport 161 -j %s", w, a);
    if (on("vncr_enable")) {
      r.addf("-A INPUT", "-p tcp -i %s --dport 5900 -j %s", w, a);
      r.addf("-A INPUT", "-p tcp -i %s --dport 5500 -j %s", w, a);
    }
    if (on("tor_enable")) {
      if (on("tor_relay")) r.addf("-A INPUT", "-p tcp -i %s --dport 9001 -j %s", w, a);
      if (on("tor_dir")) r.addf("-A INPUT", "-p tcp -i %s --dport 9030 -j %s", w, a);
    }
    if (is("block_ident", "0")) r.addf("-A INPUT", "-i %s -p tcp --dport 113 -j %s", w, a);
  }
  // The literal ACCEPT keeps loopback traffic independent of the configured accept target.
  r.add("-A INPUT", "-i lo -m state --state NEW -j ACCEPT");
  if (has_lan) r.addf("-A INPUT", "-i %s -m state --state NEW -j %s", lan, a);
  words_as_ifaces(c, "no_firewall_if", "-i %s -m state --state NEW -j %s", A);
  for (const auto& i : other_ifaces(c)) build_segment_input(c, i);
  open_bridges(c, "INPUT", false);
  // Whatever no earlier rule decided ends here, so an accept appended to INPUT after this line
  // would have no effect.
  r.addf("-A INPUT", "-j %s", d);
}

}  // namespace nrv::fw
