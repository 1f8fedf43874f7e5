// Kernel tier: set_routes in a throwaway network namespace, read back with ip.
#include <gtest/gtest.h>

#include "lan/routes.h"
#include "platform/net_fixture.h"
#include "store/nvram.h"
#include "support/netns.h"
#include "support/testenv.h"

using nrv::test::ip_json;
using nrv::test::Json;
using nrv::test::sh;

namespace {

using SetRoutesKernel = NetKernelTest;

// Two links with addresses: gateways 192.168.1.x on p0, 10.9.0.x on q0.
void links() {
  // Must run first in each namespace: the connected networks of p0 and q0 decide which gateways
  // the kernel accepts and which device a route without one gets. The peers are brought up to give
  // both links carrier.
  sh("ip link add p0 type veth peer name p1 && ip link add q0 type veth peer name q1 && "
     "ip addr add 192.168.1.1/24 dev p0 && ip addr add 10.9.0.1/24 dev q0 && "
     "ip link set p0 up && ip link set p1 up && ip link set q0 up && ip link set q1 up");
}

// "dst via gw dev metric ..." of the non-kernel routes of a table.
std::string routes(const std::string& table = "main") {
  // With -d ip prints the scope even when it is global, which the scope comparison below relies
  // on.
  Json r = ip_json({"ip", "-4", "-d", "-j", "route", "show", "table", table});
  std::string out;
  for (size_t i = 0; i < r.size(); ++i) {
    // The routes that come with the addresses from links() are the kernel's own and would clutter
    // the expected strings.
    if (r[i]["protocol"].str() == "kernel") continue;
    out += r[i]["dst"].str();
    if (!r[i]["gateway"].missing()) out += " via " + r[i]["gateway"].str();
    out += " dev " + r[i]["dev"].str();
    if (!r[i]["metric"].missing()) out += " metric " + r[i]["metric"].str();
    if (!r[i]["prefsrc"].missing()) out += " src " + r[i]["prefsrc"].str();
    if (r[i]["scope"].str() != "global") out += " scope " + r[i]["scope"].str();
    // MTU and MSS come in a list of objects inside the route, and either may be missing.
    Json m = r[i]["metrics"];
    for (size_t k = 0; k < m.size(); ++k) {
      if (!m[k]["mtu"].missing()) out += " mtu " + m[k]["mtu"].str();
      if (!m[k]["advmss"].missing()) out += " advmss " + m[k]["advmss"].str();
    }
    // The separator also ends the last route, so a table without such routes gives an empty
    // string.
    out += "; ";
  }
  return out;
}

// "priority: rule" for every IPv4 rule.
std::string rules() {
  // Renders the source, input interface and table. Other selectors such as a destination or a mark
  // would not show up in the result.
  Json r = ip_json({"ip", "-4", "-j", "rule", "show"});
  std::string out;
  for (size_t i = 0; i < r.size(); ++i) {
    out += r[i]["priority"].str() + ": from " + r[i]["src"].str();
    // ip leaves the length out for "all" and for a single host, so those appear without a slash.
    if (!r[i]["srclen"].missing()) out += "/" + r[i]["srclen"].str();
    if (!r[i]["iif"].missing()) out += " iif " + r[i]["iif"].str();
    out += " lookup " + r[i]["table"].str() + "; ";
  }
  return out;
}

// The three rules a new namespace starts with; a test that expects no change compares against
// them.
const std::string kDefaultRules = "0: from all lookup local; 32766: from all lookup main; 32767: from all lookup default; ";

}  // namespace

