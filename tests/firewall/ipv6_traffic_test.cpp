// The IPv6 rules with real traffic, through `service firewall start` in the
// router of the namespace bed: the WAN side finds nothing the defaults leave
// closed (global and link-local addresses, the router's multicast group, the
// LAN hosts), also while the uplink has no address; the LAN keeps the router
// and reaches the WAN; ICMPv6 works across the router; remote SSH opens
// only its port.
#include <gtest/gtest.h>

#include <algorithm>

#include "firewall/traffic_bed.h"
#include "store/nvram.h"
#include "support/testenv.h"

namespace {

using nrv::test::run_program;

class FirewallIpv6 : public nrv::test::FirewallBed {
 protected:
  void SetUp() override {
    FirewallBed::SetUp();
    if (IsSkipped()) return;
    for (int port : kRouterPorts)
      if (port != 80) listen(rtr_, port);  // the bed listens on 80
    for (int port : {53, 161}) listen_udp(rtr_, port);
    listen(lan_, 22);
    listen(wan_, 80);
    wan_ll_ = link_local(rtr_, "eth0") + "%wan0";
    lan_ll_ = link_local(rtr_, "br0") + "%eth0";
    ASSERT_NE(wan_ll_, "%wan0");
  }

  // The IPv6 table is in when its final rule is.
  void start(const nrv::test::TempRoot& root, const char* v6_loaded = "-A INPUT -j REJECT") {
    firewall(root, nullptr);
    std::string save = out(rtr_, "ip6tables-save");
    ASSERT_NE(save.find(v6_loaded), std::string::npos) << root.log() << save;
  }

  // Every router port over every WAN-side address, its multicast group, and
  // the LAN host, probed from the WAN side at once.
  void expect_wan_finds_nothing(const std::string& why, std::initializer_list<int> open = {}) {
    std::vector<std::string> what;
    for (const std::string& dst : {std::string("2001:db8:1::2"), wan_ll_, std::string("2001:db8:2::1")})
      for (int port : kRouterPorts) what.push_back("tcp " + dst + " " + std::to_string(port));
    for (const std::string& dst : {std::string("2001:db8:1::2"), wan_ll_, std::string("ff02::1%wan0")})
      for (int port : {53, 161}) what.push_back("udp " + dst + " " + std::to_string(port));
    what.push_back("tcp 2001:db8:2::20 22");
    what.push_back("tcp 2001:db8:2::20 80");
    auto got = probes(wan_, what);
    ASSERT_EQ(got.size(), what.size());
    for (size_t i = 0; i < what.size(); ++i) {
      int port = std::stoi(what[i].substr(what[i].rfind(' ') + 1));
      bool allowed = what[i].find("2001:db8:2::20") == std::string::npos && what[i][0] == 't' &&
                     std::find(open.begin(), open.end(), port) != open.end();
      bool reached = got[i] == "open" || got[i] == "answer";
      EXPECT_EQ(reached, allowed) << why << ": " << what[i] << " -> " << got[i];
    }
  }

