// Policy rules (FRA_* attributes of struct fib_rule_hdr) over rtnetlink.
#include "platform/net/rules.h"

#include <linux/fib_rules.h>
#include <linux/rtnetlink.h>

#include <cerrno>
#include <unordered_map>

#include "platform/net/net_internal.h"
#include "platform/sys/root.h"

using namespace nrv::net;

namespace nrv {
namespace {

constexpr uint32_t kMainTable = 254;

// A lookup rule with table 0 means main, while the kernel reports 254. Comparing, hashing,
// printing and sending all go through here so that both forms count as the same rule. For other
// actions 0 stays 0.
uint32_t table_of(const PolicyRule& r) {
  return r.table == 0 && r.action == RuleAction::lookup ? kMainTable : r.table;
}

bool same_cidr(const std::optional<Cidr>& a, const std::optional<Cidr>& b) {
  int pa = a ? a->prefix : 0, pb = b ? b->prefix : 0;
  if (pa != pb) return false;
  return pa == 0 || network_of(a->addr, pa).s_addr == network_of(b->addr, pb).s_addr;
}

// Here a missing range differs from every range given, even one that covers all ports.
bool same_range(const std::optional<PortRange>& a, const std::optional<PortRange>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || (a->lo == b->lo && a->hi == b->hi);
}

const char* action_word(RuleAction a) {
  switch (a) {
    case RuleAction::blackhole: return "blackhole";
    case RuleAction::unreachable: return "unreachable";
    case RuleAction::prohibit: return "prohibit";
    default: return "lookup";
  }
}

std::string range_text(const PortRange& p) {
  return p.lo == p.hi ? std::to_string(p.lo) : std::to_string(p.lo) + "-" + std::to_string(p.hi);
}

// The longest result, "0xffffffff", takes 11 bytes with its terminator.
std::string hex(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%x", v);
  return buf;
}

// `ok` stays false for another family or a message that does not parse, and the returned rule is
// then not to be used. A rule with unknown attributes is still ok, but marked foreign.
PolicyRule parse_kernel_rule(nlmsghdr* h, bool& ok) {
  PolicyRule r;
  ok = false;
  auto* frh = static_cast<fib_rule_hdr*>(NLMSG_DATA(h));
  if (frh->family != AF_INET) return r;
  nlattr* tb[FRA_MAX + 1];
  if (!parse_attrs(h, sizeof(fib_rule_hdr), tb, FRA_MAX)) return r;
  r.invert = frh->flags & FIB_RULE_INVERT;
  r.tos = frh->tos;
  r.table = tb[FRA_TABLE] ? attr_u32(tb[FRA_TABLE]) : frh->table;
  // The priority is set even when the kernel leaves it out, which it does for 0. rule_del and
  // rule_del_table dereference it without a check and depend on this.
  r.priority = tb[FRA_PRIORITY] ? attr_u32(tb[FRA_PRIORITY]) : 0;
  switch (frh->action) {
    case FR_ACT_TO_TBL: r.action = RuleAction::lookup; break;
    case FR_ACT_BLACKHOLE: r.action = RuleAction::blackhole; break;
    case FR_ACT_UNREACHABLE: r.action = RuleAction::unreachable; break;
    case FR_ACT_PROHIBIT: r.action = RuleAction::prohibit; break;
    // The action keeps its default, lookup, so code that looks at the action of a listed rule has
    // to test foreign as well.
    default: r.foreign = true;
  }
  if (frh->src_len) r.from = Cidr{in_addr{tb[FRA_SRC] ? attr_u32(tb[FRA_SRC]) : 0}, frh->src_len};
  if (frh->dst_len) r.to = Cidr{in_addr{tb[FRA_DST] ? attr_u32(tb[FRA_DST]) : 0}, frh->dst_len};
  // Either attribute alone makes a mark: a lone mask means mark 0 under that mask, and a lone mark
  // gets the full mask, the default of PolicyRule.
  if (tb[FRA_FWMARK] || tb[FRA_FWMASK]) {
    r.fwmark = tb[FRA_FWMARK] ? attr_u32(tb[FRA_FWMARK]) : 0;
    r.fwmask = tb[FRA_FWMASK] ? attr_u32(tb[FRA_FWMASK]) : 0xffffffff;
  }
  if (tb[FRA_FLOW]) r.realms = attr_u32(tb[FRA_FLOW]);
  if (tb[FRA_SUPPRESS_PREFIXLEN]) {
    uint32_t v = attr_u32(tb[FRA_SUPPRESS_PREFIXLEN]);
    // All ones is the kernel's way of saying that no limit is set. Kept as a value, it would make
    // the rule differ from a wanted one without the field.
    if (v != 0xffffffff) r.suppress_prefixlength = v;
  }
  if (tb[FRA_IIFNAME]) r.iif = attr_string(tb[FRA_IIFNAME]);
  if (tb[FRA_OIFNAME]) r.oif = attr_string(tb[FRA_OIFNAME]);
  if (tb[FRA_IP_PROTO]) r.ipproto = attr_u8(tb[FRA_IP_PROTO]);
  auto range = [&](int type) -> std::optional<PortRange> {
    // The length is checked before the payload is read as a struct.
    if (!tb[type] || attr_len(tb[type]) < static_cast<int>(sizeof(fib_rule_port_range))) return std::nullopt;
    auto* p = static_cast<const fib_rule_port_range*>(attr_data(tb[type]));
    return PortRange{p->start, p->end};
  };
  r.sport = range(FRA_SPORT_RANGE);
  r.dport = range(FRA_DPORT_RANGE);
  // These attributes have no field in PolicyRule. Marking the rule foreign keeps same_rule from
  // matching it, and so keeps it from being deleted or put back without them.
  if (tb[FRA_GOTO] || tb[FRA_L3MDEV] || tb[FRA_UID_RANGE] || tb[FRA_TUN_ID]) r.foreign = true;
  if (tb[FRA_SUPPRESS_IFGROUP] && attr_u32(tb[FRA_SUPPRESS_IFGROUP]) != 0xffffffff) r.foreign = true;
  ok = true;
  return r;
}

// One RTM_NEWRULE or RTM_DELRULE carrying every field of `r`.
int change(int type, int flags, const PolicyRule& r) {
  fib_rule_hdr frh{};
  frh.family = AF_INET;
  frh.src_len = static_cast<uint8_t>(r.from ? r.from->prefix : 0);
  frh.dst_len = static_cast<uint8_t>(r.to ? r.to->prefix : 0);
  frh.tos = r.tos;
  uint32_t table = table_of(r);
  // A table above 255 does not fit the header's 8 bits; FRA_TABLE carries the full number.
  frh.table = static_cast<uint8_t>(table < 256 ? table : unsigned{RT_TABLE_UNSPEC});
  frh.action = static_cast<uint8_t>(r.action);
  frh.flags = r.invert ? FIB_RULE_INVERT : 0;
  Request req(type, NLM_F_ACK | flags, &frh, sizeof frh);
  if (table) req.put_u32(FRA_TABLE, table);
  // Without a priority the kernel picks one on add. The deletes in this code pass a priority read
  // from the kernel.
  if (r.priority) req.put_u32(FRA_PRIORITY, *r.priority);
  // Host bits are cleared before sending, so the kernel holds the same network that same_cidr
  // compares.
  if (frh.src_len) req.put_u32(FRA_SRC, network_of(r.from->addr, r.from->prefix).s_addr);
  if (frh.dst_len) req.put_u32(FRA_DST, network_of(r.to->addr, r.to->prefix).s_addr);
  if (r.fwmark) {
    // The mask goes along with each mark, the full one too, so that the request names it.
    req.put_u32(FRA_FWMARK, *r.fwmark);
    req.put_u32(FRA_FWMASK, r.fwmask);
  }
  if (r.realms) req.put_u32(FRA_FLOW, r.realms);
  if (r.suppress_prefixlength) req.put_u32(FRA_SUPPRESS_PREFIXLEN, *r.suppress_prefixlength);
  if (!r.iif.empty()) req.put_string(FRA_IIFNAME, r.iif);
  if (!r.oif.empty()) req.put_string(FRA_OIFNAME, r.oif);
  if (r.ipproto) req.put_u8(FRA_IP_PROTO, r.ipproto);
  if (r.sport) {
    fib_rule_port_range p{static_cast<uint16_t>(r.sport->lo), static_cast<uint16_t>(r.sport->hi)};
    req.put(FRA_SPORT_RANGE, &p, sizeof p);
  }
  if (r.dport) {
    fib_rule_port_range p{static_cast<uint16_t>(r.dport->lo), static_cast<uint16_t>(r.dport->hi)};
    req.put(FRA_DPORT_RANGE, &p, sizeof p);
  }
  return req.send();
}

// A hash of every field same_rule compares exactly (all but the
// priority): rules it finds alike have the same key.
uint64_t match_key(const PolicyRule& r) {
  // The key may leave out a field that same_rule compares, at the cost of more candidates, but it
  // must not hold one that same_rule ignores or treats more loosely: equal rules would then get
  // different keys and be added twice.
  uint64_t h = 1469598103934665603ull;
  auto add = [&h](uint64_t v) {
    // Each value is mixed in as eight bytes, lowest first, whatever its own width.
    for (int i = 0; i < 8; ++i, v >>= 8) h = (h ^ (v & 0xff)) * 1099511628211ull;
  };
  auto add_cidr = [&add](const std::optional<Cidr>& c) {
    const int prefix = c ? c->prefix : 0;
    add(static_cast<uint64_t>(prefix));
    if (prefix) add(network_of(c->addr, prefix).s_addr);
  };
  auto add_range = [&add](const std::optional<PortRange>& p) {
    add(p.has_value());
    // Both ends share one value: 80-90 becomes 80 in the upper half and 90 in the lower.
    if (p) add(static_cast<uint64_t>(static_cast<uint32_t>(p->lo)) << 32 | static_cast<uint32_t>(p->hi));
  };
  add(r.invert);
  add_cidr(r.from);
  add_cidr(r.to);
  add(r.tos);
  add(r.fwmark.has_value());
  // The mask counts only together with a mark, as in same_rule.
  if (r.fwmark) add(uint64_t{*r.fwmark} << 32 | r.fwmask);
  add(r.realms);
  add(table_of(r));
  add(r.suppress_prefixlength.has_value());
  if (r.suppress_prefixlength) add(*r.suppress_prefixlength);
  for (const std::string* name : {&r.iif, &r.oif}) {
    // The length goes first so that the end of iif and the start of oif cannot be confused: "ab",
    // "c" and "a", "bc" give different input.
    add(name->size());
    for (unsigned char c : *name) add(c);
  }
  add(static_cast<uint64_t>(r.action));
  add(r.ipproto);
  add_range(r.sport);
  add_range(r.dport);
  return h;
}

// Runs before an add or delete reaches the kernel. The prefix range matters because change()
// narrows it to 8 bits. A bad field gives EINVAL and a protected priority EPERM, both logged here,
// so callers only return or note the failure.
bool checked(const char* op, const PolicyRule& r) {
  if ((!r.iif.empty() && !valid_ifname(r.iif)) || (!r.oif.empty() && !valid_ifname(r.oif)) ||
      (r.from && (r.from->prefix < 0 || r.from->prefix > 32)) || (r.to && (r.to->prefix < 0 || r.to->prefix > 32))) {
    fail(op, rule_text(r), EINVAL);
    return false;
  }
  // A rule without a priority passes; rule_del then checks the priority of each match it finds.
  if (r.priority && protected_rule_priority(*r.priority)) {
    fail(op, rule_text(r), EPERM);
    return false;
  }
  return true;
}

// The kernel matches a delete request loosely: a field the request leaves
// out matches anything, so a rule that differs only there, at the same
// priority, can go instead. Puts back any rule other than `r` that was in
// `before` and is gone now.
int restore_collateral(const PolicyRule& r, const std::vector<PolicyRule>& before) {
  std::vector<PolicyRule> after;
  if (list_rules(after) < 0) return -1;
  for (const auto& b : before) {
    // Rules equal to `r` were meant to go. Foreign ones cannot be put back, as their extra
    // attributes were not kept.
    if (same_rule(r, b) || b.foreign) continue;
    bool still = false;
    // `b` comes from the kernel and has its priority set, so only a rule at that same priority
    // counts as still there.
    for (const auto& a : after) still = still || same_rule(b, a);
    if (!still && change(RTM_NEWRULE, NLM_F_CREATE | NLM_F_EXCL, b) < 0) return fail("rule_del", rule_text(b), errno);
  }
  return 0;
}

}  // namespace

bool protected_rule_priority(uint32_t priority) { return priority == 0 || priority == 32766 || priority == 32767; }

// The selector comes first, then the action. "from all" is written even when no source is set, and
// a rule without a priority shows none.
std::string rule_text(const PolicyRule& r) {
  std::string s;
  auto add = [&s](const std::string& w) { s += (s.empty() ? "" : " ") + w; };
  if (r.invert) add("not");
  add("from " + (r.from && r.from->prefix ? cidr_text(Cidr{network_of(r.from->addr, r.from->prefix), r.from->prefix}) : std::string("all")));
  if (r.to && r.to->prefix) add("to " + cidr_text(Cidr{network_of(r.to->addr, r.to->prefix), r.to->prefix}));
  if (r.priority) add("priority " + std::to_string(*r.priority));
  if (r.tos) add("tos " + hex(r.tos));
  // The mask is shown only when it is not the full one: "fwmark 0x1/0xff", but plain "fwmark 0x1".
  if (r.fwmark) add("fwmark " + hex(*r.fwmark) + (r.fwmask != 0xffffffff ? "/" + hex(r.fwmask) : ""));
  if (r.realms) add("realms " + std::to_string(r.realms));
  if (!r.iif.empty()) add("iif " + r.iif);
  if (!r.oif.empty()) add("oif " + r.oif);
  if (r.ipproto) add("ipproto " + std::to_string(r.ipproto));
  if (r.sport) add("sport " + range_text(*r.sport));
  if (r.dport) add("dport " + range_text(*r.dport));
  if (r.action == RuleAction::lookup)
    add("lookup " + std::to_string(table_of(r)));
  else
    add(action_word(r.action));
  if (r.suppress_prefixlength) add("suppress_prefixlength " + std::to_string(*r.suppress_prefixlength));
  return s;
}

// The order of the arguments matters: a missing priority in `want` matches any, while one missing
// in `have` fails against a `want` that names one. A foreign `have` matches nothing.
bool same_rule(const PolicyRule& want, const PolicyRule& have) {
  if (have.foreign) return false;
  if (want.priority && (!have.priority || *want.priority != *have.priority)) return false;
  bool want_mark = want.fwmark.has_value(), have_mark = have.fwmark.has_value();
  // The masks are compared only when both rules have a mark; without one the mask has no meaning.
  if (want_mark != have_mark || (want_mark && (*want.fwmark != *have.fwmark || want.fwmask != have.fwmask)))
    return false;
  return want.invert == have.invert && same_cidr(want.from, have.from) && same_cidr(want.to, have.to) &&
         want.tos == have.tos && want.realms == have.realms && table_of(want) == table_of(have) &&
         want.suppress_prefixlength == have.suppress_prefixlength && want.iif == have.iif && want.oif == have.oif &&
         want.action == have.action && want.ipproto == have.ipproto && same_range(want.sport, have.sport) &&
         same_range(want.dport, have.dport);
}

int list_rules(std::vector<PolicyRule>& out) {
  fib_rule_hdr frh{};
  frh.family = AF_INET;
  // The first callback drops what was collected so far, so a dump begun again does not list rules
  // twice.
  int rc = dump_retrying(RTM_GETRULE, &frh, sizeof frh, [&out] { out.clear(); }, [&out](nlmsghdr* h) {
    if (h->nlmsg_type != RTM_NEWRULE) return;
    bool ok;
    PolicyRule r = parse_kernel_rule(h, ok);
    if (ok) out.push_back(std::move(r));
  });
  if (rc < 0) return fail("list_rules", "inet", errno);
  return 0;
}

// The kernel is read before recording, so in record mode too a rule that is already present writes
// no line.
int rule_add(const PolicyRule& r) {
  if (!checked("rule_add", r)) return -1;
  std::vector<PolicyRule> now;
  if (list_rules(now) < 0) return -1;
  for (const auto& have : now)
    if (same_rule(r, have)) return 0;
  if (record("ip rule add " + rule_text(r))) return 0;
  if (change(RTM_NEWRULE, NLM_F_CREATE | NLM_F_EXCL, r) < 0) return fail("rule_add", rule_text(r), errno);
  return 0;
}

int rule_add_all(const std::vector<PolicyRule>& rules) {
  std::vector<PolicyRule> now;
  if (list_rules(now) < 0) return -1;
  // The rules by the fields same_rule compares exactly, so each lookup
  // tries only its lookalikes, not every rule there is.
  std::unordered_multimap<uint64_t, size_t> index;
  // The index holds positions in `now`, not pointers, because `now` grows below and may move its
  // elements. Foreign rules are left out since same_rule rejects them anyway.
  for (size_t i = 0; i < now.size(); ++i)
    if (!now[i].foreign) index.emplace(match_key(now[i]), i);
  int rc = 0;
  for (const PolicyRule& r : rules) {
    // A bad rule sets the result to -1 but does not stop the rest of the list.
    if (!checked("rule_add", r)) {
      rc = -1;
      continue;
    }
    const uint64_t key = match_key(r);
    bool present = false;
    // Different rules can share a key, so same_rule has the last word on each candidate.
    for (auto [at, end] = index.equal_range(key); at != end && !present; ++at) present = same_rule(r, now[at->second]);
    if (present) continue;
    // Entered before the change is recorded or sent, so a repeat is skipped in record mode as
    // well, and also after a failed add.
    now.push_back(r);  // a repeat in the list is added once
    index.emplace(key, now.size() - 1);
    if (record("ip rule add " + rule_text(r))) continue;
    if (change(RTM_NEWRULE, NLM_F_CREATE | NLM_F_EXCL, r) < 0) rc = fail("rule_add", rule_text(r), errno);
  }
  return rc;
}

int rule_del_table(uint32_t table) {
  std::vector<PolicyRule> now;
  if (list_rules(now) < 0) return -1;
  int rc = 0;
  for (const PolicyRule& r : now) {
    // foreign is tested before the action, which for an unknown kernel action still says lookup.
    if (r.foreign || r.action != RuleAction::lookup || table_of(r) != table || protected_rule_priority(*r.priority))
      continue;
    if (record("ip rule del " + rule_text(r))) continue;
    // Every field and the priority: the kernel deletes this rule and no other.
    if (change(RTM_DELRULE, 0, r) < 0 && errno != ENOENT) rc = fail("rule_del", rule_text(r), errno);
  }
  return rc;
}

// Deletes in rounds: list the rules, delete each match, put back what went by mistake, then list
// again. A successful delete therefore takes at least two rounds, the last one finding nothing.
int rule_del(const PolicyRule& r) {
  if (!checked("rule_del", r)) return -1;
  // A lookalike that the kernel took instead is put back behind `r`, so each
  // round gets closer to `r` itself.
  for (int round = 0; round < 8; ++round) {
    // Read afresh each round; restore_collateral needs the state from before this round's deletes.
    std::vector<PolicyRule> now;
    if (list_rules(now) < 0) return -1;
    bool found = false;
    for (const auto& have : now) {
      // A match at a protected priority is passed over and does not count as found, so it cannot
      // keep the loop going.
      if (!same_rule(r, have) || protected_rule_priority(*have.priority)) continue;
      found = true;
      // The request names the rule's priority and every field of it.
      PolicyRule exact = r;
      exact.priority = have.priority;
      if (record("ip rule del " + rule_text(exact))) continue;
      // ENOENT means the rule is gone already, which is the result wanted.
      if (change(RTM_DELRULE, 0, exact) < 0 && errno != ENOENT) return fail("rule_del", rule_text(exact), errno);
    }
    // Recording changes nothing in the kernel, so another round would find the same rules and
    // write the same lines again.
    if (!found || record_mode()) return 0;
    if (restore_collateral(r, now) < 0) return -1;
  }
  // After eight rounds with a match in each, the call gives up with EBUSY instead of looping on.
  return fail("rule_del", rule_text(r), EBUSY);
}

}  // namespace nrv
