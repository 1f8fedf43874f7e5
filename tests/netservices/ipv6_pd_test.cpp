// Prefix delegation end to end, with Debian's wide-dhcpv6 and radvd: an
// "isp" namespace runs dhcp6s with a /56 for the router's DUID; the router
// (a throwaway namespace) runs `service dhcp6c start`; the client's state
// script (our dhcp6c_state, through its "dhcp6c-state" link) records the
// prefix and starts radvd and dhcp6s on the LAN bridge; a "lan" namespace
// takes an address of the prefix from radvd's advertisements.
//
// The router's daemons are Debian's behind small wrappers that only adapt
// the command line to this build: no "-T LL" (the firmware's DUID-type
// option), the DUID files copied from where the router writes them to where
// Debian's build reads them, pid files and radvd's log under the root.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "store/nvram.h"
#include "support/ipv6_check.h"
#include "support/netns.h"
#include "support/testenv.h"

namespace {

using nrv::test::run_program;
using nrv::test::sh;
using nrv::test::TempRoot;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class Namespace {
 public:
  explicit Namespace(const std::string& role) : name_("nrv6" + role + "-" + std::to_string(getpid())) {
    ok_ = run_program({"ip", "netns", "add", name_}).status == 0;
  }
  ~Namespace() {
    if (ok_) run_program({"ip", "netns", "del", name_});
  }
  bool ok() const { return ok_; }
  const std::string& name() const { return name_; }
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
  if (pid <= 1) return;
  kill(pid, SIGTERM);
  for (int i = 0; i < 200 && kill(pid, 0) == 0; ++i) usleep(10000);
  if (kill(pid, 0) == 0) kill(pid, SIGKILL);
}

void write_wrappers(const TempRoot& root) {
  const std::string head = "#!/bin/sh\necho \"$(basename \"$0\") $*\" >> \"$NRV_ROOT/cmds.log\"\n";
  // Everything but "-T LL" passed on.
  root.write("/bin/dhcp6c",
             head + "cp \"$NRV_ROOT/var/dhcp6c_duid\" /var/lib/dhcpv6/dhcp6c_duid\n"
                    "args=\"\"; skip=0\n"
                    "for a; do if [ $skip = 1 ]; then skip=0; continue; fi; [ \"$a\" = -T ] && { skip=1; continue; }; "
                    "args=\"$args $a\"; done\n"
                    "exec /usr/sbin/dhcp6c -d -p \"$NRV_ROOT/var/run/dhcp6c.pid\" $args\n",
             0755);
  root.write("/bin/dhcp6s",
             head + "cp \"$NRV_ROOT/var/dhcp6s_duid\" /var/lib/dhcpv6/dhcp6s_duid\n"
                    "exec /usr/sbin/dhcp6s -P \"$NRV_ROOT/var/run/dhcp6s.pid\" \"$@\"\n",
             0755);
  root.write("/bin/radvd",
             head + "exec /usr/sbin/radvd -p \"$NRV_ROOT/var/run/radvd.pid\" -m logfile -l \"$NRV_ROOT/radvd.log\" "
                    "\"$@\"\n",
             0755);
  // dhcp6c runs its script with an environment of its own making.
  root.write("/sbin/dhcp6c-state",
             "#!/bin/sh\nenv > \"" + root.at("/state.env") + "\"\nexport NRV_ROOT=\"" + root.path() +
                 "\" NRV_LOG=\"" + root.at("/.log") + "\" PATH=\"" + root.at("/bin") + ":/usr/sbin:/usr/bin:/sbin:/bin\"\nexec " NRV_BUILD_DIR
                 "/dhcp6c-state \"$@\"\n",
             0755);
  root.write("/var/run/.keep", "");
}

std::string setting(const char* key) {
  nrv::nvram_reset_for_tests();
  return nvram_safe_get(key);
}

TEST(Ipv6PrefixDelegation, IspDelegatesRouterAdvertisesLanHostConfigures) {
  if (!nrv::test::can_use_netns()) GTEST_SKIP() << "needs root and network namespaces";
  if (!nrv::test::have_wide_dhcpv6() || !nrv::test::have_radvd())
    GTEST_SKIP() << "wide-dhcpv6-client, wide-dhcpv6-server and radvd are needed";
  TempRoot root;
  Namespace isp("isp"), lan("lan");
  if (!isp.ok() || !lan.ok()) GTEST_SKIP() << "cannot create named network namespaces";
  write_wrappers(root);
  // The ISP knows the router by the DUID made of its MAC.
  root.write("/isp/dhcp6s.conf",
             "option domain-name-servers 2001:db8:ffff::53;\noption domain-name \"isp.example\";\n"
             "host router {\n  duid 00:03:00:01:02:00:5e:10:20:01;\n  prefix 2001:db8:100::/56 infinity;\n};\n");
  for (auto [k, v] : std::initializer_list<std::pair<const char*, const char*>>{
           {"ipv6_enable", "1"}, {"ipv6_typ", "ipv6pd"}, {"ipv6_pf_len", "56"}, {"dhcp6c_custom", "0"},
           {"wan_proto", "dhcp"}, {"wan_ifname", "eth0"}, {"lan_ifname", "br0"},
           {"et0macaddr", "02:00:5e:10:20:01"}, {"lan_hwaddr", "02:00:5e:10:20:02"}, {"radvd_enable", "1"},
           {"dhcp6s_enable", "1"}, {"dhcp6s_seq_ips", "0"}, {"dnsmasq_enable", "0"}, {"wan_dns", ""}})
    nvram_set(k, v);
  const std::map<std::string, std::string> env{{"NRV_ROOT", root.path()},
                                               {"PATH", root.at("/bin") + ":" + std::getenv("PATH")}};

  EXPECT_IN_NETNS([&] {
    // The daemons' DUID directory, private to this namespace.
    sh("mount -t tmpfs none /var/lib/dhcpv6");
    sh("sysctl -qw net.ipv6.conf.all.accept_dad=0 net.ipv6.conf.default.accept_dad=0 "
       "net.ipv6.conf.all.forwarding=1");
    sh("ip link add eth0 type veth peer name wan0 netns " + isp.name() + " && ip link set eth0 up");
    sh("ip link add br0 type bridge && ip link set br0 up");
    sh("ip link add lan0 type veth peer name eth0 netns " + lan.name() + " && ip link set lan0 master br0 up");
    sh(lan.exec("sysctl -qw net.ipv6.conf.all.accept_dad=0 net.ipv6.conf.default.accept_dad=0"));
    sh(lan.exec("ip link set lo up") + " && " + lan.exec("ip link set eth0 up"));
    sh(isp.exec("sysctl -qw net.ipv6.conf.all.accept_dad=0 net.ipv6.conf.default.accept_dad=0"));
    sh(isp.exec("ip link set lo up") + " && " + isp.exec("ip link set wan0 up"));
    // Not under the router's root: its stops must not see the ISP's server.
    sh(isp.exec("env -u NRV_ROOT -u NRV_LOG unshare -m --propagation private sh -c 'mount -t tmpfs none /var/lib/dhcpv6 && exec "
                "/usr/sbin/dhcp6s -D -f -c " + root.at("/isp/dhcp6s.conf") + " -P " + root.at("/isp/dhcp6s.pid") +
                " wan0' > " + root.at("/isp/dhcp6s.log") + " 2>&1 &"));
    for (int i = 0; i < 100 && !root.exists("/isp/dhcp6s.pid"); ++i) usleep(20000);

    NS_CHECK_EQ(nrv::test::run_service({"dhcp6c", "start"}, env).status, 0);
    std::string prefix;
    for (int i = 0; i < 150 && (prefix = setting("ipv6_prefix")).empty(); ++i) usleep(100000);
    NS_CHECK_EQ(prefix, "2001:db8:100::");
    // The script goes on to restart radvd and dhcp6s.
    for (int i = 0; i < 100 && !has(root.read("/cmds.log"), "dhcp6s -c "); ++i) usleep(100000);
    NS_CHECK_EQ(setting("ipv6_get_dns"), "2001:db8:ffff::53");
    NS_CHECK_EQ(setting("ipv6_get_domain"), "isp.example");
    NS_CHECK(setting("ipv6_rtr_addr").rfind("2001:db8:100:0:", 0) == 0);
    // The ISP found the router by the DUID bytes of our file.
    NS_CHECK(has(root.read("/isp/dhcp6s.log"), "found a host configuration for router"));
    NS_CHECK(has(root.read("/state.env"), "new_domain_name_servers=2001:db8:ffff::53"));
    NS_CHECK(has(root.read("/tmp/radvd.conf"), " prefix 2001:db8:100::/64 \n"));
    NS_CHECK(has(root.read("/tmp/radvd.conf"), " RDNSS 2001:db8:ffff::53{};\n"));
    NS_CHECK(has(root.read("/cmds.log"), "radvd -C ") && has(root.read("/cmds.log"), "dhcp6s -c "));

    // The LAN host takes an address of the first /64 of the delegation.
    std::string addrs;
    for (int i = 0; i < 150; ++i) {
      addrs = sh(lan.exec("ip -6 -o addr show dev eth0 scope global"));
      if (has(addrs, "inet6 2001:db8:100:0:")) break;
      usleep(100000);
    }
    NS_CHECK(has(addrs, "inet6 2001:db8:100:0:"));

    nrv::test::run_service({"dhcp6c", "stop"}, env);
    nrv::test::run_service({"radvd", "stop"}, env);
    nrv::test::run_service({"dhcp6s", "stop"}, env);
    stop_pid_file(root.at("/isp/dhcp6s.pid"));
  });
  // Released when the client stopped.
  EXPECT_TRUE(has(root.read("/isp/dhcp6s.log"), "bound prefix 2001:db8:100::/56 has been released"))
      << root.read("/isp/dhcp6s.log").substr(0, 4000);
}

}  // namespace
