// Kernel tier: bridges, their ports and STP settings.
#include <cerrno>

#include "platform/net/net.h"
#include "platform/net_fixture.h"

using nrv::test::run_in_netns;
using nettest::bridge_port;
using nettest::link;
using nettest::make_veth;

using NetBridgeTest = NetKernelTest;

TEST_F(NetBridgeTest, BridgesAndPortsComeAndGo) {
  EXPECT_IN_NETNS([] {
              make_veth("p0", "p1");
              NS_CHECK_EQ(br_add_bridge("br0"), 0);
              NS_CHECK_EQ(link("br0")["linkinfo"]["info_kind"].str(), "bridge");
              NS_CHECK(isbridge("br0"));
              NS_CHECK(!isbridge("p0"));
              NS_CHECK_EQ(br_add_bridge("br0"), -1);
              // errno is checked straight after the failed call, before another call can overwrite
              // it.
              NS_CHECK_EQ(errno, EEXIST);

              NS_CHECK_EQ(br_add_interface("br0", "p0"), 0);
              // Membership is read twice, from the ip tool and from getBridge, so an error in the
              // getter cannot hide one in the setter.
              NS_CHECK_EQ(link("p0")["master"].str(), "br0");
              NS_CHECK_EQ(getBridge("p0").value_or("-"), "br0");
              NS_CHECK(!getBridge("p1").has_value());
              // A bridge is not a port of itself, so it has no master to report.
              NS_CHECK(!getBridge("br0").has_value());
              NS_CHECK_EQ(br_add_interface("br0", "p0"), 0);  // already there

              // Adding to another bridge moves the port.
              NS_CHECK_EQ(br_add_bridge("br1"), 0);
              NS_CHECK_EQ(br_add_interface("br1", "p0"), 0);
              NS_CHECK_EQ(getBridge("p0").value_or("-"), "br1");

              // Removing a port from a bridge that does not hold it fails.
              NS_CHECK_EQ(br_del_interface("br0", "p0"), -1);
              // The refused removal must not detach the port from br1, the bridge that really
              // holds it.
              NS_CHECK_EQ(getBridge("p0").value_or("-"), "br1");
              NS_CHECK_EQ(br_del_interface("br1", "p0"), 0);
              NS_CHECK(!getBridge("p0").has_value());
              NS_CHECK(link("p0")["master"].missing());

              // Only bridges are deleted as bridges.
              NS_CHECK_EQ(br_del_bridge("p0"), -1);
              NS_CHECK(ifexists("p0"));
              // p1 exists but is no bridge, so it cannot take a port; the next call has a real
              // bridge but no such port.
              NS_CHECK_EQ(br_add_interface("p1", "p0"), -1);
              NS_CHECK_EQ(br_add_interface("br0", "nope0"), -1);
              NS_CHECK_EQ(br_del_bridge("br0"), 0);
              NS_CHECK(!ifexists("br0"));
              // The first delete removed the name, so repeating it is an error, unlike adding a
              // port that is already there.
              NS_CHECK_EQ(br_del_bridge("br0"), -1);
            });
}

