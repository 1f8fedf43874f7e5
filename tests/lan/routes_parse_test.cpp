// Unit tier: "static_route", "pbr_rule" and DHCP route-list entries parsed
// into their types; bad entries say why.
#include <gtest/gtest.h>

#include "lan/routes.h"

using nrv::lan::parse_dhcp_routes;
using nrv::lan::parse_policy_rule;
using nrv::lan::parse_static_route;

TEST(StaticRouteEntry, FieldsAndRefusals) {
  struct Case {
    const char* entry;
    const char* expect;  // route text, "default+<text>" when it replaces the default, or "!why"
  } cases[] = {
      {"10.0.0.0:255.0.0.0:192.168.1.2:5:eth0", "10.0.0.0/8 via 192.168.1.2 dev eth0 metric 5"},
      {"10.0.0.0>255.0.0.0>0.0.0.0>0>any", "10.0.0.0/8"},
      {"172.16.0.0:255.255.0.0:192.168.1.3:0:any::5:192.168.1.1:x:100",
       "172.16.0.0/16 via 192.168.1.3 src 192.168.1.1 table 100"},
      {"172.17.0.0,255.255.0.0,0.0.0.0,0,br0,,1a,,link,,1400,1360",
       "172.17.0.0/16 dev br0 scope 253 mtu 1400 advmss 1360"},
      // A flag without its field, and a field without its flag, add nothing.
      {"10.1.0.0:255.255.0.0:0.0.0.0:0:br0::4", "10.1.0.0/16 dev br0"},
      {"10.1.0.0:255.255.0.0:0.0.0.0:0:br0::0:1.2.3.4:host:7", "10.1.0.0/16 dev br0"},
      {"0.0.0.0:0.0.0.0:192.168.1.254:0:any", "default+default via 192.168.1.254"},
      {"0.0.0.0:0.0.0.0:192.168.1.254:0:any::4::::main", "default via 192.168.1.254"},
      {"0.0.0.0:0.0.0.0:0.0.0.0:0:any", "!default route without a gateway"},
      {"10.0.0.0:255.0.0.0:192.168.1.2:5", "!missing fields"},
      {"10.0.0.0:255.0.0.0::5:eth0", "!missing fields"},
      {"10.1.2.3:255.0.0.0:192.168.1.2:0:eth0", "!destination has host bits set"},
      {"10.0.0.0:255.0.255.0:192.168.1.2:0:eth0", "!bad netmask"},
      {"10.0.0.0:255.0.0.0:192.168.1.2;reboot:0:eth0", "!bad gateway"},
      {"10.0.0.0:255.0.0.0:192.168.1.2:-1:eth0", "!bad metric"},
      {"10.0.0.0:255.0.0.0:192.168.1.2:0:eth0$(reboot)xyz", "!bad interface"},
      {"10.0.0.0:255.0.0.0:192.168.1.2:0:eth0::zz", "!bad flags"},
      {"10.0.0.0:255.0.0.0:192.168.1.2:0:eth0::1:1.2.3", "!bad source"},
      {"10.0.0.0:255.0.0.0:192.168.1.2:0:eth0::2::galaxy", "!bad scope"},
      {"10.0.0.0:255.0.0.0:192.168.1.2:0:eth0::4:::0", "!bad table"},
      // "local" is looked up before every policy rule, "default" after the
      // main table: a route there would override the router's own.
      {"10.0.0.0:255.0.0.0:192.168.1.2:0:eth0::4:::local", "!table local or default"},
      {"10.0.0.0:255.0.0.0:192.168.1.2:0:eth0::4:::255", "!table local or default"},
      {"0.0.0.0:0.0.0.0:192.168.1.2:0:eth0::4:::default", "!table local or default"},
      {"10.0.0.0:255.0.0.0:192.168.1.2:0:eth0::4:::253", "!table local or default"},
      {"10.0.0.0:255.0.0.0:192.168.1.2:0:eth0::8::::20", "!bad mtu"},
      {"10.0.0.0:255.0.0.0:192.168.1.2:0:eth0::10:::::0", "!bad advmss"},
  };
  for (const auto& c : cases) {
    // Declared inside the loop so that a reason left by one refused entry cannot pass for the
    // reason of the next.
    std::string why;
    auto r = parse_static_route(c.entry, why);
    // Both outcomes become one string, so a refusal for the wrong reason fails just as a wrong
    // route does. The "default+" prefix brings replaces_default into the comparison, which the
    // route text alone would not show.
    std::string got = r ? (r->replaces_default ? "default+" : "") + nrv::route_spec_text(r->spec) : "!" + why;
    EXPECT_EQ(got, c.expect) << c.entry;
  }
}

