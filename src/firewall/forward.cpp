// The FORWARD chain: isolation, established traffic, the LAN-to-WAN path
// through the access restrictions, pass-through settings, the deferred
// forward lines, triggers and the DMZ.
#include <cstring>

#include "firewall/rules.h"
#include "router/wan.h"
#include "platform/sys/log.h"
#include "store/nvram.h"
#include "text/lists.h"
#include "text/text.h"
#include "text/validate.h"

namespace nrv::fw {
namespace {

bool on(const char* key) { return nvram_matchi(key, 1); }
bool is(const char* key, const char* v) { return nvram_match(key, v); }

// Decides where build_forward_chain() accepts established traffic. A web host or web address
// filter counts whatever the rule's own state text says.
bool restrictions_in_use() {
  for (int n = 1; n <= 20; ++n) {
    if (*nvram_nget("filter_web_host%d", n) || *nvram_nget("filter_web_url%d", n)) return true;
    const char* rule = nvram_nget("filter_rule%d", n);
    if (!std::strncmp(rule, "$STAT:1", 7) || !std::strncmp(rule, "$STAT:2", 7)) return true;
  }
  return false;
}

// Drops LAN traffic to the listed destination ports. An entry for both protocols with ports 6881
// and 6889 gives two rules, each with "--dport 6881:6889". Disabled or malformed entries are
// skipped and the rest still apply.
void filter_ports(Ctx& c) {
  for (auto w : nrv::words(nvram_safe_get("filter_port"))) {
    auto f = fields_of("filter_port", w, 3);
    if (f.empty() || f[0] == "disable") continue;
    auto proto = proto_of("filter_port", f[0]);
    auto range = range_of("filter_port", f[1], f[2]);
    if (!proto || !range) continue;
    const char* d = c.t.drop.c_str();
    if (has_tcp(*proto)) c.r.addf("-A FORWARD", "-i %s -p tcp --dport %d:%d -j %s", c.lan.c_str(), range->lo, range->hi, d);
    if (has_udp(*proto)) c.r.addf("-A FORWARD", "-i %s -p udp --dport %d:%d -j %s", c.lan.c_str(), range->lo, range->hi, d);
  }
}

// The interface multicast arrives on: the IPTV interface or the WAN.
std::string multicast_in() {
  // Either of two setups qualifies: the VDSL VLAN pair of settings, or a tunnel-type WAN with
  // pptp_iptv on and an interface named. Otherwise, or when the name is refused, the result is
  // empty and the caller falls back to the WAN.
  bool tv = (on("dtag_vlan8") && on("wan_vdsl")) ||
            ((is("wan_proto", "pptp") || is("wan_proto", "l2tp") || is("wan_proto", "pppoe_dual")) && on("pptp_iptv") &&
             *nvram_safe_get("tvnicfrom"));
  if (!tv) return "";
  return ifname_of("tvnicfrom", nvram_safe_get("tvnicfrom")).value_or("");
}

}  // namespace

// The first matching rule that accepts or drops settles a packet, so the order of these calls is
// the policy. Early drops cannot be undone by later accepts, and the closing drop has to stay
// behind every accept. The pointers taken from `c` below require its strings to stay unchanged
// throughout.
void build_forward_chain(Ctx& c) {
  Rules& r = c.r;
  const char* a = c.t.accept.c_str();
  const char* d = c.t.drop.c_str();
  const char* w = c.wan.c_str();
  bool wan = !c.wan.empty();
  const char* lan = c.lan.c_str();
  bool has_lan = !c.lan.empty();
  bool filter_on = !is("filter", "off");
  bool restricted = restrictions_in_use();
  auto others = other_ifaces(c);
  auto isolated = [](const std::string& i) { return nvram_nmatch("1", "%s_isolation", i.c_str()); };

  // Stands ahead of the established-traffic accept, so connections already open through the WAN
  // are cut as well, not just new ones.
  if (wan && on("openvpncl_enable") && on("openvpncl_killswitch") && !is("openvpncl_spbr", "1")) {
    r.addf("-A FORWARD", "-o %s -j %s", w, d);
    nrv_loginfo("openvpn", "General Killswitch for OpenVPN enabled via Firewall");
  }
  // Only new connections are dropped, and before any accept can match them. A negative `lan_bits`
  // means there is no usable mask for the rule.
  if (!c.lan_ip.empty() && c.lan_bits >= 0)
    for (const auto& i : others)
      if (isolated(i))
        r.addf("-A FORWARD", "-i %s -d %s/%s -m state --state NEW -j %s", i.c_str(), c.lan_ip.c_str(),
               c.lan_mask.c_str(), d);
  // With no restrictions in use, known connections take this short path. Otherwise the accept
  // waits until after lan2wan and the webstr rule, because a web request travels inside an already
  // established connection and would slip past both.
  if (!restricted) r.addf("-A FORWARD", "-m state --state RELATED,ESTABLISHED -j %s", a);
  // Catches TCP packets that would leave by the WAN still carrying an inside source address, since
  // tracking did not recognise them and so did not translate them.
  if (wan && on("filter_invalid")) {
    if (auto wip = nrv::parse_ipv4(nvram_safe_get("wan_ipaddr")))
      r.addf("-A FORWARD", "! -s %s -o %s -p tcp -m state --state INVALID -j %s", nrv::ipv4_text(*wip).c_str(), w, d);
  }
  r.add("-A FORWARD", "-j upnp");
  if (on("dtag_vlan8") && on("wan_vdsl")) {
    if (auto tv = ifname_of("tvnicfrom", nvram_safe_get("tvnicfrom"))) {
      r.addf("-A FORWARD", "-i %s -j %s", tv->c_str(), a);
      r.addf("-A FORWARD", "-o %s -j %s", tv->c_str(), a);
    }
  }
  for (const auto& i : others)
    if (separate_segment(c, i) && nvram_nmatch("1", "%s_nat", i.c_str())) r.addf("-A FORWARD", "-i %s -j lan2wan", i.c_str());
  r.add("-A FORWARD", "-j lan2wan");
  if (filter_on && c.webstr_flags && wan && has_lan) {
    // The rule is written only if the kernel probe succeeded: iptables-restore refuses the table
    // when it holds an unknown match.
    if (c.env.caps.webstr) {
      r.modules += " ipt_webstr";
      r.addf("-A FORWARD", "-i %s -o %s -p tcp -m webstr --content %d -j %s", lan, w, c.webstr_flags, c.t.reject.c_str());
    } else {
      r.missing("webstr");
    }
  }
  if (restricted) r.addf("-A FORWARD", "-m state --state RELATED,ESTABLISHED -j %s", a);
  if (has_lan) r.addf("-A FORWARD", "-i %s -o %s -j %s", lan, lan, a);
  // Traffic from LAN to LAN was accepted one line above, so this stops what else the LAN sends and
  // puts the later LAN accepts out of reach.
  if (has_lan && on("pptpd_lockdown")) r.addf("-A FORWARD", "-i %s -j %s", lan, d);
  if (filter_on && has_lan) filter_ports(c);
  if (routing_mode("ospf")) r.addf("-A FORWARD", "-p ospf -j %s", a);
  if (routing_mode("bgp")) {
    r.addf("-A FORWARD", "-p tcp --sport 179 -j %s", a);
    r.addf("-A FORWARD", "-p tcp --dport 179 -j %s", a);
  }
  if (routing_mode("olsr")) {
    r.addf("-A FORWARD", "-p udp --dport 698 -j %s", a);
    r.addf("-A FORWARD", "-p udp --sport 698 -j %s", a);
  }
  // Value "1" lets br0 open connections to br1, with only replies coming back; "2" is the reverse.
  // With other values br1 may send to br0 freely.
  if (on("wl0_br1_enable")) {
    if (is("wl0_br1_nat", "1")) {
      r.addf("-A FORWARD", "-i br0 -o br1 -j %s", a);
      r.addf("-A FORWARD", "-o br0 -i br1 -m state --state ESTABLISHED,RELATED -j %s", a);
    } else if (is("wl0_br1_nat", "2")) {
      r.addf("-A FORWARD", "-o br0 -i br1 -j %s", a);
      r.addf("-A FORWARD", "-i br0 -o br1 -m state --state ESTABLISHED,RELATED -j %s", a);
    } else {
      r.addf("-A FORWARD", "-i br1 -o br0 -j %s", a);
    }
    if (wan) r.addf("-A FORWARD", "-i br1 -o %s -j %s", w, a);
  }
  if (filter_on && wan) {
    // "1" opens both halves of PPTP, the control port 1723 and the GRE tunnel, for LAN addresses
    // only. "0" blocks the control port, without which no tunnel is set up. Other values add no
    // rule.
    if (is("pptp_pass", "1")) {
      if (!c.lan_ip.empty() && c.lan_bits >= 0) {
        r.addf("-A FORWARD", "-o %s -s %s/%d -p tcp --dport 1723 -j %s", w, c.lan_ip.c_str(), c.lan_bits, a);
        r.addf("-A FORWARD", "-o %s -s %s/%d -p gre -j %s", w, c.lan_ip.c_str(), c.lan_bits, a);
      }
    } else if (is("pptp_pass", "0")) {
      r.addf("-A FORWARD", "-o %s -p tcp --dport 1723 -j %s", w, d);
    }
    if (is("l2tp_pass", "0")) r.addf("-A FORWARD", "-o %s -p udp --dport 1701 -j %s", w, d);
    if (is("ipsec_pass", "0")) r.addf("-A FORWARD", "-o %s -p udp --dport 500 -j %s", w, d);
  }
  if (c.env.multicast > 0) {
    std::string in = multicast_in();
    if (in.empty()) in = c.wan;
    if (!in.empty()) r.addf("-A FORWARD", "-i %s -p udp --destination 224.0.0.0/4 -j %s", in.c_str(), a);
  }
  // Deferred lines have to be placed before the isolation drops from br0 and the closing drop, or
  // they would have no effect there.
  r.flush_deferred();
  if (wan && has_lan) {
    if (c.env.caps.trigger)
      r.addf("-A FORWARD", "-i %s -o %s -j TRIGGER --trigger-type in", w, lan);
    else
      r.missing("TRIGGER");
    r.addf("-A FORWARD", "-i %s -j trigger_out", lan);
  }
  if (c.dmz && has_lan) r.addf("-A FORWARD", "-o %s -d %s -j %s", lan, c.dmz_host.c_str(), a);
  for (const auto& i : others) {
    if (!isolated(i)) continue;
    const char* n = i.c_str();
    r.addf("-A FORWARD", "-i br0 -o %s -m state --state NEW -j %s", n, d);
    // Inserted at the head of INPUT, unlike the appended rules around it, so that it comes before
    // any drop there.
    if (on("privoxy_transp_enable") && !c.lan_ip.empty() && c.lan_bits >= 0)
      r.addf("-I INPUT", "-i %s -d %s/%s -p tcp --dport 8118 -j %s", n, c.lan_ip.c_str(), c.lan_mask.c_str(), a);
    if (wan) {
      if (c.env.caps.trigger)
        r.addf("-A FORWARD", "-i %s -o %s -j TRIGGER --trigger-type in", w, n);
      else
        r.missing("TRIGGER");
      r.addf("-A FORWARD", "-i %s -j trigger_out", n);
      // Does not reopen the LAN to an isolated segment: when the LAN address is known, new
      // connections to it were already dropped near the top of the chain.
      r.addf("-A FORWARD", "-i %s -m state --state NEW -j %s", n, a);
    }
  }
  if (has_lan) r.addf("-A FORWARD", "-i %s -m state --state NEW -j %s", lan, a);
  open_bridges(c, "FORWARD", true);
  // With the filter off this drop is missing, and unmatched packets fall to the chain's ACCEPT
  // policy.
  if (filter_on) r.addf("-A FORWARD", "-j %s", d);
  build_access_restrictions(c);
  build_trigger_rules(c);
}

}  // namespace nrv::fw
