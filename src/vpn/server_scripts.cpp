// The server's scripts: the user/password check and its file, and the
// route scripts OpenVPN runs when the tunnel is up and before it goes down.
// The route-up script writes the firewall lines to "/tmp/openvpnsrv_fw.sh",
// which the firewall runs again after each load.
#include <vector>

#include "platform/sys/exec.h"
#include "platform/sys/log.h"
#include "store/nvram.h"
#include "text/lists.h"
#include "text/text.h"
#include "text/validate.h"
#include "vpn/common.h"
#include "vpn/server.h"

namespace nrv::vpn {
namespace {

using openvpn::kServerDir;
using openvpn::kServerTap;
using openvpn::kServerTun;

// Builds shell text from the settings: the OpenVPN user file, the script that checks logins
// against it, and the route-up and route-down scripts. The functions return strings and run
// nothing themselves. Both route scripts draw on fw_rules and raw_rule, one turning the rules into
// add lines and the other into delete lines, so the deletes match what was added when the settings
// are the same at both calls. Tap or tun decides much of the content: tap is bridged into br0, tun
// is routed and may be masqueraded.
bool is(const char* key, const char* v) { return nvram_match(key, v); }
bool tap() { return is("openvpn_tuntap", "tap"); }
bool ipv6_on() { return !nvram_empty("openvpn_v6netmask") && nvram_matchi("ipv6_enable", 1); }
const char* dev() { return tap() ? kServerTap : kServerTun; }

std::string dhcp_block() {
  // The words are joined by single blanks with none in front, so callers add their own blank
  // before the result.
  std::string s;
  for (const char* w : openvpn::kDhcpBlock) s += std::string(s.empty() ? "" : " ") + w;
  return s;
}

// The VPN's IPv4 network "a.b.c.0/24", "" when the settings do not hold one.
std::string vpn_net() {
  auto net = parse_ipv4(nvram_safe_get("openvpn_net"));
  auto prefix = parse_netmask(nvram_safe_get("openvpn_tunmask"));
  if (!net || !prefix) return {};
  return cidr_text(Cidr{network_of(*net, *prefix), *prefix});
}

// Gives the network as "address/length", or "" when the slash, the address or a length from 1 to
// 128 is missing. Unlike vpn_net it does not clear host bits: "fd00::1/64" keeps its final 1.
std::string vpn_net6() {
  std::string_view v = nvram_safe_get("openvpn_v6netmask");
  auto slash = v.find('/');
  if (slash == std::string_view::npos) return {};
  auto a = parse_ipv6(v.substr(0, slash));
  auto len = parse_number(v.substr(slash + 1), 1, 128);
  if (!a || !len) return {};
  return ipv6_text(*a) + "/" + std::to_string(*len);
}

// The rules of "/tmp/openvpnsrv_fw.sh" but the anti-spoofing rule, which
// needs the tunnel's address (raw_rule).
std::vector<FwRule> fw_rules() {
  std::vector<FwRule> r;
  const std::string d = dev();
  if (tap() && is("openvpn_blockmulticast", "1"))
    r.push_back({"ebtables -t nat", "POSTROUTING", "-o " + d + " --pkttype-type multicast -j DROP"});
  // DHCP is blocked in both directions, so neither side of the bridge gets leases from the other.
  // This applies when "openvpn_proxy" is "0".
  if (tap() && is("openvpn_dhcpbl", "1") && is("openvpn_proxy", "0")) {
    r.push_back({"ebtables -t nat", "PREROUTING", "-i " + d + " " + dhcp_block()});
    r.push_back({"ebtables -t nat", "POSTROUTING", "-o " + d + " " + dhcp_block()});
  }
  // Matching on state NEW drops connections opened from the tunnel, while replies to connections
  // opened towards it still pass.
  if (is("openvpn_fw", "1"))
    for (const char* chain : {"INPUT", "FORWARD"})
      r.push_back({"iptables", chain, "-i " + d + " -m state --state NEW -j DROP"});
  // A tap device is a port of br0, so the masquerading below concerns tun alone.
  if (tap()) return r;
  const std::string net = vpn_net(), net6 = ipv6_on() ? vpn_net6() : "";
  const std::string wan = script_wan_face();
  // "br+" is the iptables wildcard for every interface whose name begins with "br".
  for (auto [key, out] : {std::pair{"openvpn_allowcnwan", wan}, std::pair{"openvpn_allowcnlan", std::string("br+")}}) {
    if (!is(key, "1")) continue;
    // An empty network or interface would leave "-s" or "-o" without its value. The loop goes on
    // because a missing uplink does not prevent the "br+" rule.
    if (net.empty() || out.empty()) {
      nrv_loginfo("openvpn", "%s: no VPN network or no uplink, nothing masqueraded", key);
      continue;
    }
    r.push_back({"iptables -t nat", "POSTROUTING", "-s " + net + " -o " + out + " -j MASQUERADE", true});
    if (!net6.empty())
      r.push_back({"ip6tables -t nat", "POSTROUTING", "-s " + net6 + " -o " + out + " -j MASQUERADE", true});
  }
  return r;
}

// The anti-spoofing rule: nothing for the tunnel's network may arrive from
// elsewhere. The address is the tunnel's, checked before use.
FwRule raw_rule() {
  // The two variables stay as shell text here; their values exist once OpenVPN runs the script.
  return {"iptables -t raw", "PREROUTING", std::string("! -i ") + dev() + " -d $ifconfig_local/$ifconfig_netmask -j DROP"};
}
// This opens an "if" that the code using it must close with "fi".
const char* kRawCheck = "if ipv4 \"$ifconfig_local\" && ipv4 \"$ifconfig_netmask\"; then\n";

}  // namespace

std::string server_auth_file() {
  std::string text;
  long long want = -1;  // every pair
  const char* n = nvram_safe_get("openvpn_userpassnum");
  // A count of 0 yields an empty text. A count that does not parse leaves -1, which the limit test
  // in the loop ignores.
  if (auto v = parse_number(n, 0, 100000)) want = *v;
  else refused("openvpn_userpassnum");
  long long i = 0;
  for (std::string_view pair : split_words(nvram_safe_get("openvpn_userpass"))) {
    if (want >= 0 && i >= want) break;
    // Refused pairs count too: with a limit of 2 and a bad first pair, just the second is written.
    ++i;
    // The first "=" separates the two, so a password may contain more of them: "ann=a=b" becomes
    // the line "ann a=b".
    auto eq = pair.find('=');
    std::string_view user = pair.substr(0, eq), pass = eq == std::string_view::npos ? "" : pair.substr(eq + 1);
    if (eq == std::string_view::npos || user.empty() || pass.empty() || !safe_text(pair)) {
      // The log gives the pair's position rather than its text, which keeps passwords out of it.
      nrv_loginfo("openvpn", "openvpn_userpass: pair %lld refused: not user=password", i);
      continue;
    }
    text += std::string(user) + " " + std::string(pass) + "\n";
  }
  return text;
}

// The script splits a stored line at its first blank: "ann a=b" gives the name "ann" and the
// password "a=b". A matching name with another password does not end the search, so a user listed
// twice can log in with either. The file is redirected into the loop rather than piped, so "exit
// 0" ends the script itself and not a subshell.
std::string server_auth_script() {
  return script_head(false) +
         "# Exact string comparisons: a password is never a pattern.\n"
         "[ -n \"$username\" ] && [ -n \"$password\" ] || exit 1\n"
         "while IFS= read -r line; do\n"
         "  [ \"${line%% *}\" = \"$username\" ] || continue\n"
         "  [ \"${line#* }\" = \"$password\" ] && exit 0\n"
         "done < " + quoted_path(file_in(kServerDir, "openvpn-auth")) + "\n"
         "exit 1\n";
}

std::string server_route_up() {
  const std::string d = dev();
  const std::string fw = quoted_path(openvpn::kServerFwScript);
  std::string s = script_head();
  if (tap()) s += "brctl addif br0 " + d + "\nifconfig " + d + " 0.0.0.0 up\n";
  if (is("wshaper_enable", "1"))
    s += self("startservice") + " set_routes -f\n" + self("service") + " firewall restart\nsleep 5\n";
  if (!tap()) s += self("nvram") + " set dnsmasq_addifvpn=" + d + "\n" + self("service") + " dnsmasq restart\n";
  // The lines up to the closing EOF go into the firewall script instead of running now; ">"
  // discards the content of an earlier run.
  s += "rm -f " + fw + "\ncat << EOF > " + fw + "\n#!/bin/sh\n";
  if (tap() && is("openvpn_blockmulticast", "1")) s += "insmod ebtables 2>/dev/null\ninsmod ebtable_nat 2>/dev/null\n";
  for (const FwRule& r : fw_rules()) s += add_text(r);
  s += "EOF\n";
  // This here-document is separate because its rule depends on the address check. Its EOF is
  // unquoted, so the shell puts in the addresses while OpenVPN's variables are set, and the
  // firewall can rerun the file later without them.
  if (is("openvpn_mit", "1")) s += kRawCheck + ("cat << EOF >> " + fw + "\n" + add_text(raw_rule()) + "EOF\nfi\n");
  s += "chmod 0700 " + fw + "\n" + fw + "\nexit 0\n";
  return s;
}

std::string server_route_down() {
  const std::string d = dev();
  std::string s = script_head();
  for (const FwRule& r : fw_rules()) s += del_text(r);
  // No here-document is needed: the delete command runs at once, with the variables from OpenVPN's
  // environment.
  if (is("openvpn_mit", "1")) s += kRawCheck + del_text(raw_rule()) + "fi\n";
  if (tap())
    s += "brctl delif br0 " + d + "\nifconfig " + d + " down\n";
  else
    s += self("nvram") + " unset dnsmasq_addifvpn\n" + self("service") + " dnsmasq restart\n";
  s += "exit 0\n";
  return s;
}

}  // namespace nrv::vpn
