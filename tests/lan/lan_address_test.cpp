// The LAN's and the loopback's addresses: the router's own traffic out of a
// port without an address of its own, addresses added by hand beside the
// LAN's, and the masks the LAN refuses.
#include <string>

#include "lan/lan_fixture.h"

using namespace lantest;
using nrv::test::ip_json;
using nrv::test::sh;
using nrv::test::TempRoot;

namespace {

// The peer namespace behind the uplink port "ixp1": it holds 203.0.113.5
// and a route back to the LAN. Returns its pid.
std::string isp_behind_ixp1() {
  std::string pid = sh("unshare -n sleep 60 >/dev/null 2>&1 & echo $!");
  pid.erase(pid.find_last_not_of("\n") + 1);
  sh("for i in 1 2 3 4 5 6 7 8 9 10; do [ \"$(readlink /proc/" + pid +
     "/ns/net)\" != \"$(readlink /proc/self/ns/net)\" ] && exit 0; sleep 0.1; done; exit 1");
  sh("ip link add ixp1 type veth peer name w0 netns " + pid);
  sh("nsenter -t " + pid + " -n sh -c 'ip link set lo up && ip addr add 203.0.113.5/24 dev w0 && ip link set w0 up && "
     "ip route add 192.168.1.0/24 dev w0'");
  return pid;
}

// 127.0.0.1 keeps host scope: with global scope the kernel takes it as the
// source of traffic leaving a port that has no IPv4 address of its own, and
// refuses to send it.
TEST_F(LanKernelTest, RouterReachesOutOfAnAddresslessPortAfterTheLanStart) {
  set({{"lan_ipaddr", "192.168.1.1"}, {"lan_netmask", "255.255.255.0"}});
  EXPECT_IN_NETNS([this] {
    sh("ip link add ixp0 type veth peer name ixp0p && ip link set ixp0p up");
    const std::string isp = isp_behind_ixp1();
    sh("ip link set ixp1 up && ip route add 203.0.113.0/24 dev ixp1");
    for (int run = 0; run < 2; ++run) {
      NS_CHECK_EQ(service(root_, {"lan", "start"}).status, 0);
      auto lo = ip_json({"ip", "-4", "-j", "addr", "show", "dev", "lo"})[0]["addr_info"];
      NS_CHECK_EQ(lo.size(), 1u);
      NS_CHECK_EQ(lo[0]["local"].str() + " " + lo[0]["scope"].str(), "127.0.0.1 host");
      NS_CHECK_EQ(ip_json({"ip", "-j", "route", "get", "203.0.113.5"})[0]["prefsrc"].str(), "192.168.1.1");
      sh("ping -q -c 1 -W 3 203.0.113.5 >/dev/null");
    }
    sh("kill " + isp);
  });
}

// The LAN start manages one address of br0: those added by hand (another
// subnet, or a second address in the LAN's) stay through a second start and
// through a change of "lan_ipaddr", which replaces only the LAN's own.
TEST_F(LanKernelTest, AddressesAddedByHandStayBesideTheLanAddress) {
  set({{"lan_ipaddr", "192.168.1.1"}, {"lan_netmask", "255.255.255.0"}});
  EXPECT_IN_NETNS([this] {
    sh("ip link add ixp0 type veth peer name ixp0p");
    NS_CHECK_EQ(service(root_, {"lan", "start"}).status, 0);
    sh("ip addr add 10.0.0.5/24 dev br0 && ip addr add 192.168.1.77/24 dev br0");
    const std::string all = "192.168.1.1/24 brd 192.168.1.255 10.0.0.5/24 192.168.1.77/24";
    NS_CHECK_EQ(addrs("br0"), all);
    NS_CHECK_EQ(service(root_, {"lan", "start"}).status, 0);
    NS_CHECK_EQ(addrs("br0"), all);
    nvram_set("lan_ipaddr", "192.168.1.2");
    NS_CHECK_EQ(service(root_, {"lan", "start"}).status, 0);
    const std::string now = addrs("br0");
    for (const char* a : {"192.168.1.2/24 brd 192.168.1.255", "10.0.0.5/24", "192.168.1.77/24"})
      NS_CHECK(now.find(a) != std::string::npos);
    NS_CHECK(now.find("192.168.1.1/") == std::string::npos);
  });
}

// A /0 takes in every address, a /31 or /32 leaves no LAN, and a mask with
// holes is no mask: each is refused for the default /24, with a log line.
TEST(LanAddress, MasksOutsideEightToThirtyAreRefused) {
  struct Case {
    const char* mask;
    const char* added;
    bool logged;
  };
  const Case cases[] = {{"255.255.0.0", "192.168.1.1/16 broadcast 192.168.255.255", false},
                        {"255.255.255.252", "192.168.1.1/30 broadcast 192.168.1.3", false},
                        {"0.0.0.0", "192.168.1.1/24 broadcast 192.168.1.255", true},
                        {"255.255.255.255", "192.168.1.1/24 broadcast 192.168.1.255", true},
                        {"255.255.255.254", "192.168.1.1/24 broadcast 192.168.1.255", true},
                        {"254.0.0.0", "192.168.1.1/24 broadcast 192.168.1.255", true},
                        {"255.0.255.0", "192.168.1.1/24 broadcast 192.168.1.255", true},
                        {"", "192.168.1.1/24 broadcast 192.168.1.255", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("lan_netmask=") + c.mask);
    TempRoot root;
    root.write("/tmp/.keep", "");
    set({{"lan_ipaddr", "192.168.1.1"}, {"lan_netmask", c.mask}});
    auto r = nrv::test::run_service({"lan", "start"}, {{"NRV_SYS", "record"}, {"NRV_RECORD_COMMANDS", "1"}});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(root.calls().find(std::string("ip addr add ") + c.added + " dev br0\n"), std::string::npos)
        << root.calls();
    const bool logged = root.log().find("lan: lan_netmask refused: not a mask from /8 to /30, using 255.255.255.0\n") !=
                        std::string::npos;
    EXPECT_EQ(logged, c.logged) << root.log();
  }
}

}  // namespace