TEST_F(NetBridgeTest, BridgeStpSettings) {
  EXPECT_IN_NETNS([] {
              NS_CHECK_EQ(br_add_bridge("br0"), 0);
              NS_CHECK_EQ(br_set_stp_state("br0", 1), 0);
              // The setters take seconds while the kernel reports hundredths: 4 comes back as 400
              // and the maximum age of 12 as 1200.
              NS_CHECK_EQ(br_set_bridge_forward_delay("br0", 4), 0);
              NS_CHECK_EQ(br_set_bridge_max_age("br0", 12), 0);
              NS_CHECK_EQ(br_set_bridge_prio("br0", 4096), 0);
              // This is a snapshot of the settings made so far; later changes need a new query, as
              // the check after switching the protocol off does.
              auto data = link("br0")["linkinfo"]["info_data"];
              NS_CHECK_EQ(data["stp_state"].str(), "1");
              NS_CHECK_EQ(data["forward_delay"].str(), "400");  // centiseconds
              NS_CHECK_EQ(data["max_age"].str(), "1200");
              NS_CHECK_EQ(data["priority"].str(), "4096");

              NS_CHECK_EQ(br_set_stp_state("br0", 0), 0);
              NS_CHECK_EQ(link("br0")["linkinfo"]["info_data"]["stp_state"].str(), "0");

              // Out of the kernel's range (max age 6-40 s) or not a bridge.
              NS_CHECK_EQ(br_set_bridge_max_age("br0", 100), -1);
              // The earlier 12 seconds must still stand after the refused 100.
              NS_CHECK_EQ(link("br0")["linkinfo"]["info_data"]["max_age"].str(), "1200");
              // A bridge priority has 16 bits, so 65535 is the largest. Cut to size, 70000 would
              // become 4464 and be accepted as a wrong value, so it has to be refused instead.
              NS_CHECK_EQ(br_set_bridge_prio("br0", 70000), -1);
              // Spanning tree was switched off above, so this refusal does not depend on it being
              // on.
              NS_CHECK_EQ(br_set_bridge_forward_delay("br0", -1), -1);
              // lo exists but is no bridge, while nope0 does not exist at all; both must fail.
              NS_CHECK_EQ(br_set_stp_state("lo", 1), -1);
              NS_CHECK_EQ(br_set_stp_state("nope0", 1), -1);
            });
}

TEST_F(NetBridgeTest, PortSettings) {
  EXPECT_IN_NETNS([] {
              make_veth("p0", "p1");
              NS_CHECK_EQ(br_add_bridge("br0"), 0);
              NS_CHECK_EQ(br_add_interface("br0", "p0"), 0);
              // The port must already belong to br0, since these setters refuse a port the named
              // bridge does not hold.
              NS_CHECK_EQ(br_set_port_prio("br0", "p0", 10), 0);
              NS_CHECK_EQ(br_set_path_cost("br0", "p0", 77), 0);
              NS_CHECK_EQ(br_set_port_hairpin("br0", "p0", 1), 0);
              // Turning spanning tree off for a port sets root_block, so the flag reads the
              // opposite way round: 0 gives "true" and 1 gives "false". The separate guard flag
              // stays off.
              NS_CHECK_EQ(br_set_port_stp("br0", "p0", 0), 0);
              auto port = bridge_port("p0");
              NS_CHECK_EQ(port["priority"].str(), "10");
              NS_CHECK_EQ(port["cost"].str(), "77");
              NS_CHECK_EQ(port["hairpin"].str(), "true");
              NS_CHECK_EQ(port["root_block"].str(), "true");
              NS_CHECK_EQ(port["guard"].str(), "false");

              NS_CHECK_EQ(br_set_port_hairpin("br0", "p0", 0), 0);
              NS_CHECK_EQ(br_set_port_stp("br0", "p0", 1), 0);
              port = bridge_port("p0");
              NS_CHECK_EQ(port["hairpin"].str(), "false");
              NS_CHECK_EQ(port["root_block"].str(), "false");
              // Changing the hairpin and spanning tree flags must leave the priority set earlier
              // alone.
              NS_CHECK_EQ(port["priority"].str(), "10");

              // Not a port of this bridge, out of range, missing bridge.
              NS_CHECK_EQ(br_set_port_prio("br0", "p1", 10), -1);
              // A port priority has six bits, 0 to 63, so 64 is the first value out of range; the
              // port must keep its 10.
              NS_CHECK_EQ(br_set_port_prio("br0", "p0", 64), -1);
              NS_CHECK_EQ(bridge_port("p0")["priority"].str(), "10");
              NS_CHECK_EQ(br_set_path_cost("br0", "p0", -5), -1);
              // p0 is a valid port, so only the missing bridge can make this fail: the bridge name
              // is checked as well as the port.
              NS_CHECK_EQ(br_set_port_hairpin("br9", "p0", 1), -1);
            });
}
