// The router's PPP servers for real, between network namespaces: the
// PPPoE server started by its row answers a client's discovery, and a PPTP
// client reaches the PPTP server up to the PPP daemon that pptpd starts for
// the call with our options (a stand-in: this kernel has no PPP). The rows'
// stops end the daemons and the PPPoE server's rules.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "store/nvram.h"
#include "support/netbed.h"
#include "support/testenv.h"
#include "wan/ppp_servers.h"
#include "wan/wan_fixture.h"

using nrv::test::NetBed;
using nrv::test::TempRoot;

namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// `service <row> <method>` inside a namespace of the bed, its output kept in
// <root>/<row>.out (daemons keep no pipe of the test's open), under the
// test's root with system actions recorded.
int row(const NetBed& bed, const TempRoot& root, const std::string& ns, const std::string& name,
        const std::string& method, const std::string& before = "") {
  const std::string line = before + "NRV_ROOT=" + root.path() + " NRV_LOG=" + root.path() + "/.log NRV_SYS=record " +
                           nrv::test::service_bin() + " " + name + " " + method + " >>" + root.path() + "/" + name +
                           ".out 2>&1 </dev/null";
  return bed.sh(ns, line).status;
}

TEST(PppServers, PppoeServerAnswersDiscovery) {
  if (access("/usr/sbin/pppoe-server", X_OK) != 0 || access("/usr/sbin/pppoe", X_OK) != 0)
    GTEST_SKIP() << "needs pppoe-server and pppoe (package pppoe)";
  NetBed bed("pppoes");
  if (bed.ok()) bed.add("router"), bed.add("lan"), bed.link("router", "br0", "lan", "eth0");
  if (!bed.ok()) GTEST_SKIP() << bed.why();
  TempRoot root;
  root.write("/tmp/.keep", "");
  wantest::set({{"pppoeserver_enabled", "1"}, {"pppoeserver_interface", "br0"}, {"lan_ipaddr", "192.168.1.1"},
                {"pppoeserver_chaps", "alice:pw:0.0.0.0:on"}, {"pppoeserver_sessionlimit", "1"},
                {"pppoeserver_clcount", "16"}, {"pppoeserver_pool", "192.168.1.160"}, {"wan_proto", "dhcp"},
                {"wan_ifname", "eth1"}});
  bed.sh("router", "ip addr add 192.168.1.1/24 dev br0");
  ASSERT_EQ(row(bed, root, "router", "pppoeserver", "start"), 0);
  EXPECT_TRUE(has(root.log(), "pppoe-server successfully started")) << root.log();

  auto found = bed.sh("lan", "pppoe -I eth0 -A -t 2");
  EXPECT_TRUE(has(found.out, "Access-Concentrator:")) << found.out << found.err;
  EXPECT_TRUE(has(found.out, "AC-Ethernet-Address:"));
  const std::string rules = bed.sh("router", "iptables -S FORWARD").out;
  EXPECT_TRUE(has(rules, "-A FORWARD -i ppp+ -j ACCEPT") && has(rules, "-A FORWARD -o ppp+ -j ACCEPT")) << rules;

  ASSERT_EQ(row(bed, root, "router", "pppoeserver", "stop"), 0);
  EXPECT_FALSE(has(bed.sh("router", "iptables -S FORWARD").out, "ppp+"));
  EXPECT_FALSE(root.exists("/tmp/pppoeserver/pppoe-server-options"));
  found = bed.sh("lan", "pppoe -I eth0 -A -t 1");
  EXPECT_FALSE(has(found.out, "Access-Concentrator:"));
}

TEST(PppServers, PptpClientReachesTheServer) {
  if (access("/usr/sbin/pptpd", X_OK) != 0 || access("/usr/sbin/pptp", X_OK) != 0)
    GTEST_SKIP() << "needs pptpd and pptp (packages pptpd, pptp-linux)";
  NetBed bed("pptpd");
  if (bed.ok()) bed.add("router"), bed.add("client"), bed.link("router", "eth0", "client", "eth0");
  if (!bed.ok()) GTEST_SKIP() << bed.why();
  TempRoot root;
  root.write("/tmp/.keep", "");
  wantest::set({{"pptpd_enable", "1"}, {"pptpd_auth", "alice * pw *"}, {"pptpd_conn", "4"},
                {"pptpd_lip", "10.9.1.1"}, {"pptpd_rip", "10.9.1.10-13"}, {"lan_ipaddr", "10.9.0.1"},
                {"lan_netmask", "255.255.255.0"}, {"dnsmasq_enable", "1"}});
  bed.sh("router", "ip addr add 10.9.0.1/24 dev eth0");
  bed.sh("client", "ip addr add 10.9.0.2/24 dev eth0");
  // The PPP daemon pptpd runs for a call, in the router's namespace only:
  // it records what it was given.
  root.write("/pppd", "#!/bin/sh\necho \"$@\" >> " + root.path() + "/pppd.args\nsleep 2\n", 0755);
  ASSERT_EQ(row(bed, root, "router", "pptpd", "start",
                "mount -t tmpfs tmpfs /run && mount --bind " + root.at("/pppd") + " /usr/sbin/pppd && "),
            0);
  EXPECT_TRUE(has(root.log(), "pptpd successfully started")) << root.log();
  EXPECT_EQ(bed.tcp_open("client", "10.9.0.1", {1723}), std::vector<int>{1723});

  // The client's call manager keeps its socket under /run: a private one.
  bed.sh("client", "mount -t tmpfs tmpfs /run && (sleep 4 | timeout 6 pptp 10.9.0.1 --nolaunchpppd >/dev/null 2>&1 &)");
  EXPECT_TRUE(NetBed::wait_for(8, [&] { return root.exists("/pppd.args"); }));
  const std::string args = root.read("/pppd.args");
  EXPECT_TRUE(has(args, root.at("/tmp/pptpd/options.pptpd"))) << args;
  EXPECT_TRUE(has(args, "10.9.1.1:10.9.1.10")) << args;
  EXPECT_TRUE(has(args, "ipparam 10.9.0.2")) << args;

  ASSERT_EQ(row(bed, root, "router", "pptpd", "stop"), 0);
  EXPECT_TRUE(bed.tcp_open("client", "10.9.0.1", {1723}).empty());
}

