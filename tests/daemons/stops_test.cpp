// The stop table with real stand-in processes under the root: which process
// each row stops, what it removes before and after, the rows that go on only
// when their daemon ran, the conditions on settings, and forgotten key states.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "daemons/deps.h"
#include "daemons/stops.h"
#include "platform/sys/proc.h"
#include "platform/sys/root.h"
#include "store/nvram.h"
#include "support/netns.h"
#include "support/testenv.h"

namespace {

using nrv::test::TempRoot;

// A process named `name` under this root that exits on SIGTERM.
pid_t start_stand_in(const TempRoot& root, const std::string& name) {
  std::string bin = root.at("/bin/" + name);
  root.write("/bin/" + name, "#!/bin/sh\ntrap 'exit 0' TERM\ntouch " + bin + ".up\nwhile :; do sleep 0.05; done\n", 0755);
  pid_t pid = fork();
  if (pid == 0) {
    execl(bin.c_str(), name.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  for (int i = 0; i < 400 && !root.exists("/bin/" + name + ".up"); ++i) usleep(5000);
  return pid;
}

struct StopCase {
  const char* what;
  int (*stop)();
  std::vector<std::pair<const char*, const char*>> settings;
  const char* running;             // a stand-in process started first, or null
  bool stopped;                    // the stand-in is gone after the stop
  std::vector<const char*> kept;     // files that must still be there
  std::vector<const char*> removed;  // files that must be gone
  const char* (*forgets)();        // key states forgotten, or null
};

TEST(StopTable, RowsStopRemoveAndForget) {
  const std::vector<StopCase> cases = {
      {"chilli with nothing running leaves its files", stop_chilli, {}, nullptr, false,
       {"/tmp/chilli/chilli.conf", "/tmp/chilli/ip-up.sh", "/var/run/chilli1/x"}, {}, nullptr},
      {"chilli that ran takes its files along", stop_chilli, {}, "chilli", true, {},
       {"/tmp/chilli/chilli.conf", "/tmp/chilli/ip-up.sh", "/var/run/chilli1/x"}, nullptr},
      {"dnsmasq keeps the resolver file when it was not running", stop_dnsmasq, {}, nullptr, false,
       {"/tmp/resolv.dnsmasq"}, {}, nullptr},
      {"dnsmasq that ran removes it", stop_dnsmasq, {}, "dnsmasq", true, {}, {"/tmp/resolv.dnsmasq"}, nullptr},
      {"pppoe removes the link marker even with nothing running", stop_pppoe, {}, nullptr, false, {},
       {"/tmp/ppp/link"}, nullptr},
      {"httpd removes its pid file", stop_httpd, {}, "httpd", true, {}, {"/var/run/httpd.pid"}, nullptr},
      {"3g stops the modem's PPP daemon and removes the link marker", stop_3g, {}, "pppd", true, {},
       {"/tmp/ppp/link"}, nullptr},
      {"heartbeat stops the login daemon and removes the link marker", stop_heartbeat_redial, {}, "bpalogin", true,
       {}, {"/tmp/ppp/link"}, nullptr},
      {"snmp forgets its key states", stop_snmp, {}, "snmpd", true, {}, {}, snmp_deps},
      {"vncrepeater stops the process that runs, repeater", stop_vncrepeater, {}, "repeater", true, {}, {},
       vncrepeater_deps},
      {"openvpnserverwan leaves the server alone while it is not on the WAN", stop_openvpnserverwan,
       {{"openvpn_onwan", "0"}}, "openvpnserver", false, {}, {}, nullptr},
      {"openvpnserverwan stops it on the WAN", stop_openvpnserverwan, {{"openvpn_onwan", "1"}}, "openvpnserver",
       true, {}, {}, nullptr},
      {"openvpnserversys stops it off the WAN", stop_openvpnserversys, {{"openvpn_onwan", "0"}}, "openvpnserver",
       true, {}, {}, nullptr},
      {"openvpn_wandone leaves an enabled client running", stop_openvpn_wandone, {{"openvpncl_enable", "1"}},
       "openvpn", false, {}, {}, nullptr},
  };
  for (const StopCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempRoot root;
    for (auto [k, v] : c.settings) nvram_set(k, v);
    for (const char* f : c.kept) root.write(f, "x");
    for (const char* f : c.removed) root.write(f, "x");
    if (c.forgets) {
      nvram_states(c.forgets());
      ASSERT_FALSE(nvram_states(c.forgets()));
    }
    pid_t pid = c.running ? start_stand_in(root, c.running) : -1;
    c.stop();
    if (pid > 0) {
      EXPECT_EQ(pidof(c.running) == -1, c.stopped);
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    for (const char* f : c.kept) EXPECT_TRUE(root.exists(f)) << f;
    for (const char* f : c.removed) EXPECT_FALSE(root.exists(f)) << f;
    if (c.forgets) {
      EXPECT_TRUE(nvram_states(c.forgets()));
    }
  }
}

// The stops that take down more than a daemon, in a network namespace with
// real iptables and policy routing: the OpenVPN client's (its files also
// when its daemon already died: they hold secrets; its table, rules and
// killswitch only when it ran, as the WAN-up stops a disabled client every
// time) and the VDSL uplink of a PPPoE session.
TEST(StopTable, VpnClientAndVdslStopsLeaveNothingBehind) {
  if (!nrv::test::can_use_netns()) GTEST_SKIP() << "needs root and network namespaces";
  const char* files[] = {"/tmp/openvpncl/ca.crt", "/tmp/openvpncl/client.key", "/tmp/openvpncl/openvpn.conf",
                         "/tmp/openvpncl/credentials", "/tmp/openvpncl/route-up.sh", "/tmp/openvpncl/route-down.sh",
                         "/tmp/openvpncl_fw.sh", "/tmp/OVPNDEL"};
  for (bool running : {true, false}) {
    SCOPED_TRACE(running ? "client running" : "client gone");
    TempRoot root;
    for (const char* f : files) root.write(f, "x");
    root.write("/bin/vconfig", "#!/bin/sh\necho \"vconfig $*\" >> \"$NRV_ROOT/cmds.log\"\nip link del \"$2\"\n", 0755);
    setenv("PATH", (root.at("/bin") + ":" + getenv("PATH")).c_str(), 1);
    for (auto [k, v] : {std::pair{"openvpncl_enable", "0"}, {"openvpn_get_dns", "10.8.0.1"}, {"wan_proto", "pppoe"},
                        {"pppd_pppifname", "ppp0"}, {"wan_vdsl", "1"}, {"wan_iface", "eth0.0007"}})
      nvram_set(k, v);
    EXPECT_IN_NETNS([&] {
      using nrv::test::sh;
      sh("ip link add ppp0 type veth peer name ppp0p && ip link add eth0.0007 type veth peer name vdslp && "
         "ip link set ppp0 up && ip link set eth0.0007 up");
      sh("ip route add prohibit default table 10 && ip route add 10.8.0.0/24 dev ppp0 table 10 && "
         "ip rule add from 192.168.1.0/24 table 10 && ip rule add iif br9 table 10");
      sh("iptables -I FORWARD -o ppp0 -j DROP");
      pid_t pid = running ? start_stand_in(root, "openvpn") : -1;
      stop_openvpn_wandone();
      if (pid > 0) {
        NS_CHECK_EQ(pidof("openvpn"), -1);
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
      }
      for (const char* f : files) NS_CHECK(!root.exists(f));
      NS_CHECK(!nvram_get("openvpn_get_dns"));
      NS_CHECK_EQ(sh("ip route show table 10 | wc -l"), running ? "0\n" : "2\n");
      NS_CHECK_EQ(sh("ip rule show | grep -c 'lookup 10' || true"), running ? "0\n" : "2\n");
      NS_CHECK_EQ(sh("iptables -S FORWARD | grep -c DROP || true"), running ? "0\n" : "1\n");

      root.write("/tmp/ppp/link", "x");
      stop_pppoe();
      NS_CHECK(!root.exists("/tmp/ppp/link"));
      NS_CHECK_EQ(root.read("/cmds.log"), "vconfig rem eth0.0007\n");
      NS_CHECK_EQ(sh("ip link show eth0.0007 2>/dev/null || true"), "");
    });
    setenv("PATH", std::string(getenv("PATH")).substr(root.at("/bin").size() + 1).c_str(), 1);
  }
}

TEST(StopTable, NotifierKeepsItsKeyStates) {
  // Its stop forgets nothing: a later start runs only because the process is gone.
  TempRoot root;
  nvram_states(notifier_deps());
  stop_notifier();
  EXPECT_FALSE(nvram_states(notifier_deps()));
}

// The system-wide steps of a stop, in record mode: the host route to the
// tunnel server on the WAN interface, samba's kernel server told to quit and
// its module unloaded, the VPN helper modules unloaded.
TEST(StopTable, SystemWideStepsAreRecorded) {
  TempRoot root;
  setenv("NRV_SYS", "record", 1);
  nrv::reset_environment_cache();
  struct Case {
    int (*stop)();
    const char* calls;
  };
  const Case cases[] = {
      {stop_pptp, "ip route del 198.51.100.7/32 dev eth1 metric 0\n"},
      {stop_samba3, "write /sys/class/ksmbd-control/kill_server hard\nrmmod ksmbd\n"},
      {stop_vpn_modules,
       "rmmod nf_nat_pptp\nrmmod nf_conntrack_pptp\nrmmod nf_nat_proto_gre\nrmmod nf_conntrack_proto_gre\n"
       "rmmod ip_nat_pptp\nrmmod ip_nat_proto_gre\nrmmod ip_conntrack_pptp\nrmmod ip_conntrack_proto_gre\n"},
  };
  nvram_set("pptp_server_ip", "198.51.100.7");
  nvram_set("wan_ifname", "eth1");
  for (const Case& c : cases) {
    root.write("/.calls", "");
    c.stop();
    EXPECT_EQ(root.calls(), c.calls);
  }
  unsetenv("NRV_SYS");
  nrv::reset_environment_cache();
}

}  // namespace
