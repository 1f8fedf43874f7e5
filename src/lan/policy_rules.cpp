// "pbr_rule" entries as kernel policy rules. Each entry is compared with the
// kernel's rules: "add" installs it once, "del" removes only identical rules,
// and the kernel's own rules are never touched.
#include <cstring>

#include "lan/routes.h"
#include "platform/sys/log.h"
#include "text/lists.h"

namespace nrv::lan {
namespace {

// Returning nullopt_t lets a parser set the reason and leave in one statement, whatever type its
// optional holds.
std::nullopt_t reject(std::string& why, const std::string& text) {
  why = text;
  return std::nullopt;
}

std::optional<Cidr> parse_selector(std::string_view v) {
  // Prefix 0 matches every address. selects_something counts it as no selector, so "all" alone
  // does not make an entry valid.
  if (v == "all" || v == "default") return Cidr{in_addr{0}, 0};
  auto c = parse_cidr(v, 32);
  if (!c) return std::nullopt;
  return Cidr{network_of(c->addr, c->prefix), c->prefix};
}

std::optional<uint8_t> parse_ipproto(std::string_view v) {
  static const struct {
    const char* name;
    uint8_t number;
  } names[] = {{"icmp", 1}, {"igmp", 2}, {"tcp", 6}, {"udp", 17}, {"gre", 47}, {"esp", 50}, {"ah", 51}, {"sctp", 132}};
  for (const auto& n : names)
    if (v == n.name) return n.number;
  // Anything that is not one of the names must be a number from 1 to 255; 0 is refused.
  auto num = parse_number(v, 1, 255);
  if (!num) return std::nullopt;
  return static_cast<uint8_t>(*num);
}

std::optional<RuleAction> parse_type(std::string_view v) {
  if (v == "unicast") return RuleAction::lookup;
  if (v == "blackhole") return RuleAction::blackhole;
  if (v == "unreachable") return RuleAction::unreachable;
  if (v == "prohibit") return RuleAction::prohibit;
  return std::nullopt;
}

// "FROM/TO" realm numbers or one raw number.
std::optional<uint32_t> parse_realms(std::string_view v) {
  auto slash = v.find('/');
  if (slash == std::string_view::npos) return parse_u32(v);
  auto from = parse_number(v.substr(0, slash), 0, 0xffff), to = parse_number(v.substr(slash + 1), 0, 0xffff);
  if (!from || !to) return std::nullopt;
  // FROM fills the upper 16 bits and TO the lower 16, so "1/2" gives 0x10002. Both were limited to
  // 0xffff above, so neither half can spill into the other.
  return static_cast<uint32_t>(*from << 16 | *to);
}

// An entry of wildcards only ("from all", a priority alone) would at best
// duplicate the kernel's main rule; deleting it, the kernel's own rules.
bool selects_something(const PolicyRule& r) {
  // The invert flag and the priority are left out on purpose of this test: neither narrows what a
  // rule matches. A table or an action other than lookup is enough by itself.
  return (r.from && r.from->prefix) || (r.to && r.to->prefix) || r.tos || r.fwmark || !r.iif.empty() ||
         !r.oif.empty() || r.ipproto || r.sport || r.dport || r.table || r.action != RuleAction::lookup || r.realms ||
         r.suppress_prefixlength;
}

}  // namespace

// Field 0 is a hex mask in which bit n says whether field n counts; bit 0 is the exception and
// inverts the rule. The first bad field ends the parse with its reason in `why`, so a half-read
// rule is never returned.
std::optional<PolicyRule> parse_policy_rule(std::string_view entry, std::string& why) {
  auto flags = parse_hex(entry_field(entry, 0, "><:"), 0xffff);
  if (!flags) return reject(why, "bad flags");
  auto field = [entry](int i) { return entry_field(entry, i, "><:,"); };
  // A set bit with an empty field counts as not given and is no error. With flags 5, the rule is
  // inverted and field 2 is read, while text in field 1 is ignored because bit 0x2 is clear.
  auto on = [&](unsigned bit, int i) { return (*flags & bit) && !field(i).empty(); };
  PolicyRule r;
  r.invert = *flags & 0x1;
  if (on(0x2, 1)) {
    if (!(r.from = parse_selector(field(1)))) return reject(why, "bad from");
  }
  if (on(0x4, 2)) {
    if (!(r.to = parse_selector(field(2)))) return reject(why, "bad to");
  }
  if (on(0x8, 3)) {
    auto p = parse_number(field(3), 0, 0xffffffffLL);
    if (!p) return reject(why, "bad priority");
    // Add and delete both parse through here, so neither can name a priority reserved for the
    // kernel's rules.
    if (protected_rule_priority(static_cast<uint32_t>(*p))) return reject(why, "priority of a kernel rule");
    r.priority = static_cast<uint32_t>(*p);
  }
  if (on(0x10, 4)) {
    auto tos = parse_hex(field(4), 0xff);
    if (!tos) return reject(why, "bad tos");
    r.tos = static_cast<uint8_t>(*tos);
  }
  if (on(0x20, 5)) {
    std::string_view v = field(5);
    auto slash = v.find('/');
    // Without a slash, substr(0, npos) yields the whole field as the mark and the mask defaults to
    // all 32 bits. "16/255" gives mark 16 with mask 255.
    auto mark = parse_u32(v.substr(0, slash));
    auto mask = slash == std::string_view::npos ? std::optional<uint32_t>(0xffffffff) : parse_u32(v.substr(slash + 1));
    if (!mark || !mask) return reject(why, "bad fwmark");
    r.fwmark = *mark;
    r.fwmask = *mask;
  }
  if (on(0x40, 6)) {
    auto realms = parse_realms(field(6));
    if (!realms) return reject(why, "bad realms");
    r.realms = *realms;
  }
  if (on(0x80, 7)) {
    auto table = parse_route_table(field(7));
    if (!table) return reject(why, "bad table");
    r.table = *table;
  }
  if (on(0x100, 8)) {
    auto n = parse_number(field(8), 0, 32);
    if (!n) return reject(why, "bad suppress_prefixlength");
    r.suppress_prefixlength = static_cast<uint32_t>(*n);
  }
  if (on(0x200, 9)) {
    if (!valid_ifname(field(9))) return reject(why, "bad iif");
    r.iif = std::string(field(9));
  }
  // Bit 0x8000 is 1 << 15, so it still follows the bit-to-field pattern although it is handled
  // beside iif.
  if (on(0x8000, 15)) {
    if (!valid_ifname(field(15))) return reject(why, "bad oif");
    r.oif = std::string(field(15));
  }
  // The kernel dropped rule NAT long ago: such an entry cannot be installed.
  if (on(0x400, 10)) return reject(why, "nat is not supported");
  if (on(0x800, 11)) {
    auto type = parse_type(field(11));
    if (!type) return reject(why, "bad type");
    r.action = *type;
  }
  if (on(0x1000, 12)) {
    auto proto = parse_ipproto(field(12));
    if (!proto) return reject(why, "bad ipproto");
    r.ipproto = *proto;
  }
  if (on(0x2000, 13)) {
    if (!(r.sport = parse_port_range(field(13)))) return reject(why, "bad sport");
  }
  if (on(0x4000, 14)) {
    if (!(r.dport = parse_port_range(field(14)))) return reject(why, "bad dport");
  }
  // This has to come last, since it looks at the fields filled in by all the steps above.
  if (!selects_something(r)) return reject(why, "selects nothing");
  return r;
}

}  // namespace nrv::lan

// Returns -1 only for an action other than "add" or "del". Otherwise the result is 0 once the list
// is walked, even if entries were skipped, so it does not tell whether a rule was installed.
int apply_policy_rules(const char* action, std::string_view list) {
  bool add = std::strcmp(action, "add") == 0;
  if (!add && std::strcmp(action, "del") != 0) return -1;
  for (auto entry : nrv::words(list)) {
    std::string why;
    auto rule = nrv::lan::parse_policy_rule(entry, why);
    if (!rule) {
      // The entry is a view into the list without its own terminator, hence the explicit length.
      nrv_loginfo("set_routes", "pbr_rule: skipped \"%.*s\": %s", static_cast<int>(entry.size()), entry.data(),
                  why.c_str());
      continue;
    }
    nrv_debug(0, "ip rule %s %s\n", action, nrv::rule_text(*rule).c_str());
    if (add)
      nrv::rule_add(*rule);
    else
      nrv::rule_del(*rule);
  }
  return 0;
}
