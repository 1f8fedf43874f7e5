// The client's route scripts. OpenVPN runs route-up.sh once the tunnel is
// up, with the far end's values in the environment: each is checked (a
// dotted quad, or it is dropped) before any use, and only the pushed DNS
// servers that are addresses are taken. Everything from the settings is
// printed into the scripts from its parsed form at the start. The firewall
// lines go to "/tmp/openvpncl_fw.sh", which the firewall runs again after
// each load.
#include <vector>

#include "platform/sys/log.h"
#include "store/nvram.h"
#include "text/text.h"
#include "text/validate.h"
#include "vpn/client.h"
#include "vpn/common.h"

namespace nrv::vpn {
namespace {

using openvpn::kClientDir;
using openvpn::kPolicyTable;

bool is(const char* key, const char* v) { return nvram_match(key, v); }
bool tun() { return client_dev() == "tun1"; }
// A tap device in the LAN bridge, without NAT.
bool bridged() { return !tun() && is("openvpncl_bridge", "1") && is("openvpncl_nat", "0"); }
bool killswitch_escape() { return is("openvpncl_killswitch", "1") && is("openvpncl_spbr", "2"); }

const char* kCheckValues =
    "# The far end's values: dotted quads, or nothing.\n"
    "for v in ifconfig_local ifconfig_netmask route_vpn_gateway route_net_gateway; do\n"
    "  eval \"x=\\${$v-}\"\n"
    "  ipv4 \"$x\" || eval \"$v=\"\n"
    "done\n"
    "[ -n \"$ifconfig_netmask\" ] && vpn_netmask=\"/$ifconfig_netmask\"\n";

// The traffic of a rule's sources, as iptables matches: "-s 192.168.1.0/24",
// "-i br1" or both; "" for a rule that names neither.
std::string source_match(const PolicyRule& r) {
  std::string m;
  if (r.from && r.from->prefix) m = "-s " + cidr_text(*r.from);
  if (!r.iif.empty()) m += std::string(m.empty() ? "" : " ") + "-i " + r.iif;
  return m;
}

std::string ports(const char* opt, const std::optional<PortRange>& p) {
  if (!p) return {};
  return std::string(" ") + opt + " " + std::to_string(p->lo) + (p->hi != p->lo ? ":" + std::to_string(p->hi) : "");
}

// The accepts of chain "vpn-pbr": what a rule selects, in iptables words.
// Ports need a protocol: TCP and UDP both unless the rule names one.
std::vector<std::string> escape_matches(const PolicyRule& r) {
  std::string m = source_match(r);
  if (r.to && r.to->prefix) m += (m.empty() ? "" : " ") + ("-d " + cidr_text(*r.to));
  if (r.fwmark) m += (m.empty() ? "" : " ") + format("-m mark --mark 0x%x/0x%x", *r.fwmark, r.fwmask);
  const std::string p = ports("--sport", r.sport) + ports("--dport", r.dport);
  std::vector<std::string> out;
  const std::string lead = m.empty() ? "" : m + " ";
  if (r.ipproto)
    out.push_back(lead + "-p " + std::to_string(r.ipproto) + p);
  else if (!p.empty())
    for (const char* proto : {"tcp", "udp"}) out.push_back(lead + "-p " + proto + p);
  else if (!m.empty())
    out.push_back(m);
  return out;
}

// The hook of "vpn-pbr" into FORWARD towards the uplink; on an access point
// ("wan_proto" disabled) for what comes from the LAN bridge.
std::string escape_hook() {
  std::string q = is("wan_proto", "disabled") ? "-i br0 " : "";
  const std::string wan = script_wan_face();
  if (!wan.empty()) q += "-o " + wan + " ";
  return q + "-j vpn-pbr";
}

std::vector<FwRule> fw_rules(const std::string& dev) {
  std::vector<FwRule> r;
  if (is("openvpncl_nat", "1")) r.push_back({"iptables -t nat", "POSTROUTING", "-o " + dev + " -j MASQUERADE"});
  if (bridged() && is("openvpncl_blockmulticast", "1"))
    r.push_back({"ebtables -t nat", "POSTROUTING", "-o " + dev + " --pkttype-type multicast -j DROP"});
  if (tun() && is("openvpncl_fw", "0"))
    for (const char* chain : {"INPUT", "FORWARD"})
      r.push_back({"iptables", chain, "-i " + dev + " -m state --state NEW -j ACCEPT"});
  return r;
}

FwRule raw_rule(const std::string& dev) {
  return {"iptables -t raw", "PREROUTING", "! -i " + dev + " -d $ifconfig_local$vpn_netmask -j DROP"};
}

// Every rule that looks up the policy table goes.
std::string clear_rules() {
  return "n=0\nwhile [ $n -lt 256 ] && ip rule del table " + std::to_string(kPolicyTable) +
         " 2>/dev/null; do n=$((n+1)); done\n";
}

// The pushed DNS servers ("dhcp-option DNS <address>") into "alldns".
const char* kCollectDns =
    "alldns=\n"
    "i=1\n"
    "while [ $i -le 64 ]; do\n"
    "  eval \"opt=\\${foreign_option_$i-}\"\n"
    "  [ -n \"$opt\" ] || break\n"
    "  case \"$opt\" in\n"
    "    \"dhcp-option DNS \"*)\n"
    "      ns=${opt#dhcp-option DNS }\n"
    "      if ipv4 \"$ns\"; then alldns=\"$alldns $ns\"; else log \"OpenVPN DNS server refused: not an IPv4 address\"; fi ;;\n"
    "  esac\n"
    "  i=$((i+1))\n"
    "done\n";

}  // namespace

std::string client_route_up(const std::vector<PolicyRule>& rules) {
  const std::string dev = client_dev();
  const std::string fw = quoted_path(openvpn::kClientFwScript), undo = quoted_path(openvpn::kClientUndo);
  const std::string resolv = quoted_path("/tmp/resolv.dnsmasq"), isp = quoted_path("/tmp/resolv.dnsmasq_isp");
  const bool pbr = policy_mode() && !rules.empty();
  const std::string table = std::to_string(kPolicyTable);
  std::string s = script_head() + kCheckValues;
  if (bridged()) {
    s += "brctl addif br0 " + dev + "\nifconfig " + dev + " 0.0.0.0 up\n";
    auto ip = parse_ipv4(nvram_safe_get("openvpncl_ip"));
    auto mask = parse_netmask(nvram_safe_get("openvpncl_mask"));
    if (ip && mask) s += "ifconfig " + dev + " " + ipv4_text(*ip) + " netmask " + ipv4_text(prefix_to_mask(*mask)) + " up\n";
  }
  if (is("wshaper_enable", "1"))
    s += self("startservice") + " set_routes -f\n" + self("service") + " firewall restart\nsleep 5\n";
  s += "rm -f " + fw + "\ncat << EOF > " + fw + "\n#!/bin/sh\n";
  if (bridged() && is("openvpncl_blockmulticast", "1")) s += "insmod ebtables 2>/dev/null\ninsmod ebtable_nat 2>/dev/null\n";
  for (const FwRule& r : fw_rules(dev)) s += add_text(r);
  s += "EOF\n";
  if (is("openvpncl_mit", "1"))
    s += "if [ -n \"$ifconfig_local\" ]; then\ncat << EOF >> " + fw + "\n" + add_text(raw_rule(dev)) + "EOF\nfi\n";
  s += "chmod 0700 " + fw + "\n";

  if (tun()) {
    s += kCollectDns;
    s += "if [ -n \"$alldns\" ]; then\n";
    if (is("openvpncl_splitdns", "1") && pbr) {
      // The policy sources ask the tunnel's first DNS server; the rest of
      // the LAN and the router keep the uplink's.
      s += "  set -- $alldns\n  rm -f " + undo + "\n";
      for (const PolicyRule& r : rules) {
        const std::string src = source_match(r);
        if (src.empty()) continue;
        for (const char* proto : {"udp", "tcp"}) {
          FwRule dnat{"iptables -t nat", "PREROUTING", std::string("-p ") + proto + " " + src +
                                                           " --dport 53 -j DNAT --to-destination $1"};
          s += "  echo \"" + del_text(dnat).substr(0, del_text(dnat).size() - 1) + "\" >> " + fw + "\n";
          s += "  echo \"" + dnat.tool + " -I " + dnat.chain + " " + dnat.rule + "\" >> " + fw + "\n";
          s += "  echo \"" + dnat.tool + " -D " + dnat.chain + " " + dnat.rule + "\" >> " + undo + "\n";
        }
      }
      s += "  log \"OpenVPN split DNS invoked\"\n";
    } else {
      s += "  [ -f " + isp + " ] || cp " + resolv + " " + isp + " 2>/dev/null\n";
      s += "  for ns in $alldns; do echo \"nameserver $ns\"; done > " + resolv + "\n";
      s += "  " + self("nvram") + " set \"openvpn_get_dns=${alldns# }\"\n";
    }
    s += "  for ns in $alldns; do ip route add \"$ns\" dev " + dev + " 2>/dev/null; done\n";
    s += "else\n  log \"OpenVPN No VPN DNS servers available\"\nfi\n";
  }
  if (killswitch_escape() && pbr) {
    s += "cat << EOF >> " + fw + "\niptables -N vpn-pbr 2>/dev/null\niptables -F vpn-pbr\n";
    for (const PolicyRule& r : rules)
      for (const std::string& m : escape_matches(r)) s += "iptables -A vpn-pbr " + m + " -j ACCEPT\n";
    s += add_text({"iptables", "FORWARD", escape_hook()}) + "EOF\n";
    s += "log \"OpenVPN firewall PBR via WAN escape\"\n";
  }
  s += fw + "\n";

  if (pbr) {
    s += clear_rules();
    if (tun()) {
      s += "ip route flush table " + table + "\n";
      if (is("openvpncl_spbr", "1"))
        s += "if [ -n \"$route_vpn_gateway\" ]; then\n"
             "  ip route add 0.0.0.0/1 via \"$route_vpn_gateway\" table " + table + "\n"
             "  ip route add 128.0.0.0/1 via \"$route_vpn_gateway\" table " + table + "\n"
             "fi\n";
      const std::string gw = client_wan_gateway();
      if (is("openvpncl_spbr", "1") && is("openvpncl_killswitch", "1"))
        s += "ip route add prohibit default table " + table + "\n";
      else if (!gw.empty())
        s += "ip route add default via " + gw + " table " + table + "\n";
      s += "ip route show | grep -Ev '^default |^0.0.0.0/1 |^128.0.0.0/1 ' | while read route; do ip route add $route table " +
           table + " >/dev/null 2>&1; done\n";
    }
    for (const PolicyRule& r : rules) s += "ip rule add " + rule_text(r) + "\n";
  }
  s += "ip route flush cache\n";
  s += "echo \"$route_vpn_gateway $route_net_gateway " + client_wan_gateway() + "\" >> " +
       quoted_path("/tmp/gateway.txt") + "\n";
  s += "exit 0\n";
  return s;
}

std::string client_route_down(const std::vector<PolicyRule>& rules) {
  const std::string dev = client_dev();
  const std::string undo = quoted_path(openvpn::kClientUndo);
  const bool pbr = policy_mode() && !rules.empty();
  std::string s = script_head() + kCheckValues;
  if (bridged())
    s += "brctl delif br0 " + dev + "\nifconfig " + dev + " down\n";
  else
    s += "ifconfig " + dev + " down\n";
  for (const FwRule& r : fw_rules(dev)) s += del_text(r);
  if (pbr)
    s += "if [ \"$(" + self("nvram") + " get openvpncl_enable)\" != 1 ]; then\n" + clear_rules() +
         "ip route flush table " + std::to_string(kPolicyTable) + "\nfi\n";
  if (tun()) {
    const std::string resolv = quoted_path("/tmp/resolv.dnsmasq"), isp = quoted_path("/tmp/resolv.dnsmasq_isp");
    s += "[ -f " + isp + " ] && mv " + isp + " " + resolv + "\n";
    s += self("nvram") + " unset openvpn_get_dns\n";
  }
  if (is("openvpncl_mit", "1")) s += "if [ -n \"$ifconfig_local\" ]; then\n" + del_text(raw_rule(dev)) + "fi\n";
  s += "[ -f " + undo + " ] && sh " + undo + "\nrm -f " + undo + "\n";
  if (killswitch_escape() && pbr)
    s += del_text({"iptables", "FORWARD", escape_hook()}) + "iptables -F vpn-pbr 2>/dev/null\niptables -X vpn-pbr 2>/dev/null\n";
  s += "ip route flush cache\nexit 0\n";
  return s;
}

}  // namespace nrv::vpn
