// Kernel tier: hotplug_net run as the real binary in a throwaway namespace,
// with the processor count faked by a bind mount in the private mount
// namespace. The root prefix's /sys is a link to the namespace's own sysfs.
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/net_fixture.h"
#include "store/nvram.h"

using nrv::test::run_service;
using nrv::test::sh;

namespace {

// Tests call cpus() first and event() after it, both inside EXPECT_IN_NETNS: the binary must find
// the faked processor list already mounted when it starts. Results are read back from sysfs or ip,
// since event() gives nothing but the exit status.
class HotplugNet : public NetKernelTest {
 protected:
  void SetUp() override {
    NetKernelTest::SetUp();
    // A skip in the base SetUp() returns from that function alone, so without this check the
    // set-up would go on for a test already marked as skipped.
    if (IsSkipped()) return;
    ASSERT_EQ(symlink("/sys", root_.at("/sys").c_str()), 0);
  }
  // Fakes `online` ("0-3") as the processors online, for this namespace only.
  void cpus(const std::string& online) {
    root_.write("/cpus", online + "\n");
    sh("mount --bind " + root_.at("/cpus") + " /sys/devices/system/cpu/online");
  }
  int event(const std::string& iface, const std::string& action) {
    return run_service({"hotplug_net", "start"}, {{"NRV_ROOT", root_.path()}, {"INTERFACE", iface}, {"ACTION", action}})
        .status;
  }
};

// A sysfs CPU mask ("00000008", "0000,0001") as plain hex ("8", "1", "0").
std::string mask(const std::string& path) {
  std::string s = sh("cat " + path);
  std::string out;
  // Commas, the newline and leading zeros are dropped, while zeros after the first other digit
  // stay: "00000010" gives "10".
  for (char c : s)
    if (std::isxdigit(static_cast<unsigned char>(c)) && !(out.empty() && c == '0')) out += c;
  return out.empty() ? "0" : out;
}

// Reads exactly eight receive and eight transmit queues, so the device must have been made with
// that many. Each value is followed by a blank, which is why the expected strings end in one.
std::string queue_settings(const std::string& dev) {
  std::string out;
  const std::string q = "/sys/class/net/" + dev + "/queues/";
  for (int k = 0; k < 8; ++k) out += mask(q + "rx-" + std::to_string(k) + "/rps_cpus") + " ";
  out += "| ";
  for (int k = 0; k < 8; ++k) out += mask(q + "tx-" + std::to_string(k) + "/xps_cpus") + " ";
  out += "| ";
  for (int k = 0; k < 8; ++k) {
    // The flow count is a decimal number, not a mask, so it is taken as it stands up to the
    // newline.
    std::string n = sh("cat " + q + "rx-" + std::to_string(k) + "/rps_flow_cnt");
    out += n.substr(0, n.find('\n')) + " ";
  }
  return out;
}

}  // namespace

TEST_F(HotplugNet, QueuesSpreadOverFourProcessors) {
  EXPECT_IN_NETNS([this] {
    cpus("0-3");
    sh("ip link add v8 numtxqueues 8 numrxqueues 8 type veth peer name v8p numtxqueues 8 numrxqueues 8");
    NS_CHECK_EQ(event("v8", "add"), 0);
    // Queue k gets the mask 1 << k while there is a processor k: 1, 2, 4, 8 for processors 0 to 3.
    // Queues 4 to 7 keep 0, but the flow count goes to all eight.
    NS_CHECK_EQ(queue_settings("v8"), "1 2 4 8 0 0 0 0 | 1 2 4 8 0 0 0 0 | 256 256 256 256 256 256 256 256 ");
    NS_CHECK_EQ(root_.read("/proc/sys/net/core/rps_sock_flow_entries"), "1024");
    // "remove" spreads nothing.
    NS_CHECK_EQ(event("v8p", "remove"), 0);
    NS_CHECK_EQ(queue_settings("v8p"), "0 0 0 0 0 0 0 0 | 0 0 0 0 0 0 0 0 | 0 0 0 0 0 0 0 0 ");
  });
}

