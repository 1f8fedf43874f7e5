// The DHCP client for real: busybox udhcpc started by the uplink bring-up,
// its hook "/tmp/dhcpc" through the hook dispatcher into the row dhcpc, and
// dnsmasq handing out the lease in an "ISP" namespace. Also the command line
// the client is started with, read back from /proc, by settings.
#include <cstdio>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "platform/net/net.h"
#include "text/validate.h"
#include "wan/dhcpc.h"
#include "wan/wan_fixture.h"

using namespace wantest;
using nrv::test::ip_json;
using nrv::test::sh;
using nrv::test::TempRoot;

namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

bool have_busybox() { return access("/usr/bin/busybox", X_OK) == 0 || access("/bin/busybox", X_OK) == 0; }
std::string busybox() { return access("/usr/bin/busybox", X_OK) == 0 ? "/usr/bin/busybox" : "/bin/busybox"; }

// Waits up to `seconds` for `ok`.
template <class F>
bool wait_until(F ok, int seconds) {
  for (int i = 0; i < seconds * 10; ++i) {
    if (ok()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return ok();
}

long uptime() {
  std::ifstream f("/proc/uptime");
  double up = 0;
  f >> up;
  return static_cast<long>(up);
}

int pid_in(const TempRoot& root, const char* rel) {
  std::string t = root.read(rel);
  return t.empty() ? 0 : std::atoi(t.c_str());
}

// The client under the root: "udhcpc" is busybox, the hook dispatcher
// "/sbin/rc" is this build's program.
void client_root(const TempRoot& root) {
  write_stand_ins(root);
  root.write("/var/run/.keep", "");
  root.write("/sbin/.keep", "");
  sh("ln -sf " + busybox() + " " + root.at("/bin/udhcpc"));
  sh("ln -sf " NRV_BUILD_DIR "/service " + root.at("/sbin/rc"));
}

class DhcpcTest : public WanKernelTest {
 protected:
  void SetUp() override {
    WanKernelTest::SetUp();
    if (IsSkipped()) return;
    if (!have_busybox()) GTEST_SKIP() << "busybox (for udhcpc) is not installed";
    client_root(root_);
  }
};

TEST_F(DhcpcTest, LeaseFromTheIspThroughTheHookLink) {
  if (access("/usr/sbin/dnsmasq", X_OK) != 0) GTEST_SKIP() << "dnsmasq (package dnsmasq-base) is not installed";
  set({{"wan_proto", "dhcp"}, {"wan_ifname", "eth1"}, {"wan_hostname", "router1"}, {"et0macaddr", "02:00:00:00:00:10"},
       {"lan_ifname", "br0"}, {"lan_ipaddr", "192.168.1.1"}, {"lan_netmask", "255.255.255.0"}, {"dnsmasq_enable", "1"}});
  EXPECT_IN_NETNS([this] {
    const std::string isp = isp_namespace();
    sh("ip link set lo up");
    sh("ip link add eth1 type veth peer name isp0 netns " + isp);
    const std::string in_isp = "nsenter -t " + isp + " -n ";
    sh(in_isp + "sh -c 'ip link set lo up && ip addr add 10.0.0.1/24 dev isp0 && ip link set isp0 up'");
    // Outside the router's root: the router's own dnsmasq restarts never see it.
    sh(in_isp + "env -u NRV_ROOT -u NRV_LOG /usr/sbin/dnsmasq -C /dev/null -u root -g root --port=0 --no-hosts --no-resolv --no-ping "
                "--interface=isp0 --bind-interfaces --pid-file=" + root_.at("/isp.pid") +
       " --dhcp-leasefile=" + root_.at("/isp.leases") + " --log-facility=" + root_.at("/isp.log") +
       " --log-dhcp --dhcp-range=10.0.0.100,10.0.0.150,255.255.255.0,2m --dhcp-option=3,10.0.0.1,10.0.0.254"
       " --dhcp-option=6,10.0.0.53,10.0.0.54 --dhcp-option=15,isp.example"
       " --dhcp-option=option:classless-static-route,192.168.50.0/24,10.0.0.1,0.0.0.0/0,10.0.0.1");

    auto r = service(root_, {"wan_boot", "start"}, {{"NRV_DEBUG", "1"}});
    NS_CHECK_EQ(r.status, 0);
    if (!wait_until([] { return get("wanup") == "1"; }, 30)) {
      nrv::test::ns_fail(__FILE__, __LINE__, "no lease; log:\n" + root_.log() + "\ndnsmasq:\n" + root_.read("/isp.log"));
      sh("kill $(cat " + root_.at("/isp.pid") + ") " + isp);
      return;
    }
    // The lease in the settings, the first router as the gateway.
    const std::string ip = get("wan_ipaddr");
    NS_CHECK(nrv::parse_ipv4(ip).has_value() && ip.rfind("10.0.0.1", 0) == 0);
    NS_CHECK_EQ(get("wan_netmask"), "255.255.255.0");
    NS_CHECK_EQ(get("wan_gateway"), "10.0.0.1");
    NS_CHECK_EQ(get("wan_get_dns"), "10.0.0.53 10.0.0.54");
    NS_CHECK_EQ(get("wan_get_domain"), "isp.example");
    NS_CHECK_EQ(get("wan_lease"), "120");
    NS_CHECK_EQ(get("dhcpc_done"), "1");
    auto a = ip_json({"ip", "-4", "-j", "addr", "show", "dev", "eth1"})[0]["addr_info"][0];
    NS_CHECK_EQ(a["local"].str() + "/" + a["prefixlen"].str(), ip + "/24");
    auto d = ip_json({"ip", "-j", "route", "show", "default"});
    NS_CHECK_EQ(d.size(), 1u);
    NS_CHECK_EQ(d[0]["gateway"].str() + " dev " + d[0]["dev"].str(), "10.0.0.1 dev eth1");
    // The classless routes: a line the route reader takes, and in the kernel.
    NS_CHECK_EQ(root_.read("/tmp/udhcpstaticroutes"),
                "ip route add 192.168.50.0/24 via 10.0.0.1 dev eth1\nip route add default via 10.0.0.1 dev eth1\n");
    NS_CHECK_EQ(ip_json({"ip", "-j", "route", "show", "192.168.50.0/24"})[0]["gateway"].str(), "10.0.0.1");
    NS_CHECK_EQ(root_.read("/tmp/resolv.dnsmasq"), "nameserver 10.0.0.53\nnameserver 10.0.0.54\n");
    NS_CHECK(root_.exists("/tmp/resolv.conf"));
    NS_CHECK(has(root_.log(), "wan: WAN is up. IP: " + ip + "\n"));
    const long expires = std::atol(root_.read("/tmp/udhcpc.expires").c_str());
    NS_CHECK(expires >= uptime() + 110 && expires <= uptime() + 121);
    // The main client's command line, as the bring-up started it.
    const int pid = pid_in(root_, "/var/run/udhcpc.pid");
    NS_CHECK(pid > 1);
    if (pid <= 1) return;

    // A renewal with the same lease: keys and expiry rewritten, nothing rerun.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    kill(pid, SIGUSR1);
    NS_CHECK(wait_until([this] { return has(root_.log(), "dhcpc: lease on eth1 unchanged"); }, 15));
    NS_CHECK_EQ(count(root_.log(), "WAN is up"), 1u);
    NS_CHECK(std::atol(root_.read("/tmp/udhcpc.expires").c_str()) > expires);
    NS_CHECK_EQ(get("dhcpc_done"), "");

    // SIGUSR2: the client releases the lease and runs "deconfig".
    kill(pid, SIGUSR2);
    NS_CHECK(wait_until([] { return get("wan_ipaddr") == "0.0.0.0"; }, 10));
    NS_CHECK_EQ(get("wan_netmask"), "0.0.0.0");
    NS_CHECK_EQ(get("wan_gateway"), "0.0.0.0");
    NS_CHECK_EQ(get("wan_get_dns"), "");
    NS_CHECK_EQ(get("wan_lease"), "0");
    NS_CHECK(ip_json({"ip", "-4", "-j", "addr", "show", "dev", "eth1"})[0]["addr_info"].size() == 0);
    NS_CHECK(!root_.exists("/tmp/udhcpstaticroutes"));
    NS_CHECK(std::atol(root_.read("/tmp/udhcpc.expires").c_str()) <= uptime() + 1);

    // The row's stop signals the client of the pid file.
    NS_CHECK_EQ(service(root_, {"dhcpc", "stop"}).status, 0);
    NS_CHECK(wait_until([pid] { return kill(pid, 0) != 0; }, 5));
    NS_CHECK(has(root_.log(), "udhcpc: udhcp client process successfully stopped\n"));
    sh("kill $(cat " + root_.at("/isp.pid") + ") " + isp);
  });
}

struct CmdlineCase {
  const char* name;
  std::map<std::string, std::string> settings;
  std::string want;  // the words after "udhcpc -i eth1 -p ... -s ...", joined by '|'
  const char* log;   // a line the log must hold, or ""
};

// The arguments of a running process, joined by '|'.
std::string cmdline(int pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/cmdline");
  std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (!all.empty() && all.back() == '\0') all.pop_back();
  for (char& c : all)
    if (c == '\0') c = '|';
  return all;
}

TEST_F(DhcpcTest, CommandLineBySettings) {
  const CmdlineCase cases[] = {
      {"host name, classless routes by default", {{"wan_hostname", "router1"}},
       "|-O|msstaticroutes|-O|staticroutes|-x|hostname:router1", ""},
      {"no classless routes, no host name, vendor class and requested address",
       {{"dhcpc_121", "0"}, {"wan_hostname", ""}, {"dhcpc_vendorclass", "MSFT 5.0"}, {"dhcpc_requestip", "10.0.0.77"}},
       "|-V|MSFT 5.0|-r|10.0.0.77", ""},
      {"authenticated DHCP: authentication, client id, vendor and user class",
       {{"wan_proto", "dhcp_auth"}, {"dhcp_authentication", "aabb"}, {"dhcp_clientid", "0102030405"},
        {"dhcpc_vendorclass", "isp-box"}, {"dhcp_userclass", "ab"}},
       "|-O|msstaticroutes|-O|staticroutes|-x|0x5a:aabb|-x|0x3d:0102030405|-V|isp-box|-x|0x4d:6162", ""},
      {"values that are not their option's type are left out",
       {{"wan_proto", "dhcp_auth"}, {"dhcp_clientid", "zz"}, {"wan_hostname", "a;reboot"}, {"dhcpc_requestip", "10.0.0"}},
       "|-O|msstaticroutes|-O|staticroutes", "udhcpc: dhcp_clientid refused: not a valid value\n"},
  };
  for (const CmdlineCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempRoot root;
    client_root(root);
    set({{"wan_proto", "dhcp"}, {"wan_ifname", "eth1"}, {"et0macaddr", "02:00:00:00:00:10"}});
    set(c.settings);
    EXPECT_IN_NETNS([&] {
      sh("ip link add eth1 type veth peer name eth1p && ip link set eth1 up && ip link set eth1p up");
      // Kernel changes recorded, the client run: it keeps asking, no one answers.
      // The client outlives the command and keeps its output open: the
      // command's output goes nowhere, so nothing waits for it.
      NS_CHECK_EQ(nrv::test::run_program({"sh", "-c", nrv::test::service_bin() + " wan_boot start >/dev/null 2>&1"},
                                         {{"NRV_SYS", "record"}, {"NRV_ROOT", root.path()},
                                          {"PATH", root.at("/bin") + ":" + std::getenv("PATH")}})
                      .status,
                  0);
      nrv::nvram_reset_for_tests();
      int pid = 0;
      // Generous: a loaded machine running the sanitizer build is slow.
      NS_CHECK(wait_until([&] { return (pid = pid_in(root, "/var/run/udhcpc.pid")) > 1; }, 30));
      if (pid <= 1) {
        std::fprintf(stderr, "no client started; the log:\n%s\n", root.log().c_str());
        return;
      }
      std::string line = cmdline(pid);
      for (size_t at; (at = line.find(root.path())) != std::string::npos;) line.replace(at, root.path().size(), "$ROOT");
      NS_CHECK_EQ(line, "udhcpc|-i|eth1|-p|$ROOT/var/run/udhcpc.pid|-s|$ROOT/tmp/dhcpc|-O|routes" + c.want);
      if (*c.log) NS_CHECK(has(root.log(), c.log));
      kill(pid, SIGKILL);
    });
  }
}

// The IPTV client (a pid file of its own) carries no requested address, host
// name or, outside "dhcp_auth", vendor class.
TEST(DhcpcArgv, SecondaryClientCarriesNoneOfTheMainClientsOptions) {
  TempRoot root;
  set({{"wan_proto", "dhcp"}, {"wan_hostname", "router1"}, {"dhcpc_vendorclass", "v"}, {"dhcpc_requestip", "10.0.0.7"}});
  const std::vector<std::string> head = {"udhcpc", "-i", "eth0.0008", "-p", "/tv.pid", "-s", "/tmp/dhcpc_tv",
                                         "-O", "routes", "-O", "msstaticroutes", "-O", "staticroutes"};
  EXPECT_EQ(nrv::wan::dhcpc_argv("eth0.0008", "/tv.pid", "/tmp/dhcpc_tv", false), head);
  nvram_set("wan_proto", "dhcp_auth");
  auto with_vendor = head;
  with_vendor.insert(with_vendor.end(), {"-V", "v"});
  EXPECT_EQ(nrv::wan::dhcpc_argv("eth0.0008", "/tv.pid", "/tmp/dhcpc_tv", false), with_vendor);
}

}  // namespace
