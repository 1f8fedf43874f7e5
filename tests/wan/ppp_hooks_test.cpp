// The PPP hooks through the hook links, on a veth named "ppp0" that has the
// addresses the PPP daemon would have given it, in a throwaway namespace.
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "wan/wan_fixture.h"

using namespace wantest;
using nrv::test::ip_json;
using nrv::test::sh;
using nrv::test::TempRoot;

namespace {

// Keeps only the default routes of the main table, one line each in the form the Proto table uses;
// with no default route the result is empty.
std::string routes() {
  auto r = ip_json({"ip", "-j", "route", "show", "table", "main"});
  std::string out;
  for (size_t i = 0; i < r.size(); ++i) {
    std::string dst = r[i]["dst"].str();
    if (dst != "default") continue;
    out += "default via " + r[i]["gateway"].str() + " dev " + r[i]["dev"].str() + "\n";
  }
  return out;
}

// A root with the ".ipup"/".ipdown" user scripts, the PPP directory and the
// settings of a PPP uplink over eth1 (carrier 192.0.2.2/24, gateway .1).
void prepare(const TempRoot& root, const std::string& proto) {
  write_stand_ins(root);
  root.write("/bin/iptables", "#!/bin/sh\necho \"iptables $*\" >> \"$NRV_ROOT/cmds.log\"\n", 0755);
  // Each user script appends its own name to one log, so a check sees both how often and in which
  // order they ran.
  for (const char* s : {"ipup", "ipdown"})
    root.write(std::string("/tmp/etc/config/user.") + s, std::string("echo ") + s + " >> \"$NRV_ROOT/scripts.log\"\n");
  root.write("/tmp/ppp/.keep", "");
  set({{"wan_proto", proto},
       {"wan_ifname", "eth1"},
       {"wan_ipaddr", "192.0.2.2"},
       {"wan_gateway_buf", "192.0.2.1"},
       {"pptp_ifname", "eth1"},
       {"l2tp_server_ip", "198.51.100.7"},
       {"lan_ifname", "br0"},
       {"ppp_traffic", "1"},
       {"ppp_byte_in", "100"},
       {"ppp_byte_out", "7"},
       {"dnsmasq_enable", "0"}});
}

// Holds only what differs between the cases; the test adds the interface, the remote address, the
// access concentrator and the MTU to a copy.
struct EnvCase {
  const char* name;
  std::map<std::string, std::string> env;
  const char* dns;  // "wan_get_dns" after ip-up
};

// Runs each protocol with each environment, every time in a new root and namespace. The pair is
// ip-up followed by ip-down on the same state, so the checks after ip-down depend on what ip-up
// left behind.
TEST_F(WanKernelTest, IpUpAndIpDownByProtocolAndEnvironment) {
  const EnvCase envs[] = {
      {"DNS1 only", {{"IPLOCAL", "10.64.0.2"}, {"DNS1", "10.64.9.1"}}, "10.64.9.1"},
      {"DNS2 only", {{"IPLOCAL", "10.64.0.2"}, {"DNS2", "10.64.9.2"}}, "10.64.9.2"},
      {"no DNS", {{"IPLOCAL", "10.64.0.2"}}, ""},
      {"address with a trailing blank", {{"IPLOCAL", "10.64.0.2 "}, {"DNS1", "10.64.9.1"}, {"DNS2", "10.64.9.2"}},
       "10.64.9.1 10.64.9.2"},
  };
  struct Proto {
    const char* proto;
    const char* local_key;  // where IPLOCAL goes
    const char* route_up;   // default routes after ip-up
    const char* route_down;
  };
  const Proto protos[] = {
      {"pppoe", "wan_ipaddr", "default via 10.64.0.1 dev ppp0\n", ""},
      {"pptp", "pptp_get_ip", "default via 10.64.0.2 dev ppp0\n", "default via 192.0.2.1 dev eth1\n"},
      {"l2tp", "l2tp_get_ip", "default via 10.64.0.2 dev ppp0\n", "default via 192.0.2.1 dev eth1\n"},
  };
  for (const Proto& p : protos) {
    for (const EnvCase& e : envs) {
      SCOPED_TRACE(std::string(p.proto) + ", " + e.name);
      TempRoot root;
      prepare(root, p.proto);
      EXPECT_IN_NETNS([&] {
        // A veth has carrier only while both ends are up, hence the peer is raised as well.
        sh("ip link add ppp0 type veth peer name ppp0p && ip link set ppp0p up && ip link set ppp0 up");
        sh("ip addr add 10.64.0.2 peer 10.64.0.1 dev ppp0");
        sh("ip link add eth1 type veth peer name eth1p && ip link set eth1p up && ip link set eth1 up");
        sh("ip addr add 192.0.2.2/24 dev eth1");
        auto env = e.env;
        env["IFNAME"] = "ppp0";
        env["IPREMOTE"] = "10.64.0.1";
        env["AC_NAME"] = "isp-ac";
        env["MTU"] = "1492";
        auto up = nrv::test::run_service({"ppp0", "/dev/ppp", "0", "10.64.0.2", "10.64.0.1"},
                                         [&] {
                                           auto m = env;
                                           m["NRV_ROOT"] = root.path();
                                           m["PATH"] = root.at("/bin") + ":" + std::getenv("PATH");
                                           return m;
                                         }(),
                                         "ip-up");
        // The hook changed the settings from a process of its own, so the store is reset here
        // before the first value is read, and again after ip-down.
        nrv::nvram_reset_for_tests();
        NS_CHECK_EQ(up.status, 0);
        NS_CHECK_EQ(root.read("/tmp/ppp/link"), "ppp0");
        NS_CHECK_EQ(get("pppd_pppifname"), "ppp0");
        NS_CHECK_EQ(get("pppoe_ifname"), std::string(p.proto) == "pppoe" ? "ppp0" : "");
        // The case with a trailing blank in IPLOCAL expects the bare address too, so the hook has
        // to trim it.
        NS_CHECK_EQ(get(p.local_key), "10.64.0.2");
        NS_CHECK_EQ(get("wan_ipaddr_buf"), "192.0.2.2");
        NS_CHECK_EQ(get("wan_gateway"), "10.64.0.1");
        NS_CHECK_EQ(get("wan_get_dns"), e.dns);
        NS_CHECK_EQ(get("ppp_get_ac"), "isp-ac");
        NS_CHECK_EQ(get("wan_run_mtu"), "1492");
        NS_CHECK_EQ(get("wanup"), "1");
        NS_CHECK_EQ(routes(), p.route_up);
        NS_CHECK_EQ(root.read("/scripts.log"), "ipup\n");

        auto down = nrv::test::run_service({"ppp0"},
                                           {{"NRV_ROOT", root.path()},
                                            {"PATH", root.at("/bin") + ":" + std::getenv("PATH")},
                                            {"BYTES_RCVD", "50"},
                                            {"BYTES_SENT", "3"}},
                                           "ip-down");
        nrv::nvram_reset_for_tests();
        // Status 1 is the expected end of ip-down even though its work is done, as the checks
        // below show.
        NS_CHECK_EQ(down.status, 1);
        NS_CHECK(!root.exists("/tmp/ppp/link"));
        NS_CHECK_EQ(get("pppd_pppifname"), "");
        NS_CHECK_EQ(get("pppoe_ifname"), "");
        // The totals start at 100 and 7 in prepare, so the session's bytes must be added and not
        // stored over them: 100 + 50 = 150 received, 7 + 3 = 10 sent.
        NS_CHECK_EQ(get("ppp_byte_in"), "150");
        NS_CHECK_EQ(get("ppp_byte_out"), "10");
        NS_CHECK(get("ppp_byte_stamp") != "");
        // One ip-down accounts for both "ipdown" lines; the first line is left from ip-up.
        NS_CHECK_EQ(root.read("/scripts.log"), "ipup\nipdown\nipdown\n");
        NS_CHECK_EQ(get("wanup"), "1");  // ip-down leaves it to stop_wan
        // Deleting the interface makes the kernel drop its routes, so what remains is only what
        // the hook put on eth1.
        sh("ip link del ppp0");
        NS_CHECK_EQ(routes(), p.route_down);
        if (std::string(p.proto) == "pptp")
          NS_CHECK(root.read("/cmds.log").find("iptables -t nat -A POSTROUTING -o eth1 -j MASQUERADE\n") !=
                   std::string::npos);
        if (std::string(p.proto) != "pppoe") NS_CHECK_EQ(get("wan_gateway"), "192.0.2.1");
      });
    }
  }
}

// While the web interface applies a change the hook waits for it, then acts:
// the PPP daemon does not run ip-up a second time.
TEST_F(WanKernelTest, IpUpWaitsForAChangeBeingApplied) {
  prepare(root_, "pppoe");
  root_.write("/tmp/.action", "");
  EXPECT_IN_NETNS([this] {
    sh("ip link add ppp0 type veth peer name ppp0p && ip link set ppp0 up");
    sh("ip addr add 10.64.0.2 peer 10.64.0.1 dev ppp0");
    nrv::test::RunResult up;
    // The service call blocks until the hook ends, so it runs in a thread, which shares the
    // network namespace of the thread that started it.
    std::thread hook([&] {
      up = service(root_, {"ipup", "main", "ppp0"}, {{"IFNAME", "ppp0"}, {"IPLOCAL", "10.64.0.2"}, {"IPREMOTE", "10.64.0.1"}});
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    // Sampled while the action file still exists, but checked only after the join, so that a
    // failed check cannot leave the thread running.
    const bool acted_early = root_.exists("/tmp/ppp/link");
    unlink(root_.at("/tmp/.action").c_str());
    hook.join();
    NS_CHECK(!acted_early);
    NS_CHECK_EQ(up.status, 0);
    NS_CHECK_EQ(root_.read("/tmp/ppp/link"), "ppp0");
    NS_CHECK_EQ(get("wan_ipaddr"), "10.64.0.2");
    NS_CHECK_EQ(get("wanup"), "1");
  });
}

// Mobile broadband's direct form runs the WAN-up processing only.
TEST_F(WanKernelTest, IpUpFastpathRunsOnlyWanDone) {
  prepare(root_, "3g");
  EXPECT_IN_NETNS([this] {
    sh("ip link add wwan0 type veth peer name wwan0p && ip link set wwan0 up");
    auto r = service(root_, {"ipup", "main", "wwan0", "fastpath"});
    NS_CHECK_EQ(r.status, 0);
    NS_CHECK_EQ(get("wanup"), "1");
    // With wanup set, the missing link file and the empty pppd_pppifname show that the PPP
    // bookkeeping of a normal ip-up was passed over.
    NS_CHECK(!root_.exists("/tmp/ppp/link"));
    NS_CHECK_EQ(get("pppd_pppifname"), "");
    NS_CHECK(root_.log().find("activity listener") == std::string::npos);
  });
}

}  // namespace
