// IPv4 policy-routing rules over rtnetlink: read the kernel's rules, add a
// rule unless an identical one is there, delete only identical ones. The
// kernel's own rules (priorities 0, 32766, 32767) are never deleted. In record
// mode changes are written as "ip rule add|del ..." lines; the kernel is
// still read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "text/validate.h"

namespace nrv {

// Rule actions, as FR_ACT_* of the kernel.
enum class RuleAction : uint8_t { lookup = 1, blackhole = 6, unreachable = 7, prohibit = 8 };

struct PolicyRule {
  bool invert = false;
  std::optional<Cidr> from, to;        // prefix 0 counts as "all"
  std::optional<uint32_t> priority;    // none: any priority matches, the kernel picks one on add
  uint8_t tos = 0;
  std::optional<uint32_t> fwmark;
  uint32_t fwmask = 0xffffffff;
  uint32_t realms = 0;
  uint32_t table = 0;  // 0: main for a lookup rule
  std::optional<uint32_t> suppress_prefixlength;
  std::string iif, oif;
  RuleAction action = RuleAction::lookup;
  uint8_t ipproto = 0;
  std::optional<PortRange> sport, dport;
  bool foreign = false;  // a kernel rule with attributes not modelled here
};

// True for the priorities of the kernel's own rules.
bool protected_rule_priority(uint32_t priority);

// The rule in "ip rule" words: "not from 10.0.0.0/8 iif br0 lookup 100".
std::string rule_text(const PolicyRule& r);

// True when `have` is exactly `want` (any priority when want has none).
bool same_rule(const PolicyRule& want, const PolicyRule& have);

// The kernel's IPv4 rules in priority order. 0 or -1.
int list_rules(std::vector<PolicyRule>& out);

// Adds the rule unless an identical one exists: 0 (added or present), -1.
int rule_add(const PolicyRule& r);
// Deletes every identical rule outside the protected priorities; 0 when
// none is left (also when there was none), -1.
int rule_del(const PolicyRule& r);

// rule_add for a whole list, reading the kernel's rules once (a list of a
// thousand rules costs one dump, not a thousand): 0, or -1 when a rule
// could not be added (logged; the others still are).
int rule_add_all(const std::vector<PolicyRule>& rules);
// Deletes every rule that looks up `table` (a lookup rule of that table,
// outside the protected priorities, with no attribute this model lacks),
// each by its exact fields and priority, from one dump. 0 or -1.
int rule_del_table(uint32_t table);

}  // namespace nrv
