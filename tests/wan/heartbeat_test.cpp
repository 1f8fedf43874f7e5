// The heartbeat login daemon's reports, under their own command names as
// bpalogin runs them: a log-in runs the WAN-up and opens the login
// server's heartbeat port (an argument vector of checked values), a
// log-out ends the uplink unless told to keep it. In a throwaway namespace
// with system actions and commands recorded.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "wan/wan_fixture.h"

using namespace wantest;
using nrv::test::sh;

namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST_F(WanKernelTest, HeartbeatReports) {
  set({{"wan_proto", "heartbeat"}, {"wan_ifname", "eth1"}, {"wan_ipaddr", "203.0.113.20"},
       {"wan_netmask", "255.255.255.0"}, {"wan_gateway", "203.0.113.1"}, {"lan_ifname", "br0"}});
  const std::map<std::string, std::string> rec{{"NRV_SYS", "record"}, {"NRV_RECORD_COMMANDS", "1"}};
  auto report = [&](const std::string& name, const std::vector<std::string>& args) {
    std::map<std::string, std::string> env = rec;
    env["NRV_ROOT"] = root_.path();
    auto r = nrv::test::run_service(args, env, name);
    nrv::nvram_reset_for_tests();
    return r;
  };
  EXPECT_IN_NETNS([&] {
    sh("ip link add eth1 type veth peer name eth1p && ip link set eth1 up");
    auto r = report("hb_connect", {"5050", "logged in", "203.0.113.9"});
    NS_CHECK_EQ(r.status, 1);
    NS_CHECK_EQ(root_.read("/tmp/ppp/link"), "logged in");
    NS_CHECK(has(root_.calls(), "exec iptables -I INPUT -i eth1 -p udp -s 203.0.113.9 -d 203.0.113.20 --dport 5050 -j "
                                "ACCEPT\n"));
    NS_CHECK_EQ(get("wanup"), "1");
    NS_CHECK(has(root_.log(), "heartbeat: The user has been logged in successfully"));

    // Hostile port and address: the WAN-up runs, the port stays closed.
    std::filesystem::remove(root_.at("/.calls"));
    r = report("hb_connect", {"5050 -j ACCEPT", "x", "0/0"});
    NS_CHECK_EQ(r.status, 1);
    NS_CHECK(!has(root_.calls(), "exec iptables -I INPUT"));
    NS_CHECK(has(root_.log(), "heartbeat port not opened"));
    r = report("hb_connect", {"5050", "x", "203.0.113.9;reboot"});
    NS_CHECK(!has(root_.calls(), "exec iptables -I INPUT"));
    NS_CHECK_EQ(report("hb_connect", {}).status, 22);

    // The link marker cannot be written: its errno.
    std::filesystem::remove(root_.at("/tmp/ppp/link"));
    std::filesystem::create_directories(root_.at("/tmp/ppp/link"));
    NS_CHECK_EQ(report("hb_connect", {"5050", "x", "203.0.113.9"}).status, EISDIR);
    std::filesystem::remove(root_.at("/tmp/ppp/link"));

    // Logged out, the uplink to stay: only the marker goes.
    root_.write("/tmp/ppp/link", "x");
    NS_CHECK_EQ(report("hb_disconnect", {"1"}).status, 0);
    NS_CHECK(!root_.exists("/tmp/ppp/link"));
    NS_CHECK_EQ(get("wanup"), "1");
    // Logged out for good: the uplink stops.
    root_.write("/tmp/ppp/link", "x");
    NS_CHECK_EQ(report("hb_disconnect", {}).status, 0);
    NS_CHECK_EQ(get("wanup"), "0");
    NS_CHECK(has(root_.log(), "heartbeat: The user has been logged out"));
  });
}

}  // namespace
