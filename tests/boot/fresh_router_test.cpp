// A fresh router, booted from the defaults alone, in three namespaces: the
// internet ("wan": a DNS server and a web server), the router, a LAN host.
// The router runs the rows that exist (restore_defaults, mkfiles, lan,
// firewall, startservices) with the real dnsmasq and iptables-restore; the
// uplink's bring-up is not there yet, so the test gives "ixp1" its address
// and default route and writes what the bring-up stores. The LAN host gets a
// lease and DNS and reaches the internet through NAT; from the WAN nothing
// answers on any well-known TCP or UDP port, nor ping, nor anything over
// IPv6, also straight at the LAN address and with the uplink's address gone,
// while the same ports answer from the LAN. Every key the rows read has a
// default (the store's audit mode is on).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>

#include "store/nvram.h"
#include "support/netbed.h"
#include "support/testenv.h"

namespace {

using nrv::test::RouterBed;
using nrv::test::TempRoot;

bool have(const std::string& prog) {
  return nrv::test::run_program({"sh", "-c", "command -v " + prog}).status == 0;
}

std::string list(const std::vector<int>& ports) {
  std::string out;
  for (int p : ports) out += std::to_string(p) + " ";
  return out;
}

class FreshRouter : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!bed_.ok()) GTEST_SKIP() << bed_.why();
    for (const char* prog : {"/usr/sbin/dnsmasq", "busybox", "python3", "iptables-restore"})
      if (!have(prog)) GTEST_SKIP() << prog << " is not installed (packages dnsmasq-base, busybox, python3, iptables)";
    const std::string r = root_.path();
    // Outside tools of the firewall that touch the kernel's modules or the
    // host's files: stand-ins that do nothing.
    for (const char* tool : {"insmod", "rmmod", "modprobe", "wrtbwmon", "ip6tables"})
      root_.write(std::string("/bin/") + tool, "#!/bin/sh\nexit 0\n", 0755);
    // dnsmasq as the router's image runs it: its paths (/tmp, /etc) are the
    // router's, here under the root; its hosts come from the router's table
    // (the image links /etc/hosts to /tmp/hosts). Test-only options: the pid
    // file and the log under the root.
    root_.write("/bin/dnsmasq",
                "#!/bin/sh\n"
                "R=\"$NRV_ROOT\"; args=\"\"; conf=\"\"\n"
                "while [ $# -gt 0 ]; do\n"
                "  if [ \"$1\" = -C ]; then conf=\"$2\"; shift 2; else args=\"$args $1\"; shift; fi\n"
                "done\n"
                "sed -e \"s#=/tmp/#=$R/tmp/#g\" -e \"s#=/etc/#=$R/etc/#g\" -e \"s#=/jffs/#=$R/jffs/#g\" \"$conf\" > "
                "\"$conf.run\"\n"
                "mkdir -p \"$R/var/run\"\n"
                "exec /usr/sbin/dnsmasq $args -C \"$conf.run\" --pid-file=\"$R/var/run/dnsmasq.pid\" --no-hosts "
                "--addn-hosts=\"$R/tmp/hosts\" --log-facility=\"$R/dnsmasq.log\" --log-dhcp --no-ping\n",
                0755);
    env_ = {{"NRV_ROOT", r},
            {"NRV_LOG", root_.at("/.log")},
            {"NRV_DEBUG_DEFAULTS", "1"},
            {"PATH", root_.at("/bin") + ":" + NRV_BUILD_DIR + ":" + std::getenv("PATH")}};

    // The internet: a DNS server that knows one name, and a web server.
    ASSERT_EQ(bed_.sh("wan", "ip addr add 203.0.113.1/24 dev eth0").status, 0);
    bed_.spawn("wan", {"/usr/sbin/dnsmasq", "-k", "-C", "/dev/null", "--no-resolv", "--no-hosts",
                       "--listen-address=203.0.113.1", "--bind-interfaces", "--address=/isp.example/11.22.33.44",
                       "--pid-file=" + root_.at("/isp-dns.pid")});
    bed_.listen_everywhere("wan", {80});
    ASSERT_TRUE(bed_.ok()) << bed_.why();

    // What the uplink's bring-up will do: the address, the default route
    // and forwarding (the router's /proc writes go under its root here), and
    // the settings it writes.
    ASSERT_EQ(bed_.sh("router", "ip addr add 203.0.113.2/24 dev ixp1 && ip route add default via 203.0.113.1 && "
                                "sysctl -qw net.ipv4.ip_forward=1").status,
              0);
    for (auto [k, v] : std::initializer_list<std::pair<const char*, const char*>>{
             {"wan_ipaddr", "203.0.113.2"}, {"wan_netmask", "255.255.255.0"}, {"wan_gateway", "203.0.113.1"},
             {"wan_get_dns", "203.0.113.1"}, {"wanup", "1"}})
      nvram_set(k, v);

    for (const char* row : {"restore_defaults", "ipv6", "mkfiles", "lan", "firewall"}) service(row);
    auto started = bed_.run("router", {"startservices"}, env_);
    ASSERT_EQ(started.status, 0) << started.err;
    ASSERT_TRUE(nrv::test::NetBed::wait_for(5, [&] { return root_.exists("/var/run/dnsmasq.pid"); }))
        << root_.log() << root_.read("/dnsmasq.log");
  }

  void service(const std::string& row, const std::string& method = "start") {
    auto res = bed_.run("router", {nrv::test::service_bin(), row, method}, env_);
    ASSERT_EQ(res.status, 0) << row << ": " << res.err;
  }

  // Every free well-known port of the router listens, so that what a probe
  // from outside finds shows what the firewall lets through.
  void listen_on_the_router() {
    bed_.listen_everywhere("router", nrv::test::well_known_ports());
    ASSERT_TRUE(bed_.ok()) << bed_.why();
  }

  void expect_closed_from_wan(const std::string& addr) {
    SCOPED_TRACE(addr);
    auto ports = nrv::test::well_known_ports();
    EXPECT_EQ(list(bed_.tcp_open("wan", addr, ports)), "");
    EXPECT_EQ(list(bed_.udp_answering("wan", addr, ports)), "");
    if (addr.find(':') == std::string::npos) {
      EXPECT_NE(bed_.sh("wan", "ping -c 1 -W 1 " + addr).status, 0) << "ping answered";
    }
  }

  TempRoot root_;
  RouterBed bed_;
  std::map<std::string, std::string> env_;
};

