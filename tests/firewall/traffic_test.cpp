// Real traffic through the router's ruleset: three named namespaces (an
// uplink with two source addresses, the router running `service firewall
// start`, a LAN host) joined by veth pairs. A forward limited to one source
// reaches the LAN host from that source only; a disabled entry forwards
// nothing; a forward opens its external port, not the LAN host's port to a
// WAN host routing straight to it; remote management is closed until it is
// switched on.
#include <gtest/gtest.h>

#include "firewall/traffic_bed.h"
#include "store/nvram.h"
#include "support/testenv.h"

namespace {

using nrv::test::run_program;
using nrv::test::RunResult;

class FirewallTraffic : public nrv::test::FirewallBed {};

TEST_F(FirewallTraffic, ForwardFromOneSourceAndRemoteManagement) {
  nrv::test::TempRoot root;
  for (auto [k, v] : std::initializer_list<std::pair<const char*, const char*>>{
           {"wan_proto", "dhcp"}, {"wan_ifname", "eth0"}, {"wan_ipaddr", "203.0.113.2"}, {"lan_ifname", "br0"},
           {"lan_ipaddr", "192.168.1.1"}, {"lan_netmask", "255.255.255.0"}, {"http_lanport", "80"},
           {"forward_spec", "web>on>tcp>8080>192.168.1.20>80>203.0.113.50 dis>off>tcp>8081>192.168.1.20>81"}})
    nvram_set(k, v);
  start_firewall(root);
  EXPECT_TRUE(connects("203.0.113.50", 8080)) << "the allowed source reaches the LAN host";
  EXPECT_FALSE(connects("203.0.113.60", 8080)) << "another source does not";
  EXPECT_FALSE(connects("203.0.113.50", 8081)) << "a disabled entry forwards nothing";
  EXPECT_FALSE(connects("203.0.113.60", 8090)) << "remote management is closed by default";
  EXPECT_FALSE(connects("203.0.113.60", 80)) << "the web interface is not open to the WAN";

  nvram_set("remote_management", "1");
  nvram_set("http_wanport", "8090");
  start_firewall(root);
  EXPECT_TRUE(connects("203.0.113.60", 8090)) << "remote management open once enabled";
  EXPECT_TRUE(connects("203.0.113.50", 8080));
  EXPECT_FALSE(connects("203.0.113.60", 8080));

  // Limited to one source: the others reach the web interface neither
  // through the WAN port nor straight at the LAN address.
  nvram_set("remote_ip_any", "0");
  nvram_set("remote_ip", "203.0.113.50 50");
  start_firewall(root);
  ASSERT_EQ(in(wan_, "ip route add 192.168.1.0/24 via 203.0.113.2"), 0);
  EXPECT_TRUE(connects("203.0.113.50", 8090)) << "the allowed source manages the router";
  EXPECT_FALSE(connects("203.0.113.60", 8090)) << "another source does not";
  EXPECT_FALSE(connects_from(wan_, "203.0.113.60", "192.168.1.1", 80)) << "straight at the LAN address";
}

// A WAN host that routes straight to the LAN address must not reach what a
// forward exposes only through its external port: single-port forwards,
// port ranges and UPnP mappings alike, with or without a source limit.
TEST_F(FirewallTraffic, ForwardsOpenOnlyTheirExternalPorts) {
  listen(lan_, 82);
  listen(lan_, 83);
  nrv::test::TempRoot root;
  for (auto [k, v] : std::initializer_list<std::pair<const char*, const char*>>{
           {"wan_proto", "dhcp"}, {"wan_ifname", "eth0"}, {"wan_ipaddr", "203.0.113.2"}, {"lan_ifname", "br0"},
           {"lan_ipaddr", "192.168.1.1"}, {"lan_netmask", "255.255.255.0"}, {"upnp_enable", "1"},
           {"forward_spec", "web>on>tcp>8080>192.168.1.20>80 lim>on>tcp>8081>192.168.1.20>81>203.0.113.50"},
           {"forward_port", "range>on>tcp>82>82>192.168.1.20"}, {"forward_port0", "8083>192.168.1.20:83,tcp,on"}})
    nvram_set(k, v);
  start_firewall(root);
  ASSERT_EQ(in(wan_, "ip route add 192.168.1.0/24 via 203.0.113.2"), 0);
  struct Case {
    const char* what;
    const char* src;
    int ext, internal;  // ext 0: no external port reaches it
  };
  for (const Case& k : {Case{"single-port forward", "203.0.113.60", 8080, 80},
                        Case{"source-limited forward", "203.0.113.50", 8081, 81},
                        Case{"port range", "203.0.113.60", 82, 82}, Case{"UPnP mapping", "203.0.113.60", 8083, 83}}) {
    EXPECT_TRUE(connects(k.src, k.ext)) << k.what << ": through the external port";
    EXPECT_FALSE(connects_from(wan_, k.src, "192.168.1.20", k.internal)) << k.what << ": straight at the LAN host";
  }
  EXPECT_FALSE(connects("203.0.113.60", 8081)) << "another source through the limited forward's port";
  EXPECT_FALSE(connects_from(wan_, "203.0.113.60", "192.168.1.20", 81)) << "another source straight at its port";
}

// While the WAN is down connection tracking is off for all traffic; the
// isolated guest segment must still reach neither the LAN nor the router's
// services, and the LAN must not reach into it.
TEST_F(FirewallTraffic, GuestSegmentStaysIsolatedWhileTheWanIsDown) {
  std::string guest = rtr_.substr(0, rtr_.size() - 1) + "g";
  ASSERT_EQ(sh("ip netns add " + guest), 0);
  made_.push_back(guest);
  ASSERT_EQ(sh("ip link add wlan0.1 netns " + rtr_ + " type veth peer name eth0 netns " + guest), 0);
  ASSERT_EQ(in(rtr_, "ip addr add 192.168.5.1/24 dev wlan0.1 && ip link set wlan0.1 up"), 0);
  ASSERT_EQ(in(guest, "ip link set lo up && ip addr add 192.168.5.2/24 dev eth0 && ip link set eth0 up && "
                      "ip route add default via 192.168.5.1"), 0);
  listen(guest, 80);
  ASSERT_TRUE(connects_from(guest, "192.168.5.2", "192.168.1.20", 80)) << "open before the firewall";

  nrv::test::TempRoot root;
  for (auto [k, v] : std::initializer_list<std::pair<const char*, const char*>>{
           {"wan_proto", "dhcp"}, {"wan_ifname", "eth0"}, {"lan_ifname", "br0"}, {"lan_ipaddr", "192.168.1.1"},
           {"lan_netmask", "255.255.255.0"}, {"wlan0.1_bridged", "0"}, {"wlan0.1_isolation", "1"},
           {"wlan0.1_ipaddr", "192.168.5.1"}, {"wlan0.1_netmask", "255.255.255.0"}})
    nvram_set(k, v);
  start_firewall(root, false);
  EXPECT_FALSE(connects_from(guest, "192.168.5.2", "192.168.1.20", 80)) << "guest reaches the LAN";
  EXPECT_FALSE(connects_from(lan_, "192.168.1.20", "192.168.5.2", 80)) << "LAN reaches into the guest segment";
  EXPECT_FALSE(connects_from(guest, "192.168.5.2", "192.168.5.1", 80)) << "guest reaches the router's web interface";
  EXPECT_TRUE(connects_from(lan_, "192.168.1.20", "192.168.1.1", 80)) << "the LAN keeps the router";
}

// A source limit the rule cannot read refuses the forward: it never opens
// the port to every WAN host (a ':' in "::ffff:203.0.113.50" once left the
// source field empty, which reads as "any").
TEST_F(FirewallTraffic, ForwardWithAnUnreadableSourceOpensNothing) {
  nrv::test::TempRoot root;
  base_settings();
  nvram_set("forward_spec",
            "m>on>tcp>8080>192.168.1.20>80>::ffff:203.0.113.50 e>on>tcp>8081>192.168.1.20>81>:203.0.113.50 "
            "l>on>tcp>8082>192.168.1.20>80>::1 ok>on>tcp>8083>192.168.1.20>81>203.0.113.50");
  firewall(root, "--dport 8083");
  EXPECT_TRUE(connects("203.0.113.50", 8083)) << "the readable limit lets its source in";
  EXPECT_FALSE(connects("203.0.113.60", 8083)) << "and no other";
  for (int port : {8080, 8081, 8082})
    for (const char* src : {"203.0.113.50", "203.0.113.60"})
      EXPECT_FALSE(connects(src, port)) << src << " through " << port;
  EXPECT_NE(root.log().find("skipping forward_spec: not an IPv4 source address or network (\"::ffff:203.0.113.50\")"),
            std::string::npos)
      << root.log();
}

// A '+' ends an iptables interface name as a wildcard: "+" for the LAN, or
// "e+" as an interface without a firewall, would match the WAN port too.
TEST_F(FirewallTraffic, WildcardInterfaceNamesOpenNothingToTheWan) {
  listen(rtr_, 22);
  listen(rtr_, 8080);
  listen(lan_, 22);
  route_wan_to_lan();
  nrv::test::TempRoot root;
  base_settings();
  nvram_set("lan_ifname", "+");
  firewall(root, "-A INPUT -j DROP");
  EXPECT_FALSE(connects("203.0.113.60", 22)) << "router's ssh";
  EXPECT_FALSE(connects("203.0.113.60", 8080)) << "router's 8080";
  EXPECT_FALSE(connects_from(wan_, "203.0.113.60", "192.168.1.20", 22)) << "LAN host's ssh";
  EXPECT_NE(root.log().find("skipping lan_ifname"), std::string::npos) << root.log();

  nvram_set("lan_ifname", "br0");
  nvram_set("no_firewall_if", "e+");
  firewall(root, "-A INPUT -j DROP");
  EXPECT_FALSE(connects("203.0.113.60", 22)) << "router's ssh with no_firewall_if e+";
  EXPECT_FALSE(connects("203.0.113.60", 8080)) << "router's 8080 with no_firewall_if e+";
  EXPECT_TRUE(connects_from(lan_, "192.168.1.20", "192.168.1.1", 22)) << "the LAN keeps the router";
  EXPECT_NE(root.log().find("skipping no_firewall_if"), std::string::npos) << root.log();
}

// Router mode (no NAT) with the filter on: the LAN reaches the WAN side, and
// the WAN side opens nothing in the LAN. The FORWARD chain tells replies from
// new connections only with connection tracking on, also after a run with
// the filter off switched it off.
TEST_F(FirewallTraffic, RouterModeForwardsFromTheLan) {
  listen(wan_, 80);
  listen(lan_, 22);
  route_wan_to_lan();
  nrv::test::TempRoot root;
  base_settings();
  set_all({{"wk_mode", "router"}, {"filter", "off"}});
  firewall(root, "--dport 23");
  EXPECT_TRUE(connects_from(lan_, "192.168.1.20", "203.0.113.1", 80)) << "filter off";
  nvram_set("filter", "on");
  firewall(root, "-A FORWARD -j DROP");
  EXPECT_TRUE(connects_from(lan_, "192.168.1.20", "203.0.113.1", 80)) << "LAN to WAN with the filter on";
  EXPECT_FALSE(connects_from(wan_, "203.0.113.60", "192.168.1.20", 22)) << "WAN into the LAN";
  RunResult raw = run_program({"ip", "netns", "exec", rtr_, "iptables", "-t", "raw", "-S", "PREROUTING"});
  EXPECT_EQ(raw.out.find("NOTRACK"), std::string::npos) << raw.out;
}

// While the WAN has no address (DHCP pending, address lost) the WAN side
// reaches neither the router's services nor the LAN hosts; the LAN keeps
// the router.
TEST_F(FirewallTraffic, NothingOpenWhileTheWanHasNoAddress) {
  for (int port : {22, 23, 113, 8080}) listen(rtr_, port);
  listen(lan_, 22);
  listen(lan_, 3389);
  route_wan_to_lan();
  ASSERT_TRUE(connects("203.0.113.60", 22)) << "open before the firewall";
  nrv::test::TempRoot root;
  base_settings();
  nvram_set("wan_ipaddr", "0.0.0.0");
  firewall(root, "-A INPUT -i eth0 -j DROP");
  for (int port : {22, 23, 80, 113, 8080}) EXPECT_FALSE(connects("203.0.113.60", port)) << "router port " << port;
  for (int port : {22, 80, 3389})
    EXPECT_FALSE(connects_from(wan_, "203.0.113.60", "192.168.1.20", port)) << "LAN host port " << port;
  EXPECT_FALSE(pings(wan_, "192.168.1.20"));
  EXPECT_TRUE(connects_from(lan_, "192.168.1.20", "192.168.1.1", 80)) << "the LAN keeps the router";
  EXPECT_TRUE(connects_from(lan_, "192.168.1.20", "192.168.1.1", 22));
}

// A disabled entry to the same LAN host and port as an enabled one must not
// shadow it, whichever kind each is: forward, UPnP mapping.
TEST_F(FirewallTraffic, DisabledEntryDoesNotShadowAnEnabledOne) {
  listen(lan_, 82);
  nrv::test::TempRoot root;
  base_settings();
  set_all({{"upnp_enable", "1"},
           {"forward_spec", "dis>off>tcp>8081>192.168.1.20>80 web>on>tcp>8080>192.168.1.20>80 "
                            "x>on>tcp>8085>192.168.1.20>82"},
           {"forward_port0", "8082>192.168.1.20:81,tcp,off"}, {"forward_port1", "8083>192.168.1.20:81,tcp,on"},
           {"forward_port2", "8084>192.168.1.20:82,tcp,off"}});
  firewall(root, "--dport 8085");
  EXPECT_TRUE(connects("203.0.113.60", 8080)) << "forward after a disabled forward";
  EXPECT_TRUE(connects("203.0.113.60", 8083)) << "UPnP mapping after a disabled mapping";
  EXPECT_TRUE(connects("203.0.113.60", 8085)) << "forward with a disabled mapping";
  for (int port : {8081, 8082, 8084}) EXPECT_FALSE(connects("203.0.113.60", port)) << "disabled entry " << port;
}

// An entry removed from the one-to-one NAT list takes its address off the
// WAN interface at the next restart: the WAN side no longer finds it.
TEST_F(FirewallTraffic, RemovedOneToOneEntryLeavesNoAddress) {
  nrv::test::TempRoot root;
  base_settings();
  nvram_set("forward_ip", "one>on>203.0.113.70>192.168.1.20 two>on>203.0.113.71>192.168.1.20");
  firewall(root, "-d 203.0.113.71");
  EXPECT_TRUE(connects_from(wan_, "203.0.113.60", "203.0.113.70", 80));
  EXPECT_TRUE(connects_from(wan_, "203.0.113.60", "203.0.113.71", 80));
  nvram_set("forward_ip", "one>on>203.0.113.70>192.168.1.20");
  firewall(root, "-d 203.0.113.70", "restart");
  EXPECT_TRUE(connects_from(wan_, "203.0.113.60", "203.0.113.70", 80));
  EXPECT_FALSE(pings(wan_, "203.0.113.71")) << "the removed entry's address still answers";
  std::string addrs = run_program({"ip", "netns", "exec", rtr_, "ip", "-4", "-o", "addr", "show", "dev", "eth0"}).out;
  EXPECT_EQ(addrs.find("203.0.113.71"), std::string::npos) << addrs;
  EXPECT_NE(addrs.find("203.0.113.70/32"), std::string::npos) << addrs;
  firewall(root, nullptr, "stop");
  addrs = run_program({"ip", "netns", "exec", rtr_, "ip", "-4", "-o", "addr", "show", "dev", "eth0"}).out;
  EXPECT_EQ(addrs.find("203.0.113.70"), std::string::npos) << "stop removes the aliases\n" << addrs;
}

}  // namespace