// The first field holds hex flags, and bit n (counted from 0) switches on field n, except that bit
// 0 negates the rule and has no field. "82" is 80 + 2: field 1 is the source and field 7 the
// table, hence the run of empty fields between them. A rule without a table or type looks up 254,
// the main table. The tos is read as hex, so "10" prints as 0x10, and realms "1/2" pack into one
// number, 1 * 65536 + 2 = 65538.
TEST(PolicyRuleEntry, ClausesInOrderAndRefusals) {
  struct Case {
    const char* entry;
    const char* expect;  // rule text or "!why"
  } cases[] = {
      {"3>192.168.5.0/24", "not from 192.168.5.0/24 lookup 254"},
      {"82>10.1.0.0/16>>>>>>100", "from 10.1.0.0/16 lookup 100"},
      {"282>10.1.0.0/16>>>>>>100>>br0", "from 10.1.0.0/16 iif br0 lookup 100"},
      {"80be>10.1.2.3>10.2.0.0/16>1000>10>0x20/0xff>>main>>>>>>>>wan0",
       "from 10.1.2.3/32 to 10.2.0.0/16 priority 1000 tos 0x10 fwmark 0x20/0xff oif wan0 lookup 254"},
      {"7000>>>>>>>>>>>>tcp>1024-2048>443", "from all ipproto 6 sport 1024-2048 dport 443 lookup 254"},
      {"804>>10.3.0.0/16>>>>>>>>>blackhole", "from all to 10.3.0.0/16 blackhole"},
      {"1c0>>>>>>1/2>200>24", "from all realms 65538 lookup 200 suppress_prefixlength 24"},
      // Host bits of a selector are dropped, as the kernel would.
      {"82>10.1.2.3/16>>>>>>7", "from 10.1.0.0/16 lookup 7"},
      // Nothing selected: flags without fields, wildcards, a priority alone.
      {"2", "!selects nothing"},
      {"6>0.0.0.0/0>0.0.0.0/0", "!selects nothing"},
      {"2>all", "!selects nothing"},
      {"1", "!selects nothing"},
      {"8>>>100", "!selects nothing"},
      {"0>10.0.0.0/8", "!selects nothing"},
      // The kernel's own rules are out of reach.
      {"88>>>32766>>>>100", "!priority of a kernel rule"},
      {"88>>>0>>>>100", "!priority of a kernel rule"},
      {"g2>10.0.0.0/8", "!bad flags"},
      {"2>10.0.0.0/33", "!bad from"},
      {"4>>10.0.0", "!bad to"},
      {"210>>>>100", "!bad tos"},
      {"220>>>>>mark", "!bad fwmark"},
      {"280>>>>>>>x", "!bad table"},
      {"300>>>>>>>>33>br0", "!bad suppress_prefixlength"},
      {"200>>>>>>>>>br0/x", "!bad iif"},
      {"400>>>>>>>>>>1.2.3.4", "!nat is not supported"},
      {"800>>>>>>>>>>>drop", "!bad type"},
      {"1000>>>>>>>>>>>>xyz", "!bad ipproto"},
      {"2000>>>>>>>>>>>>>0", "!bad sport"},
  };
  for (const auto& c : cases) {
    std::string why;
    auto r = parse_policy_rule(c.entry, why);
    // The rule text prints its clauses in a fixed order that differs from the field order: oif is
    // the last field, yet stands before the lookup.
    EXPECT_EQ(r ? nrv::rule_text(*r) : "!" + why, c.expect) << c.entry;
  }
}

TEST(DhcpRouteList, CommandsAndPairsAreDataNotScript) {
  // Receives the numbers of the refused lines, counted from 1 with the "#!/bin/sh" line included.
  std::vector<int> bad;
  auto routes = parse_dhcp_routes(
      "#!/bin/sh\n"
      "route add -net 10.20.0.0 netmask 255.255.0.0 gw 192.168.1.5 dev eth1\n"
      "route add -host 10.21.0.9 gw 192.168.1.6\n"
      "route add default gw 192.168.1.1 metric 3\n"
      "ip route add 10.22.0.0/24 via 192.168.1.7 dev eth1 metric 9\n"
      "10.23.0.0/16 192.168.1.8 10.24.0.0/24 0.0.0.0\n"
      "route add -net 10.25.0.0 netmask 255.255.0.0 gw 192.168.1.5; reboot\n"
      "reboot\n"
      "ip route add 10.26.0.0/24 via $(reboot)\n"
      "route add -net 10.27.0.1 netmask 255.255.0.0 gw 192.168.1.5\n"
      "\n",
      bad);
  std::string got;
  // Joined in list order with a "; " after each route, so a missing, extra or reordered route
  // changes the string.
  for (const auto& r : routes) got += nrv::route_spec_text(r) + "; ";
  EXPECT_EQ(got,
            "10.20.0.0/16 via 192.168.1.5 dev eth1; 10.21.0.9/32 via 192.168.1.6; default via 192.168.1.1 metric 3; "
            "10.22.0.0/24 via 192.168.1.7 dev eth1 metric 9; 10.23.0.0/16 via 192.168.1.8; 10.24.0.0/24; ");
  EXPECT_EQ(bad, (std::vector<int>{7, 8, 9, 10}));
}