TEST_F(SetRoutesKernel, StaticRoutesWithMetricTableSourceAndDefault) {
  struct Case {
    const char* entry;
    const char* table;
    const char* expect;
  } cases[] = {
      {"10.0.0.0:255.0.0.0:192.168.1.2:5:p0", "main", "10.0.0.0/8 via 192.168.1.2 dev p0 metric 5; "},
      {"172.16.0.0:255.255.0.0:192.168.1.3:0:any::5:192.168.1.1::100", "100",
       "172.16.0.0/16 via 192.168.1.3 dev p0 src 192.168.1.1; "},
      {"172.17.0.0:255.255.0.0:0.0.0.0:7:q0::1a::link::1400:1360", "main",
       "172.17.0.0/16 dev q0 metric 7 scope link mtu 1400 advmss 1360; "},
      {"0.0.0.0:0.0.0.0:10.9.0.254:0:q0", "main", "default via 10.9.0.254 dev q0; "},
      // In a table the main default route is left alone.
      {"0.0.0.0:0.0.0.0:192.168.1.254:0:any::4:::200", "200", "default via 192.168.1.254 dev p0; "},
      {"10.1.2.3:255.0.0.0:192.168.1.2:0:p0", "main", ""},
      {"10.5.0.0:255.255.0.0:192.168.1.2:x:p0", "main", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    EXPECT_IN_NETNS([&] {
      links();
      nvram_set("static_route", c.entry);
      // Twice: a second run changes nothing.
      start_set_routes();
      start_set_routes();
      NS_CHECK_EQ(routes(c.table), c.expect);
      // A route meant for another table must not turn up in main as well.
      if (std::string(c.table) != "main") NS_CHECK_EQ(routes(), "");
    });
  }
  // The log is in the root, outside the namespaces, so it holds the lines of all cases here.
  std::string log = root_.log();
  EXPECT_NE(log.find("static_route: skipped \"10.1.2.3:255.0.0.0:192.168.1.2:0:p0\": destination has host bits set"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("static_route: skipped \"10.5.0.0:255.255.0.0:192.168.1.2:x:p0\": bad metric"), std::string::npos);
}

TEST_F(SetRoutesKernel, DefaultRouteFromGatewaySettings) {
  // The LAN gateway gives the default route first, and a usable WAN gateway then replaces it. An
  // empty or malformed value, or the protocol "disabled", leaves the LAN's in place. `key` is the
  // setting that carries the gateway for the protocol, such as "pptp_get_ip" for pptp.
  struct Case {
    const char* lan;
    const char* proto;
    const char* key;
    const char* value;
    const char* expect;
  } cases[] = {
      {"192.168.1.254", "dhcp", "wan_gateway", "", "default via 192.168.1.254 dev p0; "},
      {"192.168.1.254", "dhcp", "wan_gateway", "garbage", "default via 192.168.1.254 dev p0; "},
      {"192.168.1.254", "dhcp", "wan_gateway", "10.9.0.254", "default via 10.9.0.254 dev q0; "},
      {"192.168.1.254", "disabled", "wan_gateway", "10.9.0.254", "default via 192.168.1.254 dev p0; "},
      {"0.0.0.0", "pptp", "pptp_get_ip", "10.9.0.7", "default via 10.9.0.7 dev q0; "},
      {"", "l2tp", "l2tp_get_ip", "10.9.0.8", "default via 10.9.0.8 dev q0; "},
      // A gateway the kernel refuses (not on a link) leaves the old default.
      {"192.168.1.254", "dhcp", "wan_gateway", "203.0.113.1", "default via 192.168.1.254 dev p0; "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + "=" + c.value);
    EXPECT_IN_NETNS([&] {
      links();
      nvram_set("lan_gateway", c.lan);
      nvram_set("wan_proto", c.proto);
      nvram_set(c.key, c.value);
      start_set_routes();
      // The second run finds the default route already there and must end with the same single
      // one.
      start_set_routes();
      NS_CHECK_EQ(routes(), c.expect);
    });
  }
  EXPECT_NE(root_.log().find("wan_gateway: ignored invalid gateway \"garbage\""), std::string::npos);
}

TEST_F(SetRoutesKernel, PolicyRulesDifferingByInputInterfaceStayOneEach) {
  EXPECT_IN_NETNS([this] {
    links();
    // Both select the same source and table; B differs by its input interface p0. A comparison
    // that leaves the interface out would take them for one rule.
    const std::string a = "82>10.1.0.0/16>>>>>>100", b = "282>10.1.0.0/16>>>>>>100>>p0";
    nvram_set("pbr_rule", a + " " + b);
    start_set_routes();
    start_set_routes();
    // The third run as after a save in the web interface, with the old list:
    // rules that stay are not deleted and added again.
    root_.write("/tmp/pbr_old", a + " " + b);
    start_set_routes();
    NS_CHECK(!root_.exists("/tmp/pbr_old"));
    // The kernel places a rule added without a priority just before the first one after 0: A gets
    // 32765, then B 32764. Had the third run deleted A and added it again, it would now be at
    // 32763, so the numbers prove that nothing was touched.
    NS_CHECK_EQ(rules(), "0: from all lookup local; 32764: from 10.1.0.0/16 iif p0 lookup 100; "
                         "32765: from 10.1.0.0/16 lookup 100; 32766: from all lookup main; "
                         "32767: from all lookup default; ");
    // Dropping A deletes A alone, not B that it would loosely match.
    root_.write("/tmp/pbr_old", a + " " + b);
    // B stands before A in the kernel's list, so a delete that names just the source and table
    // would hit B first.
    nvram_set("pbr_rule", b);
    start_set_routes();
    NS_CHECK_EQ(rules(), "0: from all lookup local; 32764: from 10.1.0.0/16 iif p0 lookup 100; "
                         "32766: from all lookup main; 32767: from all lookup default; ");
    // And a plain delete of A, with B's rule at the same place, too.
    nvram_set("pbr_rule", a + " " + b);
    // A is added anew and this time lands at 32763, ahead of B, so the next delete meets the two
    // in the opposite order.
    start_set_routes();
    root_.write("/tmp/pbr_old", a);
    nvram_set("pbr_rule", b);
    start_set_routes();
    NS_CHECK_EQ(rules(), "0: from all lookup local; 32764: from 10.1.0.0/16 iif p0 lookup 100; "
                         "32766: from all lookup main; 32767: from all lookup default; ");
  });
}

TEST_F(SetRoutesKernel, WildcardEntriesLeaveTheKernelRulesAndLoopback) {
  EXPECT_IN_NETNS([this] {
    links();
    const std::string list = "6>0.0.0.0/0>0.0.0.0/0 2>all 1 8>>>100 2 88>>>0>>>>100";
    // The same entries go into the old list and the new one, so both deleting and adding are tried
    // with them. A delete without a selector could match the kernel's own rules.
    root_.write("/tmp/pbr_old", list);
    nvram_set("pbr_rule", list);
    start_set_routes();
    start_set_routes();
    NS_CHECK_EQ(rules(), kDefaultRules);
    Json r = ip_json({"ip", "-4", "-j", "route", "get", "127.0.0.1"});
    NS_CHECK_EQ(r[0]["type"].str(), "local");
    // A real connection over loopback confirms it. Port 0 lets the kernel pick a free port, and
    // getsockname() tells the client which.
    nrv::test::sh("python3 -c 'import socket; s=socket.socket(); s.bind((\"127.0.0.1\", 0)); s.listen(1); "
                  "c=socket.create_connection(s.getsockname(), timeout=2)'");
  });
  EXPECT_NE(root_.log().find("pbr_rule: skipped \"6>0.0.0.0/0>0.0.0.0/0\": selects nothing"), std::string::npos);
  // Priority 0 belongs to the rule for the local table, so an entry that asks for it is turned
  // away.
  EXPECT_NE(root_.log().find("pbr_rule: skipped \"88>>>0>>>>100\": priority of a kernel rule"), std::string::npos);
}

TEST_F(SetRoutesKernel, DhcpRouteListsAreInstalledNotRun) {
  EXPECT_IN_NETNS([this] {
    links();
    root_.write("/tmp/udhcpstaticroutes",
                "10.20.0.0/16 192.168.1.5\n"
                "touch " + root_.at("/pwned") + "\n"
                "route add -net 10.21.0.0 netmask 255.255.0.0 gw 10.9.0.6\n");
    root_.write("/tmp/tvrouting", "ip route add 10.22.0.0/24 via 10.9.0.7 dev q0\n");
    start_set_routes();
    NS_CHECK_EQ(routes(), "10.20.0.0/16 via 192.168.1.5 dev p0; 10.21.0.0/16 via 10.9.0.6 dev q0; "
                          "10.22.0.0/24 via 10.9.0.7 dev q0; ");
    // The file would exist if the second line had been executed.
    NS_CHECK(!root_.exists("/pwned"));
  });
  EXPECT_NE(root_.log().find("/tmp/udhcpstaticroutes: skipped line 2: not a route"), std::string::npos);
}

// A route whose router is 0.0.0.0 is "on the link": it goes on the
// interface the lease came on (the uplink's, or the IPTV VLAN's for its own
// list), never on no interface at all.
TEST_F(SetRoutesKernel, DhcpRoutesOnTheLinkGoOnTheLeaseInterface) {
  nvram_set("wan_proto", "dhcp");
  nvram_set("wan_ifname", "q0");
  nvram_set("tvnicfrom", "p0");
  EXPECT_IN_NETNS([this] {
    links();
    // One line may hold several pairs. The first has no router and takes q0 from "wan_ifname"; the
    // second finds its device through 10.9.0.9.
    root_.write("/tmp/udhcpstaticroutes", "10.30.0.0/16 0.0.0.0 10.31.0.0/16 10.9.0.9\n");
    root_.write("/tmp/tvrouting", "route add -net 10.32.0.0 netmask 255.255.0.0\n");
    start_set_routes();
    NS_CHECK_EQ(routes(), "10.30.0.0/16 dev q0 scope link; 10.31.0.0/16 via 10.9.0.9 dev q0; "
                          "10.32.0.0/16 dev p0 scope link; ");
  });
  EXPECT_EQ(root_.log().find("No such device"), std::string::npos) << root_.log();
}

TEST_F(SetRoutesKernel, RecordModeBinaryWritesTheCommands) {
  nvram_set("lan_gateway", "192.168.1.254");
  nvram_set("wan_proto", "dhcp");
  nvram_set("wan_gateway", "");
  nvram_set("static_route", "10.0.0.0:255.0.0.0:192.168.1.2:5:p0 0.0.0.0:0.0.0.0:10.9.0.254:0:any");
  nvram_set("pbr_rule", "82>10.1.0.0/16>>>>>>100 2");
  EXPECT_IN_NETNS([this] {
    links();
    // In record mode the commands go to the call log instead of the kernel, which the unchanged
    // routes and rules at the end confirm.
    auto r = nrv::test::run_service({"set_routes", "start"}, {{"NRV_ROOT", root_.path()}, {"NRV_SYS", "record"}});
    NS_CHECK_EQ(r.status, 0);
    // The order is part of the check: the LAN gateway's default, the static routes, then the
    // policy rules. The empty "wan_gateway" adds no command, the interface "any" leaves out "dev",
    // and the rule entry "2" yields nothing.
    NS_CHECK_EQ(root_.calls(),
                "ip route replace default via 192.168.1.254\n"
                "ip route add 10.0.0.0/8 via 192.168.1.2 dev p0 metric 5\n"
                "ip route replace default via 10.9.0.254\n"
                "ip route add default via 10.9.0.254\n"
                "ip rule add from 10.1.0.0/16 lookup 100\n");
    NS_CHECK_EQ(routes(), "");
    NS_CHECK_EQ(rules(), kDefaultRules);
  });
}
