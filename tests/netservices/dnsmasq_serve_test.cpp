// The generated configuration really serves: the router's side in a
// throwaway namespace runs the real dnsmasq on the file `service dnsmasq
// start` wrote; a client namespace (busybox udhcpc) gets the reserved
// address for its MAC and resolves names from the router.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "store/nvram.h"
#include "support/dnsmasq_check.h"
#include "support/netns.h"
#include "support/testenv.h"

namespace {

using nrv::test::run_program;
using nrv::test::sh;
using nrv::test::TempRoot;

// Proves that the generated configuration hands out leases and answers names, with the router and
// its client in separate network namespaces. serve() stores the settings, lets the service write
// its file against a stub daemon, then starts the real dnsmasq on a copy with paths moved under
// the test root. A udhcpc client joined by a veth pair asks for a lease and looks up names. The
// two tests share this body and differ only in where leases are kept. The links must be up before
// the daemon starts, and the daemon before the client asks.
class ClientNamespace {
 public:
  // The process id in the name keeps test processes running at the same time apart.
  ClientNamespace() : name_("nrvdns-" + std::to_string(getpid())) {
    ok_ = run_program({"ip", "netns", "add", name_}).status == 0;
  }
  ~ClientNamespace() {
    // A failed add may mean that the name already belongs to another namespace, which must then
    // stay.
    if (ok_) run_program({"ip", "netns", "del", name_});
  }
  bool ok() const { return ok_; }
  const std::string& name() const { return name_; }
  // Only prefixes the command. The shell parses the whole string, so anything after a "&&" or "|"
  // in `cmd` would run outside the namespace.
  std::string exec(const std::string& cmd) const { return "ip netns exec " + name_ + " " + cmd; }

 private:
  std::string name_;
  bool ok_ = false;
};

void stop_pid_file(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "r");
  if (!f) return;
  int pid = 0;
  if (std::fscanf(f, "%d", &pid) != 1) pid = 0;
  std::fclose(f);
  // kill() takes 0 as the caller's own process group and negative numbers as groups too, and 1 is
  // init. An unreadable pid file ends here as 0.
  if (pid <= 1) return;
  kill(pid, SIGTERM);
  // Signal 0 only probes whether the process exists. It gets 200 waits of 10 ms, about two
  // seconds, before SIGKILL.
  for (int i = 0; i < 200 && kill(pid, 0) == 0; ++i) usleep(10000);
  if (kill(pid, 0) == 0) kill(pid, SIGKILL);
}

