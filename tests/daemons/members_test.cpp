// The enable rules of the members that only start a program, as one table:
// settings in, the recorded command line (or none) out.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/sys/proc.h"
#include "platform/sys/root.h"
#include "service/dispatcher.h"
#include "service/service_table.h"
#include "store/nvram.h"
#include "support/testenv.h"

namespace {

struct EnableCase {
  const char* row;
  std::vector<std::pair<const char*, const char*>> settings;
  const char* runs;  // the recorded command, or "" for none
};

TEST(Members, EnableRules) {
  const std::vector<EnableCase> cases = {
      {"wol", {{"wol_enable", "1"}}, "exec wol"},
      {"wol", {}, ""},  // the defaults keep it off
      {"wol", {{"wol_enable", "2"}}, "exec wol"},  // "not 0"
      {"notifier", {{"warn_enabled", "1"}}, "exec notifier"},
      {"notifier", {}, ""},  // "is 1"
      {"nstxd", {{"nstxd_enable", "1"}}, "exec nstxd"},
      {"nstxd", {{"nstxd_enable", "2"}}, ""},
      {"watchdog", {}, "exec watchdog"},
      {"watchdog", {{"disable_watchdog", "1"}}, ""},
      {"process_monitor", {{"pmonitor_enable", "0"}}, ""},
      {"process_monitor", {{"pmonitor_enable", "1"}}, "exec process_monitor"},
      {"resetbutton", {{"resetbutton_enable", "0"}}, "exec resetbutton"},  // always
      {"wland", {}, "exec wland"},
      {"gps", {}, "exec /etc/config/gpsi.startup"},  // always, through its script
      {"radio_timer", {{"radio0_timer_enable", "0"}, {"radio1_timer_enable", "0"}, {"radio2_timer_enable", "0"}}, ""},
      {"radio_timer",
       {{"radio1_timer_enable", "1"}, {"wlan0_net_mode", "disabled"}, {"wlan1_net_mode", "disabled"},
        {"wlan2_net_mode", "disabled"}},
       ""},
      {"radio_timer",
       {{"radio0_timer_enable", "0"}, {"radio1_timer_enable", "1"}, {"radio2_timer_enable", "0"},
        {"wlan0_net_mode", "disabled"}, {"wlan1_net_mode", "mixed"}, {"wlan2_net_mode", "disabled"}},
       "exec radio_timer"},
      {"ttraff", {{"ttraff_enable", "1"}, {"ttraff_iface", "eth0"}, {"wan_proto", "disabled"}}, "exec ttraff"},
      {"ttraff", {{"ttraff_enable", "1"}, {"wan_proto", "disabled"}}, ""},
      {"ttraff", {{"ttraff_enable", "1"}, {"wan_proto", "dhcp"}}, "exec ttraff"},
      {"ttraff", {{"ttraff_enable", "0"}, {"ttraff_iface", "eth0"}}, ""},
      {"upnp", {{"wan_proto", "disabled"}}, ""},
      {"mactelnetd", {{"mactelnetd_enable", "0"}}, ""},
      {"dlna_rescan", {{"dlna_enable", "1"}}, ""},
      {"snmp", {{"snmpd_enable", "1"}}, "exec snmpd -c /tmp/snmpd.conf"},
  };
  for (const EnableCase& c : cases) {
    std::string trace = c.row;
    for (auto [k, v] : c.settings) trace += std::string(" ") + k + "=" + v;
    SCOPED_TRACE(trace);
    nrv::test::TempRoot root;
    setenv("NRV_SYS", "record", 1);
    setenv("NRV_RECORD_COMMANDS", "1", 1);
    nrv::reset_environment_cache();
    root.write("/tmp/.keep", "");
    for (auto [k, v] : c.settings) nvram_set(k, v);
    const ServiceEntry* e = nrv::find_service(service_table(), c.row);
    ASSERT_TRUE(e && e->start);
    e->start();
    std::string calls = root.calls();
    for (size_t at; (at = calls.find(root.path())) != std::string::npos;) calls.erase(at, root.path().size());
    EXPECT_EQ(calls, *c.runs ? std::string(c.runs) + "\n" : "");
  }
}

// A start is a clean restart (a running daemon is stopped first) except
// where the row says "no stop first" or "reload".
TEST(Members, StopFirstOnlyWhereTheRowSaysSo) {
  const struct {
    const char* row;
    const char* process;
    bool stopped;
  } cases[] = {{"wol", "wol", true},
               {"wland", "wland", true},
               {"nstxd", "nstxd", true},
               {"resetbutton", "resetbutton", false},
               {"watchdog", "watchdog", false},
               {"snmp", "snmpd", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row);
    nrv::test::TempRoot root;
    setenv("NRV_SYS", "record", 1);
    setenv("NRV_RECORD_COMMANDS", "1", 1);
    nrv::reset_environment_cache();
    nvram_set("nstxd_enable", "1");
    nvram_set("snmpd_enable", "1");
    std::string bin = root.at("/bin/" + std::string(c.process));
    root.write("/bin/" + std::string(c.process),
               "#!/bin/sh\ntrap 'exit 0' TERM\ntrap '' HUP\ntouch " + bin + ".up\nwhile :; do sleep 0.05; done\n", 0755);
    pid_t pid = fork();
    if (pid == 0) {
      execl(bin.c_str(), c.process, static_cast<char*>(nullptr));
      _exit(127);
    }
    for (int i = 0; i < 400 && !root.exists("/bin/" + std::string(c.process) + ".up"); ++i) usleep(5000);
    root.write("/tmp/.keep", "");
    nrv::find_service(service_table(), c.row)->start();
    EXPECT_EQ(pidof(c.process) == -1, c.stopped);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
}

}  // namespace

// The proxy's stop takes its interception rules away: each is deleted, none
// inserted again.
TEST(Members, PrivoxyStopDeletesItsRules) {
  nrv::test::TempRoot root;
  setenv("NRV_SYS", "record", 1);
  setenv("NRV_RECORD_COMMANDS", "1", 1);
  nrv::reset_environment_cache();
  root.write("/tmp/.keep", "");
  nvram_clear();  // no built-in defaults: only these settings
  nvram_set("lan_ipaddr", "192.168.1.1");
  nvram_set("http_lanport", "80");
  nvram_set("privoxy_transp_exclude", "192.168.1.50");
  const ServiceEntry* e = nrv::find_service(service_table(), "privoxy");
  ASSERT_TRUE(e && e->stop);
  e->stop();
  EXPECT_EQ(root.calls(),
            "exec iptables -t nat -D PREROUTING -p tcp '!' -d 192.168.1.1 --dport 80 -j DNAT --to-destination "
            "192.168.1.1:8118\n"
            "exec iptables -t nat -D PREROUTING -p tcp -d 192.168.1.1 --dport 80 -j ACCEPT\n"
            "exec iptables -t nat -D PREROUTING -p tcp -s 192.168.1.50 --dport 80 -j ACCEPT\n");
}

// The web server is started from "/www"; the starting process is back in
// "/" afterwards, also when a bad port refused the start (the boot sequence
// goes on to start other daemons from the same process).
TEST(Members, HttpdLeavesTheProcessInTheRoot) {
  char before[4096];
  ASSERT_NE(getcwd(before, sizeof before), nullptr);
  for (const char* port : {"80", "80 -S"}) {
    SCOPED_TRACE(port);
    nrv::test::TempRoot root;
    setenv("NRV_SYS", "record", 1);
    setenv("NRV_RECORD_COMMANDS", "1", 1);
    nrv::reset_environment_cache();
    root.write("/www/index.asp", "");
    nvram_set("http_enable", "1");
    nvram_set("https_enable", "0");
    nvram_set("http_lanport", port);
    nrv::find_service(service_table(), "httpd")->start();
    char now[4096];
    ASSERT_NE(getcwd(now, sizeof now), nullptr);
    EXPECT_EQ(std::string(now), root.path());
    ASSERT_EQ(chdir(before), 0);
  }
}
