// Extra bridges and bridge ports from "bridges" and "bridgesif", built in a
// namespace and read back from the kernel; their stops undo them.
#include <string>

#include "lan/lan_fixture.h"
#include "platform/net/net.h"

using namespace lantest;
using nrv::test::sh;

namespace {

nrv::test::Json br_data(const std::string& br) { return link(br)["linkinfo"]["info_data"]; }
using nettest::bridge_port;

TEST_F(LanKernelTest, ExtraBridgesAndPortSettingsComeAndGo) {
  // br9 has no mode: the walk ends there and br4 is never made.
  set({{"bridges", "br1>STP>4096>1400>4>12 br2>Off br3>RSTP br9 br4>Off"},
       {"br1_hwaddr", "02:00:00:00:b1:01"},
       {"lan_hwaddr", "02:00:00:00:00:aa"},
       {"bridgesif", "br1>p1>16>1>0>100 br2>p2 EOPx>p3 br2>p4>8>x"}});
  EXPECT_IN_NETNS([this] {
    sh("for p in p1 p2 p3 p4; do ip link add $p type veth peer name ${p}x; done");
    NS_CHECK_EQ(service(root_, {"bridging", "start"}).status, 0);
    NS_CHECK_EQ(service(root_, {"bridgesif", "start"}).status, 0);

    auto b1 = br_data("br1");
    NS_CHECK_EQ(b1["stp_state"].str(), "1");
    NS_CHECK_EQ(b1["priority"].str(), "4096");
    NS_CHECK_EQ(b1["forward_delay"].str(), "400");
    NS_CHECK_EQ(b1["max_age"].str(), "1200");
    NS_CHECK_EQ(mac("br1"), "02:00:00:00:b1:01");
    NS_CHECK_EQ(std::string(nvram_safe_get("br1_mtu")), "1400");
    auto b2 = br_data("br2");
    NS_CHECK_EQ(b2["stp_state"].str(), "0");
    NS_CHECK_EQ(b2["forward_delay"].str(), "1500");
    NS_CHECK_EQ(b2["max_age"].str(), "2000");
    NS_CHECK_EQ(mac("br2"), "02:00:00:00:00:aa");
    NS_CHECK_EQ(br_data("br3")["stp_state"].str(), "1");
    NS_CHECK(up("br1") && up("br2") && up("br3"));
    NS_CHECK(!ifexists("br4"));

    auto p1 = bridge_port("p1");
    NS_CHECK_EQ(p1["master"].str(), "br1");
    NS_CHECK_EQ(p1["priority"].str(), "16");
    NS_CHECK_EQ(p1["cost"].str(), "100");
    NS_CHECK_EQ(p1["hairpin"].str(), "true");
    NS_CHECK_EQ(p1["root_block"].str(), "true");
    // Only bridge and interface: the port keeps the kernel's defaults.
    auto p2 = bridge_port("p2");
    NS_CHECK_EQ(p2["master"].str(), "br2");
    NS_CHECK_EQ(p2["priority"].str(), "32");
    NS_CHECK_EQ(p2["hairpin"].str(), "false");
    NS_CHECK_EQ(master("p3"), "");
    // A bad field skips the whole entry, as setportprio and hotplug skip it.
    NS_CHECK_EQ(master("p4"), "");
    NS_CHECK_EQ(cmds(),
                "mstpctl addbridge br1\nmstpctl setforcevers br1 stp\nmstpctl delbridge br2\n"
                "mstpctl addbridge br3\nmstpctl setforcevers br3 rstp\nmstpctl delbridge br0\n");

    NS_CHECK_EQ(service(root_, {"bridgesif", "stop"}).status, 0);
    NS_CHECK_EQ(master("p1"), "");
    NS_CHECK_EQ(master("p2"), "");
    NS_CHECK_EQ(service(root_, {"bridging", "stop"}).status, 0);
    NS_CHECK(!ifexists("br1") && !ifexists("br2") && !ifexists("br3"));
    NS_CHECK(ifexists("p1"));
  });
  EXPECT_NE(root_.log().find("bridgesif: skipped \"br2>p4>8>x\": bad field"), std::string::npos) << root_.log();
}

}  // namespace
