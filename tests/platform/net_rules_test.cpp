// Kernel tier: policy rules and extended routes of the platform, and the
// record-mode lines they write.
#include <arpa/inet.h>

#include <cerrno>
#include <cstdlib>

#include "platform/net/route_ext.h"
#include "platform/net/rules.h"
#include "platform/net_fixture.h"
#include "platform/sys/root.h"

using nrv::PolicyRule;
using nrv::RuleAction;

namespace {

// Adds and deletes policy rules and extended routes inside a network namespace and checks what the
// kernel holds afterwards. The helpers build rules, count the kernel's rules equal to a given one,
// and list priorities, so that a test can tell an exact match from a lookalike and spot leftovers.
// The record-mode test first adds a real rule and then switches modes, because the lines written
// depend on what the kernel already has. The table tests at the end also ask the ip tool, as a
// second opinion on the result.
in_addr ip(const char* text) {
  in_addr a{};
  inet_pton(AF_INET, text, &a);
  return a;
}

// Reads all rules afresh and compares each with same_rule. A failed dump gives -1, so it cannot be
// taken for "no such rule".
int count_same(const PolicyRule& want) {
  std::vector<PolicyRule> now;
  if (nrv::list_rules(now) < 0) return -1;
  int n = 0;
  for (const auto& r : now) n += nrv::same_rule(want, r) ? 1 : 0;
  return n;
}

// Joins the priorities in the order listed, each followed by a blank; with the kernel's own rules
// alone that is "0 32766 32767 ". It relies on each listed rule carrying a priority.
std::string priorities() {
  std::vector<PolicyRule> now;
  nrv::list_rules(now);
  std::string s;
  for (const auto& r : now) s += std::to_string(*r.priority) + " ";
  return s;
}

// Sets many selectors at once, so that a field lost on the way to the kernel or back makes
// same_rule fail.
PolicyRule everything() {
  PolicyRule r;
  r.invert = true;
  r.from = nrv::Cidr{ip("10.1.0.0"), 16};
  r.to = nrv::Cidr{ip("10.2.3.0"), 24};
  r.priority = 1000;
  r.tos = 0x10;
  r.fwmark = 0x20;
  r.fwmask = 0xff;
  // Two 16-bit realms in one number, 1 in the high half and 2 in the low half; the record line
  // shows it as 65538.
  r.realms = 0x10002;
  r.table = 1000;
  r.suppress_prefixlength = 8;
  r.iif = "p0";
  r.oif = "nosuch0";  // rules may name interfaces that do not exist yet
  r.ipproto = 6;
  r.sport = nrv::PortRange{1024, 2048};
  // A single port is a range with equal ends, and is written as "dport 443" rather than "443-443".
  r.dport = nrv::PortRange{443, 443};
  return r;
}

}  // namespace

using NetRulesTest = NetKernelTest;

TEST_F(NetRulesTest, EachRuleIsAddedOnceReadBackAndDeletedExactly) {
  PolicyRule plain;
  plain.from = nrv::Cidr{ip("192.168.5.0"), 24};
  plain.table = 100;
  PolicyRule hole;
  hole.to = nrv::Cidr{ip("10.3.0.0"), 16};
  hole.action = RuleAction::blackhole;
  PolicyRule marked;
  marked.fwmark = 7;  // without a mask: all bits
  marked.table = 7;
  for (const PolicyRule& r : {everything(), plain, hole, marked}) {
    SCOPED_TRACE(nrv::rule_text(r));
    EXPECT_IN_NETNS([&] {
      nettest::make_veth("p0", "p1");
      // The baseline for the last check: once both rules are deleted, the list must be just as it
      // was.
      const std::string before = priorities();
      NS_CHECK_EQ(nrv::rule_add(r), 0);
      // The second add succeeds without adding anything, and the count of 1 below proves it.
      NS_CHECK_EQ(nrv::rule_add(r), 0);
      NS_CHECK_EQ(count_same(r), 1);
      // A rule that differs in one field is another rule.
      PolicyRule other = r;
      // Flips the one field: a rule without an incoming interface gets p0, and a rule with one
      // loses it.
      other.iif = r.iif.empty() ? "p0" : "";
      NS_CHECK_EQ(count_same(other), 0);
      NS_CHECK_EQ(nrv::rule_add(other), 0);
      // Deleting r must leave its near twin alone, which the two counts below confirm.
      NS_CHECK_EQ(nrv::rule_del(r), 0);
      NS_CHECK_EQ(count_same(r), 0);
      NS_CHECK_EQ(count_same(other), 1);
      NS_CHECK_EQ(nrv::rule_del(other), 0);
      NS_CHECK_EQ(priorities(), before);
    });
  }
}

