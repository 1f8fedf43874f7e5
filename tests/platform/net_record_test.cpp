// Record mode and input checks of the network primitives: no kernel involved,
// runs anywhere.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <functional>

#include "platform/net/net.h"
#include "platform/sys/root.h"
#include "support/testenv.h"

namespace {

// Runs the network calls with NRV_SYS set to record, so that a change becomes a line of text under
// the temp root instead of a request to the kernel. One test makes a long series of valid calls
// and compares the log with the ip and bridge commands expected, in call order. The other passes
// malformed arguments and expects -1, EINVAL and no recorded command. Both read the log through
// root_, which gtest creates anew for each test along with the fixture object.
class NetRecordTest : public ::testing::Test {
 protected:
  // gtest constructs the fixture, and root_ with it, before SetUp runs, so the mode is set after
  // the temp root is in place. The cache reset has to follow the setenv, or a value read earlier
  // could stay in force.
  void SetUp() override {
    setenv("NRV_SYS", "record", 1);
    nrv::reset_environment_cache();
  }
  nrv::test::TempRoot root_;  // unsets NRV_SYS again when it goes
};

TEST_F(NetRecordTest, ChangesAreRecordedAsCommands) {
  EXPECT_EQ(br_add_bridge("br0"), 0);
  EXPECT_EQ(br_add_interface("br0", "eth0"), 0);  // eth0 need not exist here
  EXPECT_EQ(ifconfig("br0", IFUP, "192.168.1.1", "255.255.255.0"), 0);
  EXPECT_EQ(ifconfig("br0:0", IFUP, "10.0.0.1", nullptr), 0);
  // Flags of 0 on an alias only flush the addresses with its label. The device itself stays up,
  // unlike eth1 below, which has no alias part and is set down.
  EXPECT_EQ(ifconfig("br0:0", 0, "10.0.0.1", nullptr), 0);
  EXPECT_EQ(ifconfig("eth0", IFUP_ALLMULTI, nullptr, nullptr), 0);
  EXPECT_EQ(ifconfig("eth1", 0, nullptr, nullptr), 0);
  // The state is a flag: 5 is recorded as 1.
  EXPECT_EQ(br_set_stp_state("br0", 5), 0);
  // Times are given in seconds and recorded in hundredths: 15 becomes 1500, and the max age of 20
  // becomes 2000.
  EXPECT_EQ(br_set_bridge_forward_delay("br0", 15), 0);
  EXPECT_EQ(br_set_bridge_max_age("br0", 20), 0);
  EXPECT_EQ(br_set_bridge_prio("br0", 32768), 0);
  EXPECT_EQ(br_set_port_prio("br0", "eth0", 10), 0);
  EXPECT_EQ(br_set_path_cost("br0", "eth0", 100), 0);
  EXPECT_EQ(br_set_port_hairpin("br0", "eth0", 1), 0);
  // The sense is inverted here: STP 0 on the port is recorded as root_block on.
  EXPECT_EQ(br_set_port_stp("br0", "eth0", 0), 0);
  // Upper-case hex digits are accepted but recorded in lower case, so AB comes out as ab.
  EXPECT_EQ(set_hwaddr("eth0", "02:AB:cd:00:00:01"), 0);
  EXPECT_EQ(set_mtu("eth0", 1492), 0);
  EXPECT_EQ(set_txqueuelen("eth0", 100), 0);
  EXPECT_EQ(route_add("br0", 1, "10.0.0.0", "192.168.1.2", "255.0.0.0"), 0);
  EXPECT_EQ(route_add(nullptr, 0, "0.0.0.0", "192.168.1.254", "0.0.0.0"), 0);
  EXPECT_EQ(route_del("br0", 0, "172.16.3.4", "0.0.0.0", "255.255.0.0"), 0);
  EXPECT_EQ(br_del_interface("br0", "eth0"), 0);
  EXPECT_EQ(br_del_bridge("br0"), 0);
  EXPECT_EQ(root_.calls(),
            "ip link add br0 type bridge\n"
            "ip link set dev eth0 master br0\n"
            "ip link set dev br0 up\n"
            "ip -4 addr flush dev br0 label br0\n"
            "ip addr add 192.168.1.1/24 broadcast 192.168.1.255 dev br0\n"
            "ip -4 addr flush dev br0 label br0:0\n"
            "ip addr add 10.0.0.1/8 broadcast 10.255.255.255 dev br0 label br0:0\n"
            "ip -4 addr flush dev br0 label br0:0\n"
            "ip link set dev eth0 up allmulticast on\n"
            "ip link set dev eth1 down\n"
            "ip link set dev br0 type bridge stp_state 1\n"
            "ip link set dev br0 type bridge forward_delay 1500\n"
            "ip link set dev br0 type bridge max_age 2000\n"
            "ip link set dev br0 type bridge priority 32768\n"
            "bridge link set dev eth0 priority 10\n"
            "bridge link set dev eth0 cost 100\n"
            "bridge link set dev eth0 hairpin on\n"
            "bridge link set dev eth0 root_block on\n"
            "ip link set dev eth0 address 02:ab:cd:00:00:01\n"
            "ip link set dev eth0 mtu 1492\n"
            "ip link set dev eth0 txqueuelen 100\n"
            "ip route add 10.0.0.0/8 via 192.168.1.2 dev br0 metric 1\n"
            "ip route add default via 192.168.1.254 metric 0\n"
            "ip route del 172.16.0.0/16 dev br0 metric 0\n"
            "ip link set dev eth0 nomaster\n"
            "ip link del br0\n");
}

// Every one of these is refused before anything is recorded or sent.
TEST_F(NetRecordTest, BadInputIsRefused) {
  // Linux interface names hold at most 15 characters plus the terminating null, so 16 is the
  // shortest length that must fail.
  const std::string long_name(16, 'e');
  const struct {
    const char* what;
    // std::function gives the captureless lambdas and the one that refers to long_name a common
    // type, so they fit in one array.
    std::function<int()> call;
  } cases[] = {
      {"empty name", [] { return br_add_bridge(""); }},
      {"16 characters", [&] { return br_add_bridge(long_name); }},
      {"slash", [] { return br_add_bridge("br/0"); }},
      {"blank", [] { return set_mtu("eth 0", 1400); }},
      {"tab", [] { return set_txqueuelen("eth\t0", 10); }},
      {"newline", [] { return br_add_interface("br0", "eth0\n"); }},
      {"control char", [] { return br_del_interface("br0", std::string_view("eth\x01", 4)); }},
      {"colon outside ifconfig", [] { return br_add_bridge("br0:1"); }},
      {"null ifconfig name", [] { return ifconfig(nullptr, IFUP, nullptr, nullptr); }},
      {"empty alias label", [] { return ifconfig("br0:", IFUP, "10.0.0.1", "255.0.0.0"); }},
      {"alias too long", [] { return ifconfig("br0:abcdefghijkl", IFUP, nullptr, nullptr); }},
      {"bad address", [] { return ifconfig("br0", IFUP, "192.168.1", "255.255.255.0"); }},
      {"address with blank", [] { return ifconfig("br0", IFUP, "192.168.1.1 ", "255.255.255.0"); }},
      {"holey netmask", [] { return ifconfig("br0", IFUP, "192.168.1.1", "255.0.255.0"); }},
      {"short MAC", [] { return set_hwaddr("eth0", "02:11:22:33:44"); }},
      {"dashed MAC", [] { return set_hwaddr("eth0", "02-11-22-33-44-55"); }},
      {"non-hex MAC", [] { return set_hwaddr("eth0", "02:11:22:33:44:5g"); }},
      {"long MAC", [] { return set_hwaddr("eth0", "02:11:22:33:44:55:66"); }},
      {"zero MTU", [] { return set_mtu("eth0", 0); }},
      {"negative queue", [] { return set_txqueuelen("eth0", -1); }},
      {"negative delay", [] { return br_set_bridge_forward_delay("br0", -2); }},
      {"huge max age", [] { return br_set_bridge_max_age("br0", 1 << 30); }},
      {"bridge prio too big", [] { return br_set_bridge_prio("br0", 65536); }},
      {"negative port prio", [] { return br_set_port_prio("br0", "eth0", -1); }},
      {"negative cost", [] { return br_set_path_cost("br0", "eth0", -1); }},
      {"bad port name", [] { return br_set_port_hairpin("br0", "", 1); }},
      {"bad bridge name", [] { return br_set_port_stp("b r0", "eth0", 1); }},
      {"route without dst", [] { return route_add("br0", 0, nullptr, nullptr, "255.0.0.0"); }},
      {"route bad gateway", [] { return route_add("br0", 0, "10.0.0.0", "10.0.0.256", "255.0.0.0"); }},
      {"route bad mask", [] { return route_del("br0", 0, "10.0.0.0", nullptr, "255.255.0.255"); }},
      {"route bad device", [] { return route_add("br/0", 0, "10.0.0.0", nullptr, "255.0.0.0"); }},
      {"route negative metric", [] { return route_del("br0", -1, "10.0.0.0", nullptr, "255.0.0.0"); }},
  };
  for (const auto& c : cases) {
    // Cleared for each case, so that an EINVAL left by the case before cannot pass for this one's.
    errno = 0;
    EXPECT_EQ(c.call(), -1) << c.what;
    EXPECT_EQ(errno, EINVAL) << c.what;
  }
  // Checked once after the loop: a command recorded by any of the cases would still be in the log.
  EXPECT_EQ(root_.calls(), "");
  // A refusal leaves a message in a separate log, with the call, the offending text and the error.
  // The dashed MAC serves as the sample.
  EXPECT_NE(root_.log().find("net: set_hwaddr 02-11-22-33-44-55: Invalid argument"), std::string::npos)
      << root_.log();
}

}  // namespace
