// L2TP: `service l2tp_boot start` runs the stock xl2tpd as the LAC towards a
// second xl2tpd (the ISP's LNS) in another namespace, and the tunnel's call
// is established (the PPP daemon then fails here: no PPP in this kernel).
// A missing or dead xl2tpd does not hold the start up.
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "wan/wan_fixture.h"

using namespace wantest;
using nrv::test::run_program;
using nrv::test::sh;
using nrv::test::TempRoot;

namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The row run with its output going nowhere (the daemons it starts outlive
// it), under `timeout`: 124 when it hung.
int row(const TempRoot& root, const char* name, const std::string& path, std::map<std::string, std::string> env = {}) {
  env["NRV_ROOT"] = root.path();
  env["PATH"] = path;
  auto r = run_program({"timeout", "60", "sh", "-c", nrv::test::service_bin() + " " + name + " start >/dev/null 2>&1"},
                       env);
  nrv::nvram_reset_for_tests();
  return r.status;
}

std::string with_root_bin(const TempRoot& root) { return root.at("/bin") + ":" + std::getenv("PATH"); }

void seed(const std::map<std::string, std::string>& extra = {}) {
  set({{"wan_proto", "l2tp"}, {"wan_ifname", "eth1"}, {"l2tp_use_dhcp", "0"}, {"wan_ipaddr", "10.0.0.2"},
       {"wan_netmask", "255.255.255.0"}, {"l2tp_wan_gateway", "10.0.0.1"}, {"l2tp_server_name", "10.0.0.1"},
       {"ppp_username", "isp-user"}, {"ppp_passwd", "pw"}, {"lan_ifname", "br0"}, {"ppp_demand", "0"}});
  set(extra);
}

TEST_F(WanKernelTest, L2tpCallEstablishedWithTheIspLns) {
  if (access("/usr/sbin/xl2tpd", X_OK) != 0) GTEST_SKIP() << "xl2tpd is not installed";
  seed();
  root_.write("/lns.options", "noauth\n");
  root_.write("/lns.conf",
              "[global]\nport = 1701\n[lns default]\nip range = 10.9.0.10-10.9.0.20\nlocal ip = 10.9.0.1\n"
              "require authentication = no\nrequire chap = no\nrefuse pap = no\npppoptfile = " +
                  root_.at("/lns.options") + "\nlength bit = yes\n");
  EXPECT_IN_NETNS([this] {
    const std::string isp = isp_namespace();
    sh("ip link set lo up");
    sh("ip link add eth1 type veth peer name isp0 netns " + isp + " && ip link set eth1 up");
    const std::string in_isp = "nsenter -t " + isp + " -n ";
    sh(in_isp + "sh -c 'ip link set lo up && ip addr add 10.0.0.1/24 dev isp0 && ip link set isp0 up'");
    // The ISP's LNS, outside the router's root, in the foreground.
    const std::string lns = sh(in_isp + "env -u NRV_ROOT -u NRV_LOG /usr/sbin/xl2tpd -D -c " + root_.at("/lns.conf") +
                               " -C " + root_.at("/lns.control") + " -p " + root_.at("/lns.pid") + " >" +
                               root_.at("/lns.log") + " 2>&1 & echo -n $!");

    NS_CHECK_EQ(row(root_, "l2tp_boot", with_root_bin(root_)), 0);
    bool up = false;
    for (int i = 0; i < 150 && !up; ++i) {
      up = has(root_.read("/lns.log"), "Call established");
      if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!up)
      nrv::test::ns_fail(__FILE__, __LINE__, "no call; LNS:\n" + root_.read("/lns.log") + "\nrouter:\n" + root_.log());
    // The carrier and the files of the boot start.
    NS_CHECK_EQ(get("l2tp_server_ip"), "10.0.0.1");
    NS_CHECK(has(root_.read("/tmp/xl2tpd/xl2tpd.conf"), "[lac 10.0.0.1]\nlns = 10.0.0.1\n"));
    NS_CHECK_EQ(root_.read("/tmp/ppp/chap-secrets"), "\"isp-user\" * \"pw\" *\n");
    NS_CHECK(has(root_.log(), "xl2tpd: started xl2tpd (pid "));
    // Every process started here holds the namespace runner's pipe: all end.
    const std::string lac = root_.read("/var/run/xl2tpd.pid");
    sh("kill " + (lac.empty() ? std::string() : lac.substr(0, lac.find('\n')) + " ") + lns + " " + isp);
  });
}

// No xl2tpd to start, or one that is gone and left its FIFO: the start ends
// at once with a log line.
TEST(L2tpStart, MissingOrDeadXl2tpdDoesNotHang) {
  {
    TempRoot root;
    seed();
    root.write("/tmp/.keep", "");
    EXPECT_EQ(row(root, "l2tp_boot", root.at("/bin") + ":/usr/bin:/bin", {{"NRV_SYS", "record"}}), 0);
    // Under qemu-user a program that is not there still "starts" (the
    // child's exec fails after the spawn): the request then finds no FIFO.
    const char* line = nrv::test::emulated() ? "wan: /var/run/xl2tpd/l2tp-control: No such file or directory"
                                             : "wan: xl2tpd did not start, L2TP not connected\n";
    EXPECT_TRUE(has(root.log(), line)) << root.log();
  }
  {
    TempRoot root;
    seed();
    root.write("/bin/xl2tpd", "#!/bin/sh\nexit 0\n", 0755);
    sh("mkdir -p " + root.at("/var/run/xl2tpd") + " && mkfifo " + root.at("/var/run/xl2tpd/l2tp-control"));
    EXPECT_EQ(row(root, "l2tp_boot", with_root_bin(root), {{"NRV_SYS", "record"}}), 0);
    EXPECT_TRUE(has(root.log(), "wan: /var/run/xl2tpd/l2tp-control: no xl2tpd reads it, L2TP connect request not sent\n"))
        << root.log();
  }
  {
    // A plain file where the FIFO should be is not written to.
    TempRoot root;
    seed();
    root.write("/bin/xl2tpd", "#!/bin/sh\nexit 0\n", 0755);
    root.write("/var/run/xl2tpd/l2tp-control", "");
    EXPECT_EQ(row(root, "l2tp_boot", with_root_bin(root), {{"NRV_SYS", "record"}}), 0);
    EXPECT_EQ(root.read("/var/run/xl2tpd/l2tp-control"), "");
    EXPECT_TRUE(has(root.log(), "L2TP connect request not sent")) << root.log();
  }
}

// A redial start reuses the boot start's files: it writes none, starts
// xl2tpd and sends the connect request for the LAC named after the server.
TEST(L2tpStart, RedialWritesNoFilesAndConnects) {
  if (!nrv::test::can_use_netns()) GTEST_SKIP() << "needs root and network namespaces";
  TempRoot root;
  seed({{"l2tp_use_dhcp", "1"}, {"l2tp_server_name", "lns.isp.example"}});
  root.write("/bin/xl2tpd",
             "#!/bin/sh\n"
             "while [ $# -gt 0 ]; do [ \"$1\" = -C ] && ctl=$2; shift; done\n"
             "mkdir -p \"${ctl%/*}\" && rm -f \"$ctl\" && mkfifo \"$ctl\"\n"
             "exec 3<>\"$ctl\"\nhead -n 1 <&3 > \"$NRV_ROOT/l2tp.request\"\n",
             0755);
  EXPECT_IN_NETNS([&] {
    NS_CHECK_EQ(row(root, "l2tp_redial", with_root_bin(root)), 0);
    for (int i = 0; i < 50 && root.read("/l2tp.request").empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    NS_CHECK_EQ(root.read("/l2tp.request"), "c lns.isp.example\n");
    NS_CHECK(!root.exists("/tmp/xl2tpd/xl2tpd.conf") && !root.exists("/tmp/ppp/options.l2tp") &&
             !root.exists("/tmp/ppp/chap-secrets"));
  });
}

}  // namespace
