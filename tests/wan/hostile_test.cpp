// Values from the uplink's server are hostile input: a line break or a
// command substitution in an address or a name is refused (or the list is
// cleaned) and reaches no file and no setting.
#include <string>

#include "router/uplink_values.h"
#include "wan/wan_fixture.h"

using namespace wantest;
using nrv::test::sh;
using nrv::test::TempRoot;

namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(UplinkValues, ParsedByType) {
  EXPECT_EQ(nrv::uplink_address(" 10.0.0.2 \n"), "10.0.0.2");
  EXPECT_EQ(nrv::uplink_address("10.0.0.2\n$(reboot)"), "");
  EXPECT_EQ(nrv::uplink_address("10.0.0.256"), "");
  int dropped = 0;
  EXPECT_EQ(nrv::uplink_addresses("1.1.1.1 $(reboot) 8.8.8.8\n1.1.1.1", &dropped), "1.1.1.1 8.8.8.8");
  EXPECT_EQ(dropped, 1);
  EXPECT_EQ(nrv::uplink_gateway("10.0.0.1 10.0.0.9"), "10.0.0.1");
  EXPECT_EQ(nrv::uplink_gateway("`id` 10.0.0.9"), "10.0.0.9");
  EXPECT_EQ(nrv::uplink_domain("isp.example\nnameserver 6.6.6.6"), "isp.example");
  EXPECT_EQ(nrv::uplink_domain("$(reboot)"), "");
}

// Through the ip-up hook: the environment the peer controls.
TEST_F(WanKernelTest, HostilePppEnvironment) {
  root_.write("/tmp/ppp/.keep", "");
  set({{"wan_proto", "pppoe"}, {"wan_ifname", "eth1"}, {"wan_ipaddr", "192.0.2.2"}, {"wan_gateway", "192.0.2.1"},
       {"dnsmasq_enable", "0"}, {"lan_proto", "static"}});
  EXPECT_IN_NETNS([this] {
    sh("ip link add ppp0 type veth peer name ppp0p && ip link set ppp0 up");
    auto r = service(root_, {"ipup", "main", "ppp0"},
                     {{"IFNAME", "ppp0"},
                      {"IPLOCAL", "10.64.0.2\n$(touch /tmp/pwned)"},
                      {"IPREMOTE", "10.64.0.1;reboot"},
                      {"DNS1", "10.1.1.1\nnameserver 6.6.6.6"},
                      {"DNS2", "$(touch /tmp/pwned)"},
                      {"AC_NAME", "ac\nwan_proto=static"},
                      {"MTU", "1492; reboot"}});
    NS_CHECK_EQ(r.status, 0);
    NS_CHECK_EQ(get("wan_ipaddr"), "192.0.2.2");
    NS_CHECK_EQ(get("wan_gateway"), "192.0.2.1");
    NS_CHECK_EQ(get("wan_get_dns"), "");
    NS_CHECK_EQ(get("ppp_get_ac"), "");
    NS_CHECK_EQ(get("wan_run_mtu"), "");
    for (const char* f : {"/tmp/resolv.conf", "/tmp/resolv.dnsmasq"}) {
      NS_CHECK(!has(root_.read(f), "6.6.6.6"));
      NS_CHECK(!has(root_.read(f), "$("));
    }
    NS_CHECK(!root_.exists("/tmp/pwned"));
    for (const char* name : {"IPLOCAL", "IPREMOTE", "DNS1", "DNS2", "AC_NAME", "MTU"})
      NS_CHECK(has(root_.log(), std::string("wan: ") + name + " refused: not a valid value\n"));
  });
}

// Values a DHCP client hook stored as the server sent them: wan_done parses
// them before they reach the resolver files and the routes.
TEST_F(WanKernelTest, HostileStoredLeaseValues) {
  set({{"wan_proto", "static"}, {"wan_ifname", "eth1"}, {"wan_ipaddr", "10.0.0.2"}, {"wan_netmask", "255.255.255.0"},
       {"dnsmasq_enable", "0"}, {"lan_proto", "static"},
       {"wan_gateway", "$(reboot)"},
       {"wan_get_dns", "10.1.1.1 $(touch /tmp/pwned)\n`id`"},
       {"wan_get_domain", "isp.example\nnameserver 6.6.6.6"}});
  EXPECT_IN_NETNS([this] {
    sh("ip link add eth1 type veth peer name eth1p && ip link set eth1p up");
    NS_CHECK_EQ(service(root_, {"wan_boot", "start"}).status, 0);
    NS_CHECK_EQ(root_.read("/tmp/resolv.dnsmasq"), "nameserver 10.1.1.1\n");
    NS_CHECK_EQ(root_.read("/tmp/resolv.conf"), "nameserver 10.1.1.1\n");
    NS_CHECK(nrv::test::ip_json({"ip", "-j", "route", "show", "default"}).size() == 0);
    NS_CHECK(has(root_.log(), "wan: wan_gateway refused: not an address\n"));
    NS_CHECK(!root_.exists("/tmp/pwned"));
  });
}

}  // namespace
