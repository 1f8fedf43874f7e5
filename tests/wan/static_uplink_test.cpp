// A static uplink brought up for real in a throwaway network namespace: the
// WAN port is a veth whose peer lives in the "ISP" namespace.
#include <string>

#include "platform/net/net.h"
#include "wan/wan_fixture.h"

using namespace wantest;
using nrv::test::ip_json;
using nrv::test::sh;

namespace {

std::string default_route() {
  auto d = ip_json({"ip", "-j", "route", "show", "default"});
  return d.size() == 1 ? d[0]["gateway"].str() + " dev " + d[0]["dev"].str() : "routes: " + std::to_string(d.size());
}

void seed_static(const char* mtu) {
  set({{"wan_proto", "static"},
       {"wan_ifname", "eth1"},
       {"wan_ipaddr", "10.0.0.2"},
       {"wan_netmask", "255.255.255.0"},
       {"wan_gateway", "10.0.0.1"},
       {"wan_dns", "10.0.0.53 10.0.0.54"},
       {"wan_domain", "isp.example"},
       {"mtu_enable", "1"},
       {"wan_mtu", mtu},
       {"et0macaddr", "02:00:00:00:00:10"},
       {"lan_ifname", "br0"},
       {"lan_ipaddr", "192.168.1.1"},
       {"lan_netmask", "255.255.255.0"},
       {"dnsmasq_enable", "1"}});
}

TEST_F(WanKernelTest, StaticUplinkThenWanDone) {
  seed_static("1400");
  EXPECT_IN_NETNS([this] {
    std::string isp = isp_namespace();
    sh("ip link add eth1 type veth peer name isp0 netns " + isp);
    sh("nsenter -t " + isp + " -n sh -c 'ip addr add 10.0.0.1/24 dev isp0 && ip link set isp0 up'");

    auto r = service(root_, {"wan_boot", "start"}, {{"NRV_DEBUG", "1"}});
    NS_CHECK_EQ(r.status, 0);
    auto eth1 = nettest::link("eth1");
    NS_CHECK_EQ(eth1["mtu"].str(), "1400");
    NS_CHECK_EQ(eth1["address"].str(), "02:00:00:00:00:11");  // the base MAC one up
    NS_CHECK_EQ(get("wan_hwaddr"), "02:00:00:00:00:11");
    auto a = ip_json({"ip", "-4", "-j", "addr", "show", "dev", "eth1"})[0]["addr_info"][0];
    NS_CHECK_EQ(a["local"].str() + "/" + a["prefixlen"].str(), "10.0.0.2/24");
    NS_CHECK_EQ(default_route(), "10.0.0.1 dev eth1");
    NS_CHECK(cmds().find("gratarp eth1\n") != std::string::npos);
    sh("ping -q -c 1 -w 5 10.0.0.1 >/dev/null");

    // wan_done: both resolver files, the uptime stamp, "wanup" last.
    NS_CHECK_EQ(root_.read("/tmp/resolv.conf"), "nameserver 127.0.0.1\nsearch isp.example\n");
    NS_CHECK_EQ(root_.read("/tmp/resolv.dnsmasq"), "nameserver 10.0.0.53\nnameserver 10.0.0.54\n");
    NS_CHECK(!root_.read("/tmp/.wanuptime").empty());
    NS_CHECK(root_.read("/tmp/.wanuptime").find_first_not_of("0123456789") == std::string::npos);
    NS_CHECK_EQ(get("wanup"), "1");
    NS_CHECK_EQ(get("wan_iface"), "eth1");
    NS_CHECK(root_.log().find("wan: WAN is up. IP: 10.0.0.2\n") != std::string::npos);
    NS_CHECK(cmds().find("dnsmasq ") != std::string::npos);
    // The restarts in their order; the ones whose start is not built wait.
    NS_CHECK_EQ(uplink_steps(root_.log()),
                "start set_routes\n"
                "stop upnp\n"
                "stop zebra\n"
                "start zebra\n"
                "start upnp\n"
                "stop wland\n"
                "start wland\n"
                "start dnsmasq\n"
                "stop openvpn\n"
                "start openvpn\n"
                "stop openvpnserverwan\n"
                "start openvpnserverwan\n"
                "stop dhcpfwd\n"
                "start dhcpfwd\n"
                "stop tor\n"
                "start tor\n"
                "stop radvd\n"
                "start radvd\n"
                "stop igmprt\n"
                "start igmprt\n"
                "start duallink\n"
                "start firewall\n"
                "stop process_monitor\n"
                "stop ddns\n"
                "start process_monitor\n"
                "start ddns\n");
    sh("kill " + isp);
  });
}

// A static MTU of 1500 is "not set by hand": the port keeps its standard one.
TEST_F(WanKernelTest, StaticMtuOf1500LeavesTheStandardMtu) {
  seed_static("1500");
  EXPECT_IN_NETNS([this] {
    sh("ip link add eth1 type veth peer name eth1p && ip link set eth1 mtu 1480");
    NS_CHECK_EQ(service(root_, {"wan_boot", "start"}).status, 0);
    NS_CHECK_EQ(nettest::link("eth1")["mtu"].str(), "1480");
  });
}

}  // namespace