  static constexpr int kRouterPorts[] = {22, 23, 53, 80, 443, 8080};
  std::string wan_ll_, lan_ll_;
};

TEST_F(FirewallIpv6, ClosedToTheWanOpenToTheLan) {
  ASSERT_EQ(tcp(wan_, "", wan_ll_, 22), "open") << "open before the firewall";
  ASSERT_TRUE(udp_answers(wan_, "ff02::1%wan0", 53)) << "the router's UDP services answer its multicast group";
  nrv::test::TempRoot root;
  base_settings();
  nvram_set("ipv6_enable", "0");  // the kernel speaks IPv6 anyway
  start(root);
  expect_wan_finds_nothing("defaults");

  EXPECT_TRUE(pings(lan_, "2001:db8:2::1")) << "ping6 LAN to router";
  EXPECT_TRUE(pings(lan_, lan_ll_)) << "ping6 LAN to router, link-local";
  EXPECT_TRUE(pings(lan_, "2001:db8:1::1")) << "ping6 across the router";
  EXPECT_FALSE(pings(wan_, "2001:db8:1::2")) << "WAN pings are blocked by default (block_wan)";
  EXPECT_EQ(tcp(lan_, "", "2001:db8:2::1", 80), "open") << "the LAN keeps the router";
  EXPECT_EQ(tcp(lan_, "", lan_ll_, 22), "open") << "also on its link-local address";
  EXPECT_EQ(tcp(lan_, "", "2001:db8:1::1", 80), "open") << "the LAN reaches the WAN; the answers come back";
  EXPECT_EQ(tcp(lan_, "", "2001:db8:2::1", 81), "reset") << "a closed port on the router resets";
  // What the WAN side gets at a port the rules refuse: an ICMPv6
  // administratively-prohibited answer (EACCES), at once.
  EXPECT_EQ(tcp(wan_, "", "2001:db8:1::2", 22), "error 13");

  nvram_set("block_wan", "0");
  start(root);
  EXPECT_TRUE(pings(wan_, "2001:db8:1::2")) << "echo requests answered once WAN pings are allowed";
  expect_wan_finds_nothing("WAN pings allowed");
}

TEST_F(FirewallIpv6, RemoteSshOpensOnlyItsPort) {
  nrv::test::TempRoot root;
  base_settings();
  set_all({{"remote_mgt_ssh", "1"}, {"sshd_enable", "1"}, {"sshd_wanport", "2222"}, {"sshd_port", "22"}});
  start(root, "--dport 22 -j ACCEPT");
  expect_wan_finds_nothing("remote ssh", {22});

  // Limited to an IPv4 range, it cannot be offered over IPv6.
  set_all({{"remote_ip_any", "0"}, {"remote_ip", "203.0.113.50 50"}});
  start(root);
  expect_wan_finds_nothing("remote ssh from a range");
  EXPECT_NE(root.log().find("not offered over IPv6"), std::string::npos) << root.log();
}

// The uplink without an address: closed as in the IPv4 ruleset, remote
// management included, with the filter on or off (nothing is forwarded from
// it, answers included).
TEST_F(FirewallIpv6, NothingOpenWhileTheWanHasNoAddress) {
  nrv::test::TempRoot root;
  base_settings();
  set_all({{"wan_ipaddr", "0.0.0.0"}, {"remote_mgt_ssh", "1"}, {"sshd_enable", "1"}, {"sshd_wanport", "2222"},
           {"sshd_port", "22"}});
  start(root);
  expect_wan_finds_nothing("no WAN address");
  EXPECT_FALSE(pings(wan_, "2001:db8:2::20")) << "nothing forwarded from the WAN";
  EXPECT_TRUE(pings(lan_, "2001:db8:2::1")) << "the LAN keeps the router";
  EXPECT_EQ(tcp(lan_, "", "2001:db8:2::1", 80), "open");

  nvram_set("filter", "off");
  start(root, "-A INPUT -j ACCEPT");
  expect_wan_finds_nothing("filter off, no WAN address");
  EXPECT_FALSE(pings(wan_, "2001:db8:2::20"));
}

// With the filter off everything passes but the management ports, as in
// the IPv4 ruleset.
TEST_F(FirewallIpv6, FilterOffKeepsTheManagementPortsClosed) {
  nrv::test::TempRoot root;
  base_settings();
  nvram_set("filter", "off");
  start(root, "-A INPUT -j ACCEPT");
  for (int port : {22, 23, 80, 443})
    EXPECT_NE(tcp(wan_, "", "2001:db8:1::2", port), "open") << "management port " << port;
  EXPECT_EQ(tcp(wan_, "", "2001:db8:1::2", 8080), "open") << "the filter is off";
  EXPECT_EQ(tcp(wan_, "", "2001:db8:2::20", 22), "open") << "the filter is off";
}

}  // namespace
