// VLAN tagging and bonds through stand-ins for vconfig, "ip link add ...
// type vlan", insmod and ifenslave (this kernel has neither 802.1Q nor
// bonding): the exact commands, then the interfaces they make in their
// bridges or with their addresses, and the stops.
#include <string>

#include "lan/lan_fixture.h"
#include "platform/net/net.h"

using namespace lantest;
using nrv::test::sh;

namespace {

TEST_F(LanKernelTest, VlanTaggingCommandsAddressesBridgesAndStop) {
  // "010" is VLAN 10; type 7 is no tag type; priority 9 is out of range; the
  // entry without an id ends the walk.
  set({{"vlan_tags", "ixp0>20>3>1 ixp0>010 eth0>30>>7 eth0>40>9 eth0 ixp0>50"},
       {"ixp0.20_bridged", "0"},
       {"ixp0.20_ipaddr", "10.20.0.1"},
       {"ixp0.20_netmask", "255.255.255.0"},
       {"bridgesif", "br0>ixp0.10"}});
  EXPECT_IN_NETNS([this] {
    sh("ip link add ixp0 type veth peer name x0 && ip link add eth0 type veth peer name e0");
    sh("ip link add br0 type bridge");
    NS_CHECK_EQ(service(root_, {"vlantagging", "start"}).status, 0);
    std::string want =
        "ip link add link ixp0 name ixp0.20 type vlan proto 802.1ad id 20 egress-qos-map 0:3 1:3 2:3 3:3 4:3 5:3 6:3 "
        "7:3\n"
        "vconfig set_name_type DEV_PLUS_VID_NO_PAD\nvconfig add ixp0 10\n";
    for (int k = 0; k < 8; ++k) want += "vconfig set_egress_map ixp0.10 " + std::to_string(k) + " 0\n";
    NS_CHECK_EQ(cmds(), want);
    NS_CHECK(up("ixp0.10") && up("ixp0.20"));
    NS_CHECK_EQ(addrs("ixp0.10"), "");
    NS_CHECK_EQ(addrs("ixp0.20"), "10.20.0.1/24 brd 10.20.0.255");
    NS_CHECK(!ifexists("eth0.30") && !ifexists("eth0.40") && !ifexists("ixp0.50"));

    NS_CHECK_EQ(service(root_, {"bridgesif", "start"}).status, 0);
    NS_CHECK_EQ(master("ixp0.10"), "br0");

    NS_CHECK_EQ(service(root_, {"vlantagging", "stop"}).status, 0);
    NS_CHECK(cmds().ends_with("vconfig set_name_type DEV_PLUS_VID_NO_PAD\nvconfig rem ixp0.10\n"));
    NS_CHECK(!ifexists("ixp0.10") && !ifexists("ixp0.20"));
    NS_CHECK(ifexists("ixp0"));
  });
}

TEST_F(LanKernelTest, BondsLoadTheDriverOnceEnslaveAndJoinTheirBridge) {
  // The entry without a member ends the walk: bond3 never gets eth1.
  set({{"bondings", "bond0>ixp0 bond0>eth0 bond1>ixp1 bond2 bond3>eth1"},
       {"bonding_number", "2"},
       {"bridgesif", "br1>bond1"}});
  EXPECT_IN_NETNS([this] {
    sh("for p in ixp0 ixp1 eth0 eth1; do ip link add $p type veth peer name ${p}p; done");
    sh("ip link add br1 type bridge");
    NS_CHECK_EQ(service(root_, {"bonding", "start"}).status, 0);
    const std::string once =
        "insmod bonding miimon=1000 downdelay=200 updelay=200 mode=balance-rr max_bonds=2 xmit_hash_policy=layer2+3\n"
        "insmod qca-nss-vlan\nifenslave bond0 ixp0\nifenslave bond0 eth0\nifenslave bond1 ixp1\n";
    NS_CHECK_EQ(cmds(), once);
    NS_CHECK(up("bond0") && up("bond1"));
    NS_CHECK_EQ(master("bond1"), "br1");
    NS_CHECK_EQ(master("bond0"), "");

    // A second start releases the bonds first and ends in the same state.
    NS_CHECK_EQ(service(root_, {"bonding", "start"}).status, 0);
    NS_CHECK_EQ(cmds(), once + once);
    NS_CHECK_EQ(master("bond1"), "br1");

    NS_CHECK_EQ(service(root_, {"bonding", "stop"}).status, 0);
    NS_CHECK_EQ(master("bond1"), "");
    NS_CHECK(!up("bond0") && !up("bond1"));
  });
}

// Settings the start refuses still let its own stop step run first: the old
// bonds do not stay enslaved and bridged under the new, refused settings.
TEST_F(LanKernelTest, RefusedBondingSettingsStillReleaseTheOldBonds) {
  set({{"bondings", "bond0>ixp0 bond1>ixp1"}, {"bonding_number", "2"}, {"bridgesif", "br1>bond1"}});
  EXPECT_IN_NETNS([this] {
    sh("for p in ixp0 ixp1; do ip link add $p type veth peer name ${p}p; done");
    sh("ip link add br1 type bridge");
    NS_CHECK_EQ(service(root_, {"bonding", "start"}).status, 0);
    NS_CHECK_EQ(master("bond1"), "br1");
    nvram_set("bonding_type", "balance-rr;reboot");
    const std::string before = cmds();
    NS_CHECK_EQ(service(root_, {"bonding", "start"}).status, 0);
    NS_CHECK_EQ(master("bond1"), "");
    NS_CHECK(!up("bond0") && !up("bond1"));
    NS_CHECK_EQ(cmds(), before);  // nothing loaded or enslaved
    NS_CHECK(root_.log().find("lan: bad bonding_type, bonds not started\n") != std::string::npos);
  });
}

// An entry over 255 characters is passed over with a log line; the entries
// after it are still applied.
TEST_F(LanKernelTest, OverlongEntryCostsOnlyItself) {
  const std::string junk = "ixp0>" + std::string(300, '9');
  set({{"vlan_tags", junk + " ixp0>10"}, {"bondings", "bond0>" + std::string(300, 'x') + " bond0>eth0"}});
  EXPECT_IN_NETNS([this] {
    sh("ip link add ixp0 type veth peer name x0 && ip link add eth0 type veth peer name e0");
    NS_CHECK_EQ(service(root_, {"vlantagging", "start"}).status, 0);
    NS_CHECK(ifexists("ixp0.10"));
    NS_CHECK_EQ(service(root_, {"bonding", "start"}).status, 0);
    NS_CHECK(cmds().find("ifenslave bond0 eth0\n") != std::string::npos);
    for (const char* line : {"lan: vlan_tags: entry too long, skipped\n", "lan: bondings: entry too long, skipped\n"})
      NS_CHECK(root_.log().find(line) != std::string::npos);
  });
}

}  // namespace