TEST_F(NetRulesTest, DeleteTakesTheExactRuleAmongLookalikesAtOnePriority) {
  EXPECT_IN_NETNS([] {
    nettest::make_veth("p0", "p1");
    PolicyRule a;
    a.from = nrv::Cidr{ip("10.1.0.0"), 16};
    a.priority = 500;
    a.table = 100;
    // b and c are copies of a with one more selector each, so everything in a also holds for them.
    PolicyRule b = a;
    b.iif = "p0";
    PolicyRule c = a;
    c.fwmark = 3;
    // The kernel lists b and c before a, and would match them for a's delete.
    NS_CHECK_EQ(nrv::rule_add(b), 0);
    NS_CHECK_EQ(nrv::rule_add(c), 0);
    NS_CHECK_EQ(nrv::rule_add(a), 0);
    NS_CHECK_EQ(nrv::rule_del(a), 0);
    NS_CHECK_EQ(count_same(a), 0);
    NS_CHECK_EQ(count_same(b), 1);
    NS_CHECK_EQ(count_same(c), 1);
    // The two entries at 500 are b and c; the kernel's own three stand around them.
    NS_CHECK_EQ(priorities(), "0 500 500 32766 32767 ");
  });
}

TEST_F(NetRulesTest, KernelRulesAreNeverTouched) {
  EXPECT_IN_NETNS([] {
    PolicyRule main_rule;  // "from all lookup main": the kernel's 32766
    // Reports success but removes nothing: 32766 is still in the list at the end. The same goes
    // for the local table's rule at priority 0.
    NS_CHECK_EQ(nrv::rule_del(main_rule), 0);
    PolicyRule local_rule;
    local_rule.table = 255;
    NS_CHECK_EQ(nrv::rule_del(local_rule), 0);
    NS_CHECK_EQ(nrv::rule_add(main_rule), 0);  // present already: nothing added
    PolicyRule at_zero;
    at_zero.priority = 0;
    at_zero.table = 100;
    // Priority 0 is reserved for the kernel's rule, so adding there is refused with EPERM, and
    // deleting there fails too.
    NS_CHECK_EQ(nrv::rule_add(at_zero), -1);
    NS_CHECK_EQ(errno, EPERM);
    NS_CHECK_EQ(nrv::rule_del(at_zero), -1);
    NS_CHECK_EQ(priorities(), "0 32766 32767 ");
  });
}

TEST_F(NetRulesTest, RecordModeWritesIpCommandsForRealDifferences) {
  EXPECT_IN_NETNS([this] {
    PolicyRule a;
    a.from = nrv::Cidr{ip("10.1.0.0"), 16};
    a.table = 100;
    // Added for real before the switch to record mode. From then on the calls still compare with
    // the kernel's rules but only write lines.
    NS_CHECK_EQ(nrv::rule_add(a), 0);
    setenv("NRV_SYS", "record", 1);
    nrv::reset_environment_cache();
    PolicyRule b = a;
    b.iif = "br0";
    NS_CHECK_EQ(nrv::rule_add(a), 0);  // present: no line
    NS_CHECK_EQ(nrv::rule_add(b), 0);
    // The line names priority 32765, which a never set: the kernel chose it, one below its own
    // 32766, and the delete takes it from the listed rule.
    NS_CHECK_EQ(nrv::rule_del(a), 0);
    NS_CHECK_EQ(nrv::rule_del(b), 0);  // absent: no line
    PolicyRule e = everything();
    // Without a priority the recorded add leaves that part out and the choice to the kernel.
    e.priority.reset();
    NS_CHECK_EQ(nrv::rule_add(e), 0);
    nrv::RouteSpec r;
    r.dst = ip("172.16.0.0");
    r.prefix = 16;
    r.gateway = ip("192.168.1.3");
    r.dev = "br0";
    r.metric = 4;
    r.table = 100;
    r.src = ip("192.168.1.1");
    r.scope = 253;
    r.mtu = 1400;
    r.advmss = 1360;
    NS_CHECK_EQ(nrv::route_spec_add(r), 0);
    NS_CHECK_EQ(nrv::route_spec_replace(r), 0);
    NS_CHECK_EQ(nrv::default_route_replace(ip("192.168.1.254")), 0);
    r.prefix = 8;  // 172.16.0.0/8 has host bits
    // Refused, so the expected text below has no line with /8.
    NS_CHECK_EQ(nrv::route_spec_add(r), -1);
    NS_CHECK_EQ(root_.calls(),
                "ip rule add from 10.1.0.0/16 iif br0 lookup 100\n"
                "ip rule del from 10.1.0.0/16 priority 32765 lookup 100\n"
                "ip rule add not from 10.1.0.0/16 to 10.2.3.0/24 tos 0x10 fwmark 0x20/0xff realms 65538 iif p0 "
                "oif nosuch0 ipproto 6 sport 1024-2048 dport 443 lookup 1000 suppress_prefixlength 8\n"
                "ip route add 172.16.0.0/16 via 192.168.1.3 dev br0 metric 4 src 192.168.1.1 scope 253 table 100 "
                "mtu 1400 advmss 1360\n"
                "ip route replace 172.16.0.0/16 via 192.168.1.3 dev br0 metric 4 src 192.168.1.1 scope 253 table 100 "
                "mtu 1400 advmss 1360\n"
                "ip route replace default via 192.168.1.254\n");
  });
}

