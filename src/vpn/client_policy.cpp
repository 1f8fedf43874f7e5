// The client's policy list: each line parsed into a rule of table 10 from a
// fixed set of words with checked values (never handed to a shell or to
// "ip" as text), and the routing the start puts in place before the tunnel
// is up.
#include <string>

#include "daemons/openvpn.h"
#include "platform/net/route_ext.h"
#include "platform/sys/log.h"
#include "store/nvram.h"
#include "text/text.h"
#include "text/validate.h"
#include "vpn/client.h"
#include "vpn/common.h"

namespace nrv::vpn {
namespace {

using openvpn::kPolicyTable;

// Returning nullopt lets a parser set the reason and leave in one statement.
std::nullopt_t bad(std::string& why, const char* what) {
  why = what;
  return std::nullopt;
}

// An address as the list takes it: a dotted quad with an optional prefix
// length 1-32, or "all".
std::optional<Cidr> parse_address(std::string_view v) {
  // Prefix 0 comes only from "all", since a written length must be 1 to 32. The route scripts rely
  // on this: they print no address match for prefix 0.
  if (v == "all") return Cidr{in_addr{0}, 0};
  auto slash = v.find('/');
  // Without a slash the position is npos and substr takes the whole text.
  auto a = parse_ipv4(v.substr(0, slash));
  if (!a) return std::nullopt;
  if (slash == std::string_view::npos) return Cidr{*a, 32};
  auto len = parse_number(v.substr(slash + 1), 1, 32);
  if (!len) return std::nullopt;
  const int prefix = static_cast<int>(*len);
  return Cidr{network_of(*a, prefix), prefix};
}

// The three names map to their IP protocol numbers. 0 is refused, and 255 as the upper limit keeps
// the cast from losing bits.
std::optional<uint8_t> parse_proto(std::string_view v) {
  if (v == "tcp") return 6;
  if (v == "udp") return 17;
  if (v == "icmp") return 1;
  auto n = parse_number(v, 1, 255);
  if (!n) return std::nullopt;
  return static_cast<uint8_t>(*n);
}

}  // namespace

std::optional<PolicyRule> parse_policy_line(std::string_view line, std::string& why) {
  std::vector<std::string_view> w = split_words(line);
  // The word list holds views, so this string has to live as long as `w` is used.
  std::string from_word = "from";
  if (!w.empty() && w[0][0] >= '0' && w[0][0] <= '9') w.insert(w.begin(), from_word);
  // Has to be tested by itself: zero words are an even count and would give a rule without a
  // selector, matching all traffic.
  if (w.empty()) return bad(why, "is empty");
  // An even count is what makes w[i + 1] valid in the loop.
  if (w.size() % 2) return bad(why, "is not a list of word and value");
  PolicyRule r;
  r.table = kPolicyTable;
  unsigned seen = 0;
  static const char* const kWords[] = {"from", "to", "iif", "oif", "fwmark", "ipproto", "sport", "dport"};
  for (size_t i = 0; i < w.size(); i += 2) {
    std::string_view key = w[i], v = w[i + 1];
    // Each word owns one bit by its place in the table: "iif" is at 2 and gets 4. Zero after the
    // search means an unknown word, and a bit already in `seen` means a repeated one.
    unsigned bit = 0;
    for (unsigned k = 0; k < std::size(kWords); ++k)
      if (key == kWords[k]) bit = 1u << k;
    if (!bit) return bad(why, "is not a valid rule");
    if (seen & bit) return bad(why, "names a selector twice");
    seen |= bit;
    if (key == "from" || key == "to") {
      auto c = parse_address(v);
      if (!c) return bad(why, "has NO valid IP address");
      (key == "from" ? r.from : r.to) = *c;
    } else if (key == "iif" || key == "oif") {
      if (!script_ifname(v)) return bad(why, "has no valid interface");
      (key == "iif" ? r.iif : r.oif) = std::string(v);
    } else if (key == "fwmark") {
      auto slash = v.find('/');
      auto mark = parse_u32(v.substr(0, slash));
      // Without a slash all 32 bits of the mark are compared; "16/255" compares only the low
      // eight.
      auto mask = slash == std::string_view::npos ? std::optional<uint32_t>(0xffffffff) : parse_u32(v.substr(slash + 1));
      if (!mark || !mask) return bad(why, "has no valid mark");
      r.fwmark = *mark;
      r.fwmask = *mask;
    } else if (key == "ipproto") {
      auto p = parse_proto(v);
      if (!p) return bad(why, "has no valid protocol");
      r.ipproto = *p;
    } else {
      // Only "sport" and "dport" get here. A word added to kWords needs a branch of its own above,
      // or its value is parsed as ports.
      auto p = parse_port_range(v);
      if (!p) return bad(why, "has no valid port");
      (key == "sport" ? r.sport : r.dport) = *p;
    }
  }
  return r;
}

std::vector<PolicyRule> policy_rules() {
  nrv_loginfo("openvpn", "PBR via tunnel now using setroute_pbr(): %s",
              shown(nvram_safe_get("openvpncl_route"), 400).c_str());
  std::vector<PolicyRule> out;
  for (std::string_view line : split_fields(nvram_safe_get("openvpncl_route"), "\n")) {
    // A comment, or the end of the line at a '#' or a carriage return.
    line = line.substr(0, line.find_first_of("#\r"));
    if (split_words(line).empty()) continue;
    std::string why;
    if (auto r = parse_policy_line(line, why)) {
      // One bad line does not stop the others, and the good ones keep the order of the list.
      out.push_back(*r);
      continue;
    }
    nrv_loginfo("openvpn", "ip rule %s %s, not added to table %u", shown(line, 200).c_str(), why.c_str(),
                kPolicyTable);
  }
  return out;
}

bool policy_mode() {
  return !nvram_empty("openvpncl_route") && (nvram_match("openvpncl_spbr", "1") || nvram_match("openvpncl_spbr", "2"));
}

std::string client_wan_gateway() {
  auto gw = parse_ipv4(nvram_safe_get("wan_gateway"));
  if (!gw || gw->s_addr == 0) return {};
  return ipv4_text(*gw);
}

// The order matters: the table is emptied, then gets its default route and the main table's
// routes, and only then do the rules send traffic to it.
void apply_policy_routing(const std::vector<PolicyRule>& rules) {
  const std::string list = shown(nvram_safe_get("openvpncl_route"), 400);
  openvpn::clean_policy_table();
  RouteSpec def;
  def.table = kPolicyTable;
  // With the killswitch in mode 1, selected traffic that finds no closer route is rejected instead
  // of leaving by the uplink.
  if (nvram_match("openvpncl_killswitch", "1") && nvram_match("openvpncl_spbr", "1")) {
    def.type = RouteType::prohibit;
    route_spec_add(def);
    nrv_loginfo("openvpn", "PBR killswitch is active using: %s", list.c_str());
  } else {
    // Without a gateway no default is added, and a lookup that finds nothing here goes on to the
    // next routing rule.
    if (std::string gw = client_wan_gateway(); !gw.empty()) {
      def.gateway = parse_ipv4(gw);
      route_spec_add(def);
    }
    nrv_loginfo("openvpn", "PBR is active but NO killwitch: %s", list.c_str());
  }
  // 254 is the number Linux gives the main table.
  route_copy_table(254, kPolicyTable);
  rule_add_all(rules);
}

}  // namespace nrv::vpn