using wantest::WanKernelTest;

// The speed limits a RADIUS server gives a session, applied by both
// servers' up scripts with the real tc: the upstream policer and the
// downstream bucket both stay (a limit replaces only its own kind of
// queue).
TEST_F(WanKernelTest, RadiusRateLimitsKeepBothDirections) {
  wantest::set({{"pptpd_radius", "1"}, {"pppoeradius_enabled", "1"}, {"wan_proto", "dhcp"}});
  const std::string scripts[] = {nrv::wan::pptpd_script_text(true, ""), nrv::wan::pppoe_server_script_text(true)};
  EXPECT_IN_NETNS([&] {
    // A private /var/run for the RADIUS plug-in's attribute file.
    nrv::test::sh("mount -t tmpfs tmpfs /var/run && ip link add ppp7 type veth peer name ppp7p");
    std::ofstream(std::string("/var/run/radattr.ppp7")) << "RP-Upstream-Speed-Limit 1000\nRP-Downstream-Speed-Limit 2000\n";
    for (std::string script : scripts) {
      // The program's own calls in the scripts act in record mode.
      script.insert(script.find('\n') + 1, "export NRV_SYS=record\n");
      root_.write("/up.sh", script, 0755);
      nrv::test::run_program({"/bin/sh", root_.at("/up.sh"), "ppp7"},
                             {{"PATH", root_.at("/bin") + ":/usr/sbin:/usr/bin:/sbin:/bin"}});
      const std::string q = nrv::test::sh("tc qdisc show dev ppp7");
      NS_CHECK(has(q, "qdisc ingress ffff:"));
      NS_CHECK(has(q, "qdisc tbf") && has(q, "rate 2Mbit"));
    }
  });
}

// The firewall's rules replace the PPPoE server's: each load stops and
// starts the server again through its row, from below the uplink layer.
TEST_F(WanKernelTest, FirewallLoadRestartsThePppoeServer) {
  // The program's own startservice and stopservice, not the fixture's.
  for (const char* p : {"/bin/startservice", "/bin/stopservice"}) {
    std::filesystem::remove(root_.at(p));
    std::filesystem::create_symlink(nrv::test::service_bin(), root_.at(p));
  }
  root_.write("/bin/pppoe-server",
              "#!/bin/sh\necho started >> \"$NRV_ROOT/pppoe-server.log\"\nexec </dev/null >/dev/null 2>&1\n"
              "while :; do sleep 0.2; done &\n",
              0755);
  wantest::set({{"pppoeserver_enabled", "1"}, {"pppoeserver_interface", "br0"}, {"lan_ipaddr", "192.168.1.1"},
                {"pppoeserver_sessionlimit", "1"}, {"pppoeserver_clcount", "16"}, {"pppoeserver_pool", "192.168.1.160"},
                {"wan_proto", "dhcp"}, {"wan_ifname", "eth1"}});
  const std::map<std::string, std::string> env{{"NRV_SYS", "record"}};
  EXPECT_IN_NETNS([&] {
    nrv::test::sh("ip link add eth1 type veth peer name eth1p");
    NS_CHECK_EQ(wantest::service(root_, {"pppoeserver", "start"}, env).status, 0);
    NS_CHECK_EQ(wantest::service(root_, {"firewall", "start"}, env).status, 0);
    NS_CHECK_EQ(root_.read("/pppoe-server.log"), "started\nstarted\n");
    // The ruleset just loaded holds the server's forwarding rules again.
    NS_CHECK(has(nrv::test::sh("iptables -S FORWARD"), "-A FORWARD -i ppp+ -j ACCEPT"));
    wantest::service(root_, {"pppoeserver", "stop"}, env);
  });
}

}  // namespace