TEST_F(HotplugNet, OneProcessorWritesNothing) {
  EXPECT_IN_NETNS([this] {
    cpus("0");
    sh("ip link add v8 numtxqueues 8 numrxqueues 8 type veth peer name v8p");
    NS_CHECK_EQ(event("v8", "add"), 0);
    NS_CHECK_EQ(queue_settings("v8"), "0 0 0 0 0 0 0 0 | 0 0 0 0 0 0 0 0 | 0 0 0 0 0 0 0 0 ");
    // Zeros in sysfs could also have been written; the missing file shows that this setting was
    // not touched.
    NS_CHECK(!root_.exists("/proc/sys/net/core/rps_sock_flow_entries"));
  });
}

TEST_F(HotplugNet, StationSubInterfaceJoinsAndLeavesItsParentsBridge) {
  // The station is not listed itself, so the priority 10 and cost 50 expected below can come only
  // from wlan0's entry under br1. The later entry for wlan0 with 20 must not win.
  nvram_set("bridgesif", "br9>eth0>5 br1>wlan0>10>1>1>50 EOP>wlan0>20");
  struct Case {
    const char* iface;
    const char* bridged;
    bool up;
    const char* master;
  } cases[] = {
      {"wlan0.sta1", "1", true, "br1"},
      {"wlan0.sta1", "", true, ""},   // parent not bridged: up, outside the bridge
      {"wlan0.sta1", "2", true, ""},  // only exactly 1 counts
      {"wlan0.1", "1", false, ""},    // no "sta" after the dot: not ours
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.iface) + " bridged=" + c.bridged);
    nvram_set("wlan0_bridged", c.bridged);
    EXPECT_IN_NETNS([&] {
      // One processor keeps the queue spreading out of this test.
      cpus("0");
      // wlan0 is a port of br1 in all cases, even where "wlan0_bridged" says otherwise, so the
      // outcome must follow the setting and not the parent's state in the kernel.
      sh("ip link add br1 type bridge && ip link add wlan0 type veth peer name wlan0p && "
         "ip link set wlan0 master br1 && ip link set br1 up && ip link set wlan0 up && "
         "ip link add " + std::string(c.iface) + " type veth peer name stap");
      NS_CHECK_EQ(event(c.iface, "add"), 0);
      auto link = nettest::link(c.iface);
      NS_CHECK_EQ(nettest::has_flag(link, "UP"), c.up);
      NS_CHECK_EQ(link["master"].str(), c.master);
      if (std::string(c.master) == "br1") {
        auto port = nettest::bridge_port(c.iface);
        NS_CHECK_EQ(port["priority"].str(), "10");
        NS_CHECK_EQ(port["hairpin"].str(), "true");
        NS_CHECK_EQ(port["cost"].str(), "50");
        NS_CHECK_EQ(port["root_block"].str(), "false");
        NS_CHECK_EQ(event(c.iface, "remove"), 0);
        // The JSON read earlier is a snapshot, so the link is queried again after the event.
        link = nettest::link(c.iface);
        NS_CHECK_EQ(link["master"].str(), "");
        NS_CHECK(!nettest::has_flag(link, "UP"));
      }
    });
  }
}

TEST_F(HotplugNet, MissingEnvironmentDoesNothing) {
  EXPECT_IN_NETNS([this] {
    // Four processors and eight queues would make an accepted event visible in the masks. Each run
    // below lacks one of the two variables, and both must still end with status 0.
    cpus("0-3");
    sh("ip link add v8 numtxqueues 8 numrxqueues 8 type veth peer name v8p");
    NS_CHECK_EQ(run_service({"hotplug_net", "start"}, {{"NRV_ROOT", root_.path()}, {"INTERFACE", "v8"}}).status, 0);
    NS_CHECK_EQ(run_service({"hotplug_net", "start"}, {{"NRV_ROOT", root_.path()}, {"ACTION", "add"}}).status, 0);
    NS_CHECK_EQ(queue_settings("v8"), "0 0 0 0 0 0 0 0 | 0 0 0 0 0 0 0 0 | 0 0 0 0 0 0 0 0 ");
  });
}