// `in_store`: "dhcpd_usenvram" 1, leases go through the image's lease script
// into the settings instead of a lease file.
void serve(bool in_store) {
  // GTEST_SKIP returns from the current function only, so serve() must return void and the tests
  // must do nothing after calling it.
  if (!nrv::test::can_use_netns()) GTEST_SKIP() << "needs root and network namespaces";
  if (!nrv::test::have_dnsmasq()) GTEST_SKIP() << "dnsmasq (package dnsmasq-base) is not installed";
  if (access("/usr/bin/busybox", X_OK) != 0 && access("/bin/busybox", X_OK) != 0)
    GTEST_SKIP() << "busybox (for udhcpc) is not installed";
  TempRoot root;
  ClientNamespace client;
  if (!client.ok()) GTEST_SKIP() << "cannot create a named network namespace";

  nvram_set("lan_proto", "dhcp");
  nvram_set("dnsmasq_enable", "1");
  nvram_set("lan_ifname", "br0");
  nvram_set("lan_ipaddr", "192.168.1.1");
  nvram_set("lan_netmask", "255.255.255.0");
  nvram_set("lan_domain", "lan");
  nvram_set("router_name", "gw");
  nvram_set("dhcp_start", "192.168.1.100");
  nvram_set("dhcp_num", "50");
  nvram_set("dhcp_lease", "");
  nvram_set("static_leasenum", "2");
  nvram_set("static_leases", "00:11:22:33:44:55=nas=192.168.1.20= aa:bb:cc:dd:ee:ff=nas!=192.168.1.30=");
  // The uplink's DHCP server sent a hostile domain.
  nvram_set("dhcp_domain", "wan");
  // Copied unchanged, the line break would turn the rest of the value into a directive of its own.
  nvram_set("wan_get_domain", "isp.example\ndhcp-script=/evil");
  if (in_store) nvram_set("dhcpd_usenvram", "1");
  // Comes first on the service's PATH and succeeds at once, so the service writes its file while
  // no daemon takes the ports. The real one is started below by its full path.
  root.write("/bin/dnsmasq", "#!/bin/sh\nexit 0\n", 0755);
  root.write("/hook",
             "#!/bin/sh\n"
             "echo \"$1 ip=$ip subnet=$subnet router=$router dns=$dns domain=$domain\" >> " + root.at("/udhcpc.log") +
                 "\n"
                 "[ \"$1\" = bound ] && ip addr add \"$ip/$subnet\" dev \"$interface\"\n"
                 "exit 0\n",
             0755);

  EXPECT_IN_NETNS([&] {
    sh("ip link set lo up");
    sh("ip link add br0 type bridge && ip link set br0 up && ip addr add 192.168.1.1/24 dev br0");
    sh("ip link add lan0 type veth peer name eth0 netns " + client.name());
    sh("ip link set lan0 master br0 up");
    // Must match the first static lease and be set before the client sends its request.
    sh(client.exec("ip link set eth0 address 00:11:22:33:44:55"));
    sh(client.exec("ip link set eth0 up"));
    sh(client.exec("ip link set lo up"));

    auto r = nrv::test::run_service({"dnsmasq", "start"}, {{"NRV_ROOT", root.path()},
                                                             {"PATH", root.at("/bin") + ":" + std::getenv("PATH")}});
    NS_CHECK_EQ(r.status, 0);
    std::string conf = root.read("/tmp/dnsmasq.conf");
    size_t script = conf.find("dhcp-script");
    // The first "dhcp-script" must be the whole expected line, and no second one may follow it.
    if (in_store)
      NS_CHECK(script != std::string::npos && conf.find("dhcp-script=/etc/lease_update.sh\n") == script &&
               conf.find("dhcp-script", script + 1) == std::string::npos);
    else
      NS_CHECK(script == std::string::npos);
    NS_CHECK(conf.find("/evil") == std::string::npos);
    NS_CHECK(nrv::test::dnsmasq_test(conf, root).find("syntax check OK") != std::string::npos);

    // The router's paths under the root; its own pid file; hosts from the
    // router's table only.
    root.write("/tmp/dnsmasq.run.conf", nrv::test::under_root(conf, root));
    // The lease script finds the nvram command of this build.
    sh("PATH=" NRV_BUILD_DIR ":$PATH /usr/sbin/dnsmasq -u root -g root -C " + root.at("/tmp/dnsmasq.run.conf") +
       " --pid-file=" + root.at("/tmp/dnsmasq.pid") + " --no-hosts --addn-hosts=" + root.at("/tmp/hosts") +
       " --no-ping --log-facility=" + root.at("/tmp/dnsmasq.log") + " --log-dhcp");

    // Quits once it has a lease (-q) or gives up after ten tries one second apart (-n, -t, -T).
    // The timeout bounds a hang.
    sh(client.exec("timeout 30 busybox udhcpc -f -q -n -t 10 -T 1 -i eth0 -s " + root.at("/hook")));
    std::string leases = root.read("/udhcpc.log");
    NS_CHECK(leases.find("bound ip=192.168.1.20 subnet=255.255.255.0 router=192.168.1.1 dns=192.168.1.1") !=
             std::string::npos);

    // A records only: with no upstream server the AAAA half is refused.
    std::string answer = sh(client.exec("busybox nslookup -type=a nas.lan 192.168.1.1"));
    NS_CHECK(answer.find("Name:\tnas.lan\nAddress: 192.168.1.20\n") != std::string::npos);
    answer = sh(client.exec("busybox nslookup -type=a gw.lan 192.168.1.1"));
    NS_CHECK(answer.find("Name:\tgw.lan\nAddress: 192.168.1.1\n") != std::string::npos);

    if (in_store) {
      // The script runs after the reply: wait for it.
      std::string stored;
      for (int i = 0; i < 100 && stored.empty(); ++i) {
        usleep(20000);
        // grep exits with 1 while no lease is stored yet, and "|| true" keeps that from counting
        // as a failed command.
        stored = sh(NRV_BUILD_DIR "/nvram show | grep '^dnsmasq_lease_' || true");
      }
      NS_CHECK(stored.find("dnsmasq_lease_192.168.1.20=") == 0);
      NS_CHECK(stored.find(" 00:11:22:33:44:55 192.168.1.20 nas ") != std::string::npos);
    }
    // dnsmasq has put itself in the background, so the pid file is the handle for stopping it.
    stop_pid_file(root.at("/tmp/dnsmasq.pid"));
    // Without a lease the checks above say little, so the daemon's own log is added to the
    // failure.
    if (leases.find("bound") == std::string::npos)
      nrv::test::ns_fail(__FILE__, __LINE__, "no lease; dnsmasq said:\n" + root.read("/tmp/dnsmasq.log"));
    std::string table = root.read("/tmp/dnsmasq.leases");
    // The two places exclude each other: leases kept in the store must leave the lease file
    // without entries.
    NS_CHECK(in_store ? table.empty() : table.find("00:11:22:33:44:55 192.168.1.20 nas ") != std::string::npos);
  });
}

TEST(DnsmasqServe, LeaseForKnownMacAndAnswersAcrossNamespaces) { serve(false); }
TEST(DnsmasqServe, LeasesKeptInTheStoreThroughTheLeaseScript) { serve(true); }

}  // namespace
