// The client's policy routing, killswitch and split DNS for a table of
// settings, with a real tunnel: the rules and routes in the client router's
// namespace while the tunnel is up; then the client killed (kill -9: no
// route-down script runs) and a LAN host's traffic towards the uplink from
// its two addresses (.10 is listed, .11 is not); then the stop, which leaves
// nothing behind.
#include <gtest/gtest.h>

#include <string>

#include "vpn/vpn_bed.h"

namespace {

using vpntest::has;
using vpntest::VpnBed;

struct Case {
  const char* name;
  std::map<std::string, std::string> settings;
  std::vector<std::string> up;  // texts of the client router's state while the tunnel is up
  bool via_tunnel;              // .10's traffic crosses the tunnel while it is up
  bool resolver_replaced;       // the pushed DNS server replaces the resolver list
  bool listed_passes, other_passes;  // with the client killed
};

// Rules, table 10, the filter's FORWARD chain and vpn-pbr, NAT PREROUTING.
std::string state(const VpnBed& bed) {
  return bed.sh("cl", "ip rule show; echo; ip route show table 10; echo; iptables -S FORWARD; "
                      "iptables -S vpn-pbr 2>/dev/null; iptables -t nat -S PREROUTING").out;
}

bool ping_from(const VpnBed& bed, const char* source) {
  return bed.sh("lan", std::string("ping -q -c 1 -W 2 -I ") + source + " 198.51.100.1 >/dev/null").status == 0;
}

long tun_tx(const VpnBed& bed) {
  auto r = bed.sh("cl", "cat /sys/class/net/tun1/statistics/tx_packets");
  return r.status == 0 ? std::stol(r.out) : -1;
}

TEST(VpnClientRouting, PolicyKillswitchAndSplitDns) {
  VpnBed bed;
  if (!bed.ok()) GTEST_SKIP() << bed.why();
  ASSERT_EQ(bed.start(bed.server(), "openvpnserver").status, 0);
  ASSERT_EQ(bed.wait_log(bed.server(), {"Initialization Sequence Completed"}), "Initialization Sequence Completed");
  const Case cases[] = {
      {"all through the tunnel, killswitch",
       {{"openvpncl_spbr", "0"}, {"openvpncl_killswitch", "1"}},
       {"-A FORWARD -o eth1 -j DROP"},
       false, true, false, false},
      {"all through the tunnel, no killswitch",
       {{"openvpncl_spbr", "0"}, {"openvpncl_killswitch", "0"}},
       {},
       false, true, true, true},
      {"the listed source through the tunnel, killswitch",
       {{"openvpncl_spbr", "1"}, {"openvpncl_killswitch", "1"}, {"openvpncl_route", "192.168.1.10\n# not this\n"}},
       {"from 192.168.1.10 lookup 10", "0.0.0.0/1 via 10.8.0.1 dev tun1", "128.0.0.0/1 via 10.8.0.1 dev tun1",
        "prohibit default", "192.168.1.0/24 dev br0"},
       true, true, false, true},
      {"the listed source through the tunnel, split DNS",
       {{"openvpncl_spbr", "1"}, {"openvpncl_splitdns", "1"}, {"openvpncl_route", "192.168.1.10"}},
       {"from 192.168.1.10 lookup 10", "default via 203.0.113.1 dev eth1",
        "-A PREROUTING -s 192.168.1.10/32 -p udp -m udp --dport 53 -j DNAT --to-destination 10.8.0.1",
        "-A PREROUTING -s 192.168.1.10/32 -p tcp -m tcp --dport 53 -j DNAT --to-destination 10.8.0.1"},
       true, false, true, true},
      {"the listed source escapes through the uplink, killswitch",
       {{"openvpncl_spbr", "2"}, {"openvpncl_killswitch", "1"}, {"openvpncl_route", "192.168.1.10"}},
       {"from 192.168.1.10 lookup 10", "default via 203.0.113.1 dev eth1",
        "-A FORWARD -o eth1 -j vpn-pbr\n-A FORWARD -o eth1 -j DROP", "-A vpn-pbr -s 192.168.1.10/32 -j ACCEPT"},
       false, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vpntest::set_all(bed.client(), {{"openvpncl_spbr", "0"}, {"openvpncl_killswitch", "0"},
                                    {"openvpncl_splitdns", "0"}, {"openvpncl_route", ""}});
    vpntest::set_all(bed.client(), c.settings);
    bed.client().write("/tmp/resolv.dnsmasq", "nameserver 203.0.113.53\n");
    ASSERT_TRUE(bed.connect()) << bed.client().read("/ovpn.log");
    const std::string up = state(bed);
    for (const std::string& want : c.up) EXPECT_TRUE(has(up, want)) << want << "\n" << up;
    EXPECT_EQ(bed.client().read("/tmp/resolv.dnsmasq"),
              c.resolver_replaced ? "nameserver 10.8.0.1\n" : "nameserver 203.0.113.53\n");
    if (c.via_tunnel) {
      const long before = tun_tx(bed);
      EXPECT_TRUE(ping_from(bed, "192.168.1.10"));
      EXPECT_GT(tun_tx(bed), before);
    }

    bed.sh("cl", "kill -9 $(cat " + bed.client().at("/var/run/openvpncl.pid") + ")");
    EXPECT_TRUE(VpnBed::wait_for(5, [&] { return bed.sh("cl", "ip link show tun1 2>/dev/null").status != 0; }));
    EXPECT_EQ(ping_from(bed, "192.168.1.10"), c.listed_passes);
    EXPECT_EQ(ping_from(bed, "192.168.1.11"), c.other_passes);

    // The stop of a client that died undoes what its start and its
    // route-up script made.
    EXPECT_EQ(bed.service(bed.client(), {"openvpn", "stop"}).status, 0);
    const std::string after = state(bed);
    for (const char* gone : {"lookup 10", "DROP", "vpn-pbr", "DNAT", "prohibit", "via"})
      EXPECT_FALSE(has(after, gone)) << gone << "\n" << after;
    EXPECT_EQ(bed.client().read("/tmp/resolv.dnsmasq"), "nameserver 203.0.113.53\n");
    EXPECT_TRUE(ping_from(bed, "192.168.1.10"));
    EXPECT_TRUE(ping_from(bed, "192.168.1.11"));
  }
}

}  // namespace
