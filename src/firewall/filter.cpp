// The filter table: chain declarations, the brute-force limiter, the
// per-segment rules while the WAN is down, the logging chains and the
// bridges of the bridge list.
#include <cstring>

#include "firewall/rules.h"
#include "store/nvram.h"
#include "text/lists.h"
#include "text/text.h"
#include "text/validate.h"

namespace nrv::fw {
namespace {

bool on(const char* key) { return nvram_matchi(key, 1); }

void declare_chains(Ctx& c) {
  Rules& r = c.r;
  r.raw("*filter\n:INPUT ACCEPT [0:0]\n:FORWARD ACCEPT [0:0]\n:OUTPUT ACCEPT [0:0]");
  if (c.t.level > 0) r.raw(":logaccept - [0:0]\n:logdrop - [0:0]\n:logreject - [0:0]");
  r.raw(":trigger_out - [0:0]\n:upnp - [0:0]\n:lan2wan - [0:0]");
  for (int n = 1; n <= 20; ++n) r.raw(nrv::format(":grp_%d - [0:0]\n:advgrp_%d - [0:0]", n, n));
}

void brute_force_limiter(Ctx& c) {
  if (!on("limit_telnet") && !on("limit_pptp") && !on("limit_ssh") && !on("limit_ftp")) return;
  Rules& r = c.r;
  r.raw(":logbrute - [0:0]");
  r.add("-A", "logbrute -m recent --set --name BRUTEFORCE --rsource");
  r.add("-A", "logbrute -m recent ! --update --seconds 60 --hitcount 4 --name BRUTEFORCE --rsource -j RETURN");
  r.add("-A", "logbrute -m limit --limit 1/min --limit-burst 1 -j RETURN");
  if (on("log_enable") && on("log_dropped"))
    r.add("-A", "logbrute -j LOG --log-prefix \"[DROP BRUTEFORCE] : \" --log-tcp-options --log-ip-options");
  r.add("-A", "logbrute -j DROP");
}

// With the management services not offered to the WAN, their ports are closed there.
void close_management_ports(Ctx& c) {
  const char* w = c.wan.c_str();
  const char* d = c.t.drop.c_str();
  if (!c.remote_web) {
    if (c.http_wanport) c.r.addf("-A INPUT", "-p tcp -i %s --dport %d -j %s", w, c.http_wanport, d);
    for (int p : {80, 443, 69}) c.r.addf("-A INPUT", "-p tcp -i %s --dport %d -j %s", w, p, d);
  }
  if (!c.remote_ssh) c.r.addf("-A INPUT", "-i %s -p tcp --dport %d -j %s", w, c.sshd_port ? c.sshd_port : 22, d);
  if (!c.remote_telnet) c.r.addf("-A INPUT", "-p tcp -i %s --dport 23 -j %s", w, d);
}

}  // namespace

void build_log_chains(Ctx& c) {
  if (c.t.level <= 0) return;
  Rules& r = c.r;
  const char* opts = "--log-tcp-sequence --log-tcp-options --log-ip-options";
  if (on("log_accepted")) r.addf("-A", "logaccept -m state --state NEW -j LOG --log-prefix \"ACCEPT \" %s", opts);
  r.add("-A", "logaccept -j ACCEPT");
  if (on("log_dropped")) {
    r.addf("-A", "logdrop -m state --state NEW -j LOG --log-prefix \"DROP \" %s", opts);
    if (c.env.gateway && on("filter_invalid"))
      r.addf("-A", "logdrop -m state --state INVALID -j LOG --log-prefix \"DROP \" %s", opts);
  }
  r.add("-A", "logdrop -j DROP");
  if (on("log_rejected")) r.addf("-A", "logreject -j LOG --log-prefix \"WEBDROP \" %s", opts);
  r.add("-A", "logreject -p tcp -j REJECT --reject-with tcp-reset");
}

void open_bridges(Ctx& c, const char* chain, bool forward) {
  for (auto w : nrv::words(nvram_safe_get("bridges"))) {
    std::string name(nrv::entry_field(w, 0, ">"));
    if (name.empty()) break;
    if (!rule_ifname(name)) {
      skip("bridges", w, "not a bridge name");
      continue;
    }
    bool exists = false;
    for (const auto& i : c.env.ifaces) exists = exists || i == name;
    if (!exists) continue;
    auto ip = nrv::parse_ipv4(nvram_nget("%s_ipaddr", name.c_str()));
    auto mask = nrv::parse_ipv4(nvram_nget("%s_netmask", name.c_str()));
    if (ip && mask && ip->s_addr && mask->s_addr)
      c.r.ifups.push_back({name, nrv::ipv4_text(*ip), nrv::ipv4_text(*mask)});
    else
      c.r.ifups.push_back({name, "", ""});
    const char* a = c.t.accept.c_str();
    if (forward && !c.wan.empty())
      c.r.addf("-A FORWARD", "-i %s -o %s -j %s", name.c_str(), c.wan.c_str(), a);
    else if (std::string_view(chain) == "OUTPUT")
      c.r.addf("-A", "%s -o %s -j %s", chain, name.c_str(), a);
    else
      c.r.addf("-A", "%s -i %s -j %s", chain, name.c_str(), a);
  }
}

// Isolation of a segment while nothing is forwarded to the WAN: the lines
// that keep it apart from the LAN when the WAN is up. Connection tracking is
// then off for all traffic (NOTRACK), so new connections arrive UNTRACKED.
static void isolate_while_wan_down(Ctx& c, const char* states) {
  for (const auto& i : other_ifaces(c)) {
    if (!nvram_nmatch("1", "%s_isolation", i.c_str())) continue;
    if (!c.lan_ip.empty() && c.lan_bits >= 0)
      c.r.addf("-A FORWARD", "-i %s -d %s/%s -m state --state %s -j %s", i.c_str(), c.lan_ip.c_str(),
               c.lan_mask.c_str(), states, c.t.drop.c_str());
    if (!c.lan.empty())
      c.r.addf("-A FORWARD", "-i %s -o %s -m state --state %s -j %s", c.lan.c_str(), i.c_str(), states,
               c.t.drop.c_str());
  }
}

// While the WAN has no address (DHCP pending, address lost) nothing is
// forwarded from it, and the router answers it nothing but DHCP: the WAN
// side must not find the router and the LAN open in that window.
static void close_wan_while_down(Ctx& c) {
  // A WAN named like the LAN would cut the LAN off: no such drop.
  if (c.wan.empty() || c.wan == c.lan || c.wan == nvram_safe_get("lan_ifname")) return;
  const char* w = c.wan.c_str();
  const char* d = c.t.drop.c_str();
  if (nvram_match("wan_proto", "dhcp") || nvram_match("wan_proto", "dhcp_auth"))
    c.r.addf("-A INPUT", "-i %s -p udp --sport 67 --dport 68 -j %s", w, c.t.accept.c_str());
  c.r.addf("-A INPUT", "-i %s -j %s", w, d);
  c.r.addf("-A FORWARD", "-i %s -j %s", w, d);
}

void build_filter(Ctx& c) {
  declare_chains(c);
  brute_force_limiter(c);
  if (c.wan_active) {
    if (!nvram_match("filter", "off") && c.env.gateway) {
      build_input_chain(c);
      for (int radio : {0, 1}) {
        if (nvram_nmatch("1", "wl%d_br1_enable", radio) && !nvram_nmatch("1", "wl%d_br1_nat", radio) &&
            !nvram_match("wl_br1_nat", "2"))
          c.r.addf("-A", "OUTPUT -o br1 -j %s", c.t.accept.c_str());
      }
      open_bridges(c, "OUTPUT", false);
    } else if (!c.wan.empty()) {
      close_management_ports(c);
    }
    build_forward_chain(c);
  } else {
    const char* sfe = nvram_safe_get("sfe");
    bool notrack = std::strcmp(sfe, "1") && std::strcmp(sfe, "4") && std::strcmp(sfe, "5");
    const char* states = notrack ? "NEW,UNTRACKED" : "NEW";
    close_wan_while_down(c);
    for (const auto& i : other_ifaces(c)) build_segment_input(c, i, states);
    isolate_while_wan_down(c, states);
    c.r.flush_deferred();
  }
  build_log_chains(c);
  c.r.raw("COMMIT");
}

}  // namespace nrv::fw