// A whole list with one dump: a repeat is added once, what is there already
// not again. Emptying a table's rules leaves the other tables' and the
// kernel's.
TEST_F(NetRulesTest, ListsAddedAndATablesRulesDeletedInOneDump) {
  EXPECT_IN_NETNS([] {
    PolicyRule a, b, other, net, same_net;
    a.from = nrv::Cidr{ip("192.168.1.10"), 32};
    a.table = 10;
    b.iif = "br1";
    b.table = 10;
    // Same source as a and a different table, so only the table number can keep this rule from
    // being deleted with the others.
    other.from = a.from;
    other.table = 20;
    // One network written with and without host bits: one rule.
    net.from = nrv::Cidr{ip("10.1.2.3"), 16};
    net.table = 10;
    same_net = net;
    same_net.from = nrv::Cidr{ip("10.1.0.0"), 16};
    NS_CHECK_EQ(nrv::rule_add(other), 0);
    NS_CHECK_EQ(nrv::rule_add(a), 0);
    // Of the five entries only two are new: a is there already, b is repeated, and net and
    // same_net are one network.
    NS_CHECK_EQ(nrv::rule_add_all({a, b, b, net, same_net}), 0);
    NS_CHECK_EQ(count_same(a), 1);
    NS_CHECK_EQ(count_same(b), 1);
    NS_CHECK_EQ(count_same(net), 1);
    NS_CHECK_EQ(nrv::rule_del_table(10), 0);
    NS_CHECK_EQ(count_same(a) + count_same(b) + count_same(net), 0);
    NS_CHECK_EQ(count_same(other), 1);
    // The kernel's three rules and the one for table 20.
    NS_CHECK_EQ(nrv::test::sh("ip rule show | wc -l"), "4\n");
  });
}

// A table's copy leaves the uplink's default and the tunnel's halves of it
// behind; a prohibit route refuses what it covers.
TEST_F(NetRulesTest, TableCopyWithoutDefaultsAndProhibitRoutes) {
  EXPECT_IN_NETNS([] {
    using nrv::test::sh;
    nettest::make_veth("p0", "p1");
    // The two /1 routes together cover every address and win over the default by being longer, so
    // copying them would carry the default along in another form.
    sh("ip link set p0 up && ip link set p1 up && ip addr add 10.0.0.2/24 dev p0 && "
       "ip route add default via 10.0.0.1 && ip route add 0.0.0.0/1 via 10.0.0.1 && "
       "ip route add 128.0.0.0/1 via 10.0.0.1 && ip route add 172.16.0.0/12 via 10.0.0.9 metric 7");
    // No destination is set, so this is the default route of table 10, and it refuses instead of
    // forwarding.
    nrv::RouteSpec refuse;
    refuse.type = nrv::RouteType::prohibit;
    refuse.table = 10;
    NS_CHECK_EQ(nrv::route_spec_add(refuse), 0);
    NS_CHECK_EQ(nrv::route_copy_table(254, 10), 0);
    NS_CHECK_EQ(nrv::route_copy_table(254, 10), 0);  // what is there stays
    // The blanks before the line ends come from the ip tool and belong to the comparison.
    NS_CHECK_EQ(sh("ip route show table 10"),
                "prohibit default \n10.0.0.0/24 dev p0 scope link src 10.0.0.2 \n"
                "172.16.0.0/12 via 10.0.0.9 dev p0 metric 7 \n");
    sh("ip rule add from 10.0.0.2 lookup 10");
    NS_CHECK_EQ(sh("ip route get 192.0.2.1 from 10.0.0.2 2>&1 || true"), "RTNETLINK answers: Permission denied\n");
  });
}
