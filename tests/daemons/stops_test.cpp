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
      {"openvpn_wandone stops a disabled client", stop_openvpn_wandone, {{"openvpncl_enable", "0"}}, "openvpn",
       true, {}, {}, nullptr},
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
