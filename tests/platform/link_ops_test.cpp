// The link operations the LAN side adds, in a namespace; the settings-driven
// bridge queries and MAC steps as plain functions.
#include "platform/net/link_ops.h"
#include "platform/net/net.h"
#include "platform/net_fixture.h"
#include "router/bridge_config.h"
#include "router/port_settings.h"
#include "store/nvram.h"
#include "text/mac_step.h"

using nettest::has_flag;
using nettest::link;
using nettest::make_veth;

using LinkOpsTest = NetKernelTest;

// The MAC given to p0 here is what the lookup by address searches for further down, so the two
// must change together.
TEST_F(LinkOpsTest, PromiscQueueDeleteFindByMacAndClearingTheAddress) {
  EXPECT_IN_NETNS([] {
    nrv::test::sh("ip link add p0 address 02:00:00:00:00:0a type veth peer name p1");
    NS_CHECK_EQ(ifconfig("p0", IFUP, "10.0.0.1", "255.255.255.0"), 0);
    NS_CHECK_EQ(set_promisc("p0", true), 0);
    NS_CHECK(has_flag(link("p0"), "PROMISC") && has_flag(link("p0"), "UP"));
    NS_CHECK_EQ(set_promisc("p0", false), 0);
    NS_CHECK(!has_flag(link("p0"), "PROMISC") && has_flag(link("p0"), "UP"));

    // "0.0.0.0" takes the address away and keeps the link up.
    NS_CHECK_EQ(ifconfig("p0", IFUP, "0.0.0.0", nullptr), 0);
    NS_CHECK_EQ(nrv::test::ip_json({"ip", "-4", "-j", "addr", "show", "dev", "p0"})[0]["addr_info"].size(), 0u);
    NS_CHECK(has_flag(link("p0"), "UP"));

    NS_CHECK_EQ(set_txqueuelen("p0", 321), 0);
    NS_CHECK_EQ(get_txqueuelen("p0"), 321);
    // With no p0_txq setting, getTXQ reports the link's own length, 321; once the setting says 77,
    // that wins.
    NS_CHECK_EQ(getTXQ("p0"), 321);
    nvram_set("p0_txq", "77");
    nvram_set("p0_mtu", "1400;");
    NS_CHECK_EQ(getTXQ("p0"), 77);
    // The trailing ";" spoils the whole value: the result is 1500, not the 1400 a lenient parse
    // would give.
    NS_CHECK_EQ(configured_mtu("p0"), 1500);

    // The link was made with "0a" and is found by "0A", so letter case does not matter. A miss
    // becomes "-", which matches no interface name.
    NS_CHECK_EQ(find_ether_by_mac("02:00:00:00:00:0A").value_or("-"), "p0");
    NS_CHECK(!find_ether_by_mac("02:00:00:00:00:0b"));
    NS_CHECK(!find_ether_by_mac("junk"));
    // Deleting one end of a veth pair takes its peer along, so both names vanish and a second
    // delete fails.
    NS_CHECK_EQ(link_delete("p1"), 0);
    NS_CHECK(!ifexists("p0") && !ifexists("p1"));
    NS_CHECK_EQ(link_delete("p1"), -1);
  });
}

TEST(BridgeConfig, AssignedBridgeAndConfiguredSpanningTree) {
  nrv::test::TempRoot root;
  // The walk stops at the entry without an interface.
  nvram_set("bridgesif", "br1>eth0>10 br2>eth1 br3 br4>eth2");
  EXPECT_EQ(find_bridge_of("eth1").value_or("-"), "br2");
  // br4>eth2 stands behind the bare br3, so it is not reached, and assigned_bridge falls back to
  // br0 for eth2.
  EXPECT_FALSE(find_bridge_of("eth2"));
  EXPECT_EQ(assigned_bridge("eth0"), "br1");
  EXPECT_EQ(assigned_bridge("eth2"), "br0");
  // Empty fields keep their place: in br0's entry the fifth field, 4, is the forward delay and the
  // sixth, 10, the maximum age.
  nvram_set("bridges", "br0>RSTP>>>4>10 br1>Off br2>STP>1>1>x");
  EXPECT_EQ(getBridgeSTPType("br0"), "RSTP");
  EXPECT_EQ(getBridgeSTP("br0"), 1);
  EXPECT_EQ(getBridgeMaxAge("br0"), 10);
  EXPECT_EQ(getBridgeForwardDelay("br0"), 4);
  EXPECT_EQ(getBridgeSTP("br1"), 0);
  EXPECT_EQ(getBridgeForwardDelay("br2"), 15);  // "x" is no number
  // A bridge that is not listed gets the defaults, "Off" and 20.
  EXPECT_EQ(getBridgeSTPType("br7"), "Off");
  EXPECT_EQ(getBridgeMaxAge("br7"), 20);
}

TEST(MacStep, CarriesAndWraps) {
  // The last byte ff overflows to 00 and carries into 44, giving 45. Results come back in upper
  // case whatever the input's case.
  EXPECT_EQ(MAC_ADD("00:11:22:33:44:ff"), "00:11:22:33:45:00");
  EXPECT_EQ(MAC_SUB("00:11:22:33:45:00"), "00:11:22:33:44:FF");
  EXPECT_EQ(MAC_SUB("00:00:00:00:00:00"), "FF:FF:FF:FF:FF:FF");
  EXPECT_EQ(MAC_ADD("001122334455"), "");
}
