// Kernel tier: IPv4 routes in the main table.
#include <cerrno>

#include "platform/net/net.h"
#include "platform/net_fixture.h"

using nrv::test::ip_json;
using nrv::test::Json;
using nrv::test::run_in_netns;
using nettest::make_veth;

namespace {

// "dst via gw dev metric" of the main table's routes that were not made by
// the kernel for a local address.
std::string routes() {
  // The table is read with the ip tool and not through the code under test, so a route counts only
  // if the kernel really holds it.
  Json r = ip_json({"ip", "-4", "-j", "route", "show", "table", "main"});
  std::string out;
  for (size_t i = 0; i < r.size(); ++i) {
    if (r[i]["protocol"].str() == "kernel") continue;
    out += r[i]["dst"].str();
    if (!r[i]["gateway"].missing()) out += " via " + r[i]["gateway"].str();
    out += " dev " + r[i]["dev"].str();
    if (!r[i]["metric"].missing()) out += " metric " + r[i]["metric"].str();
    out += "; ";
  }
  return out;
}

// Two links up with addresses, so gateways on either are reachable.
void setup_links() {
  make_veth("p0", "p1");
  make_veth("q0", "q1");
  NS_CHECK_EQ(ifconfig("p0", IFUP, "192.168.1.1", "255.255.255.0"), 0);
  NS_CHECK_EQ(ifconfig("q0", IFUP, "192.168.2.1", "255.255.255.0"), 0);
}

struct Case {
  const char* ifname;
  int metric;
  const char* dst;
  const char* gateway;
  const char* netmask;
  const char* expect;
};

}  // namespace

using NetRouteTest = NetKernelTest;

TEST_F(NetRouteTest, AddAndDeleteEachShape) {
  // Static, so that the lambda below can use the table without capturing it.
  static const Case cases[] = {
      {"p0", 1, "10.0.0.0", "192.168.1.2", "255.0.0.0", "10.0.0.0/8 via 192.168.1.2 dev p0 metric 1; "},
      {"q0", 0, "172.16.5.0", nullptr, "255.255.255.0", "172.16.5.0/24 dev q0; "},
      {"p0", 3, "172.17.0.9", "0.0.0.0", nullptr, "172.17.0.9 dev p0 metric 3; "},
      {"p0", 5, "0.0.0.0", "192.168.1.254", "0.0.0.0", "default via 192.168.1.254 dev p0 metric 5; "},
      // No device: the kernel picks the one that reaches the gateway.
      {nullptr, 2, "10.2.0.0", "192.168.2.3", "255.255.0.0", "10.2.0.0/16 via 192.168.2.3 dev q0 metric 2; "},
      {"", 2, "10.3.0.0", "192.168.2.3", "255.255.0.0", "10.3.0.0/16 via 192.168.2.3 dev q0 metric 2; "},
      // Host bits are dropped.
      {"p0", 0, "10.4.5.6", nullptr, "255.255.0.0", "10.4.0.0/16 dev p0; "},
  };
  EXPECT_IN_NETNS([] {
              setup_links();
              // Each round deletes what it added, so the next one starts from an empty list and
              // can compare the whole of routes() with its own entry.
              for (const auto& c : cases) {
                NS_CHECK_EQ(route_add(c.ifname, c.metric, c.dst, c.gateway, c.netmask), 0);
                NS_CHECK_EQ(routes(), c.expect);
                // Adding the same route again has to fail with EEXIST; it neither replaces the
                // route nor reports success.
                NS_CHECK_EQ(route_add(c.ifname, c.metric, c.dst, c.gateway, c.netmask), -1);
                NS_CHECK_EQ(errno, EEXIST);
                NS_CHECK_EQ(route_del(c.ifname, c.metric, c.dst, c.gateway, c.netmask), 0);
                NS_CHECK_EQ(routes(), "");
                // The route is gone by now, and deleting an absent route is an error, not a
                // success.
                NS_CHECK_EQ(route_del(c.ifname, c.metric, c.dst, c.gateway, c.netmask), -1);
              }
            });
}

TEST_F(NetRouteTest, DeleteMatchesMetricGatewayAndDevice) {
  EXPECT_IN_NETNS([] {
              setup_links();
              // Two routes to one destination can stand side by side because their metrics differ.
              NS_CHECK_EQ(route_add("p0", 1, "10.0.0.0", "192.168.1.2", "255.0.0.0"), 0);
              NS_CHECK_EQ(route_add("q0", 2, "10.0.0.0", "192.168.2.2", "255.0.0.0"), 0);
              NS_CHECK_EQ(route_del("p0", 7, "10.0.0.0", "192.168.1.2", "255.0.0.0"), -1);
              NS_CHECK_EQ(route_del("p0", 2, "10.0.0.0", "192.168.1.2", "255.0.0.0"), -1);
              NS_CHECK_EQ(route_del("q0", 2, "10.0.0.0", "192.168.2.9", "255.0.0.0"), -1);
              // With device, metric and gateway all right, just the q0 route goes; the p0 route to
              // the same destination has to remain.
              NS_CHECK_EQ(route_del("q0", 2, "10.0.0.0", "192.168.2.2", "255.0.0.0"), 0);
              NS_CHECK_EQ(routes(), "10.0.0.0/8 via 192.168.1.2 dev p0 metric 1; ");
              // Metric 0 matches any.
              NS_CHECK_EQ(route_del("p0", 0, "10.0.0.0", "192.168.1.2", "255.0.0.0"), 0);
              NS_CHECK_EQ(routes(), "");
            });
}

TEST_F(NetRouteTest, RefusedRoutes) {
  EXPECT_IN_NETNS([] {
              setup_links();
              // Gateway not on any link, missing device, down device.
              NS_CHECK_EQ(route_add("p0", 0, "10.0.0.0", "8.8.8.8", "255.0.0.0"), -1);
              NS_CHECK_EQ(route_add("nope0", 0, "10.0.0.0", nullptr, "255.0.0.0"), -1);
              NS_CHECK_EQ(route_del("nope0", 0, "10.0.0.0", nullptr, "255.0.0.0"), -1);
              // Flags of 0 take q0 down, so the next add fails although its gateway lies in the
              // subnet q0 was given.
              NS_CHECK_EQ(ifconfig("q0", 0, nullptr, nullptr), 0);
              NS_CHECK_EQ(route_add("q0", 0, "10.0.0.0", "192.168.2.2", "255.0.0.0"), -1);
              // Bad input.
              NS_CHECK_EQ(route_add("p0", 0, "10.0.0.0", nullptr, "255.0.255.0"), -1);
              NS_CHECK_EQ(route_add("p0", 0, nullptr, nullptr, "255.0.0.0"), -1);
              NS_CHECK_EQ(route_add("p0", 0, "10.0.0", nullptr, "255.0.0.0"), -1);
              NS_CHECK_EQ(route_add("p0", 0, "10.0.0.0", "192.168.1.x", "255.0.0.0"), -1);
              NS_CHECK_EQ(route_add("p0", -1, "10.0.0.0", nullptr, "255.0.0.0"), -1);
              // None of the refused calls may have left a route behind, not even in part.
              NS_CHECK_EQ(routes(), "");
            });
}
