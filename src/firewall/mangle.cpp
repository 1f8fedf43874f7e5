// The mangle table: WAN priority marks, TOS reset, MSS clamping, TTL for
// tethered uplinks and the proxy's IMQ hook.
#include "firewall/rules.h"
#include "router/nfmark.h"
#include "store/nvram.h"

namespace nrv::fw {
namespace {

// An IPv6 mangle rule replaced at once on the running tables: delete, then add.
void replace6(Ctx& c, std::initializer_list<std::string_view> rule) {
  Argv del{"ip6tables", "-t", "mangle", "-D"}, add{"ip6tables", "-t", "mangle", "-A"};
  for (auto w : rule) {
    del.add(w);
    add.add(w);
  }
  c.r.after.push_back(del);
  c.r.after.push_back(add);
}

// The uplink's packets get the priority bit; the shaping class and the
// other fields of the mark stay.
void mark_wan(Ctx& c) {
  const std::string mark = uplink_priority_mark();
  c.r.addf("-A PREROUTING", "-i %s -j MARK --set-mark %s", c.wan.c_str(), mark.c_str());
  c.r.addf("-A POSTROUTING", "-o %s -j MARK --set-mark %s", c.wan.c_str(), mark.c_str());
}

}  // namespace

void build_mangle(Ctx& c) {
  Rules& r = c.r;
  bool v6 = nvram_match("ipv6_enable", "1");
  const std::string mark = uplink_priority_mark();
  bool prio = !c.wan.empty() && nvram_matchi("wan_priority", 1) && c.env.vlans.count(c.wan);
  if (prio) {
    r.commands.push_back({"vconfig", "set_egress_map", c.wan, "0", "6"});
    r.commands.push_back({"vconfig", "set_egress_map", c.wan, "1", "0"});
    r.modules += " nf_defrag_ipv6 nf_log_ipv6 ip6_tables nf_conntrack_ipv6 ip6table_filter ip6table_mangle xt_DSCP xt_CLASSIFY";
    mark_wan(c);
    r.addf("-A POSTROUTING", "-m mark --mark %s -j CLASSIFY --set-class 0:1", mark.c_str());
    r.addf("-A POSTROUTING", "-o %s -p udp --dport 67 -j CLASSIFY --set-class 0:0", c.wan.c_str());
    if (v6) {
      replace6(c, {"PREROUTING", "-i", c.wan, "-j", "MARK", "--set-mark", mark});
      replace6(c, {"POSTROUTING", "-o", c.wan, "-j", "MARK", "--set-mark", mark});
      replace6(c, {"POSTROUTING", "-m", "mark", "--mark", mark, "-j", "CLASSIFY", "--set-class", "0:1"});
      replace6(c, {"POSTROUTING", "-o", c.wan, "-p", "udp", "--dport", "547", "-j", "CLASSIFY", "--set-class", "0:0"});
    }
  }
  if (nvram_matchi("filter_tos", 1)) {
    r.modules += " xt_DSCP";
    if (!prio && !c.wan.empty()) mark_wan(c);
    r.addf("-A POSTROUTING", "-m mark --mark %s -j TOS --set-tos 0x00", mark.c_str());
    if (v6) replace6(c, {"POSTROUTING", "-m", "mark", "--mark", mark, "-j", "TOS", "--set-tos", "0x00"});
  }
  r.add("-A FORWARD", "-p tcp --tcp-flags SYN,RST SYN -j TCPMSS --clamp-mss-to-pmtu");
  // The dual link's LAN mark (its start adds it too, before the rebuild).
  if (nvram_match("duallink", "master") || nvram_match("duallink", "slave"))
    r.add("-A PREROUTING", "-i br0 -j MARK --set-mark 1");
  const char* proto = nvram_safe_get("wan_proto");
  if (!c.wan.empty() && (std::string_view(proto) == "iphone" || std::string_view(proto) == "android" ||
                         std::string_view(proto) == "3g")) {
    r.modules += " xt_HL";
    r.addf("-I POSTROUTING", "-o %s -j TTL --ttl-set 65", c.wan.c_str());
  }
  if (nvram_matchi("privoxy_enable", 1) && nvram_matchi("wshaper_enable", 1)) {
    if (!c.env.caps.imq) {
      r.missing("IMQ");
    } else {
      r.add("-I OUTPUT", "-p tcp --sport 8118 -j IMQ --todev 0");
      if (v6) {
        c.r.after.push_back({"ip6tables", "-t", "mangle", "-D", "OUTPUT", "-p", "tcp", "--sport", "8118", "-j", "IMQ",
                             "--todev", "0"});
        c.r.after.push_back({"ip6tables", "-t", "mangle", "-I", "OUTPUT", "-p", "tcp", "--sport", "8118", "-j", "IMQ",
                             "--todev", "0"});
      }
    }
  }
}

}  // namespace nrv::fw