TEST_F(FreshRouter, LanServedWanClosed) {
  // The LAN host: a lease, DNS through the router, the internet through NAT.
  root_.write("/hook",
              "#!/bin/sh\n"
              "echo \"$1 ip=$ip router=$router dns=$dns\" >> " + root_.at("/udhcpc.log") + "\n"
              "[ \"$1\" = bound ] && ip addr add \"$ip/$subnet\" dev \"$interface\" && ip route add default via "
              "\"$router\"\n"
              "exit 0\n",
              0755);
  auto lease = bed_.sh("lan", "timeout 30 busybox udhcpc -f -q -n -t 10 -T 1 -i eth0 -s " + root_.at("/hook"));
  std::string leases = root_.read("/udhcpc.log");
  EXPECT_NE(leases.find("bound ip=192.168.1.1"), std::string::npos) << leases << root_.read("/dnsmasq.log");
  EXPECT_NE(leases.find(" router=192.168.1.1 dns=192.168.1.1"), std::string::npos) << leases;
  std::string answer = bed_.sh("lan", "busybox nslookup -type=a isp.example 192.168.1.1").out;
  EXPECT_NE(answer.find("Address: 11.22.33.44"), std::string::npos) << answer;
  EXPECT_EQ(list(bed_.tcp_open("lan", "203.0.113.1", {80})), "80 ") << "through NAT";

  listen_on_the_router();
  // From the LAN the router's ports answer: the listeners are there.
  EXPECT_EQ(list(bed_.tcp_open("lan", "192.168.1.1", {23, 53, 80})), "23 53 80 ");
  EXPECT_EQ(list(bed_.udp_answering("lan", "192.168.1.1", {161, 520, 1900})), "161 520 1900 ");

  // From the WAN nothing answers: at the uplink's address, over IPv6 (at
  // the uplink port's link-local address, and to all nodes of
  // the link), and straight at the LAN address.
  expect_closed_from_wan("203.0.113.2");
  // The link-local address stays (the row "ipv6" writes under the root
  // here): the IPv6 ruleset is what keeps it closed.
  std::string ll = bed_.sh("router", "ip -6 -o addr show dev ixp1 scope link | awk '{print $4}' | cut -d/ -f1").out;
  if (!ll.empty() && ll.back() == '\n') ll.pop_back();
  ASSERT_EQ(ll.rfind("fe80:", 0), 0u) << ll;
  expect_closed_from_wan(ll + "%eth0");
  EXPECT_EQ(bed_.sh("wan", "own=$(ip -6 -o addr show dev eth0 scope link | awk '{print $4}' | cut -d/ -f1); "
                          "ping -6 -c 2 -W 1 ff02::1%eth0 | grep 'bytes from' | grep -v \"from $own\" || true")
                .out,
            "")
      << "a neighbour answered";

  ASSERT_EQ(bed_.sh("wan", "ip route add 192.168.1.0/24 via 203.0.113.2").status, 0);
  expect_closed_from_wan("192.168.1.1");

  std::string log = root_.log();
  EXPECT_EQ(log.find("which has no default"), std::string::npos) << log;
  EXPECT_NE(log.find("dnsmasq: dnsmasq successfully started"), std::string::npos) << log;
}

// With the uplink's address gone the router stays closed from the WAN side.
TEST_F(FreshRouter, WanClosedWithoutAnAddress) {
  ASSERT_EQ(bed_.sh("router", "ip addr flush dev ixp1").status, 0);
  nvram_set("wan_ipaddr", "0.0.0.0");
  nvram_set("wanup", "0");
  service("firewall");
  listen_on_the_router();
  ASSERT_EQ(bed_.sh("wan", "ip route add 192.168.1.0/24 dev eth0").status, 0);
  expect_closed_from_wan("192.168.1.1");
  EXPECT_EQ(root_.log().find("which has no default"), std::string::npos) << root_.log();
}

}  // namespace
