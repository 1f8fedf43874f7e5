// The snmp member against Debian's snmpd, on loopback inside a throwaway
// network namespace: the generated file is served, a second start reloads,
// a hostile setting adds no line, and the stop ends the daemon.
//
// Debian's snmpd also reads its own system files; the stand-in "snmpd" first
// on PATH records the member's exact command line and adds the test-only
// words "-C" (no other files), a log file and the loopback address. The
// daemon's state goes under the root (SNMP_PERSISTENT_DIR, SNMPCONFPATH).
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <string>

#include "platform/sys/proc.h"
#include "store/nvram.h"
#include "support/netns.h"
#include "support/testenv.h"

namespace {

using nrv::test::run_program;
using nrv::test::run_service;
using nrv::test::TempRoot;

// The value at `oid`, or "" when there is no answer.
std::string snmpget(const std::map<std::string, std::string>& env, const std::string& community,
                    const std::string& oid) {
  auto r = run_program({"snmpget", "-v2c", "-c", community, "-On", "-Oqv", "-t", "0.3", "-r", "3", "127.0.0.1", oid}, env);
  return r.status == 0 ? r.out : "";
}

TEST(SnmpNetns, RealSnmpdServesReloadsAndStops) {
  if (!nrv::test::can_use_netns()) GTEST_SKIP() << "needs root and network namespaces";
  if (access("/usr/sbin/snmpd", X_OK) != 0 || run_program({"sh", "-c", "command -v snmpget"}).status != 0)
    FAIL() << "needs Debian's snmpd and snmp packages (scripts/deps.sh installs them)";
  TempRoot root;
  const std::string r = root.path();
  root.write("/var/lib/snmp/.keep", "");
  root.write("/etc/snmp/.keep", "");
  root.write("/bin/snmpd",
             "#!/bin/sh\necho \"$@\" >> " + r + "/snmpd.args\n"
             "exec /usr/sbin/snmpd -C -Lf " + r + "/snmpd.log \"$@\" udp:127.0.0.1:161\n",
             0755);
  const std::map<std::string, std::string> env{{"PATH", r + "/bin:" + std::string(getenv("PATH"))},
                                               {"SNMP_PERSISTENT_DIR", r + "/var/lib/snmp"},
                                               {"SNMPCONFPATH", r + "/etc/snmp"},
                                               {"MIBS", ""},
                                               {"MIBDIRS", r + "/nomibs"}};
  nvram_set("snmpd_enable", "1");
  nvram_set("snmpd_syslocation", "Rack 3, \"lab\" room");
  nvram_set("snmpd_sysname", "gw1");
  nvram_set("snmpd_rocommunity", "r0comm");
  const std::string sysLocation = "1.3.6.1.2.1.1.6.0", sysName = "1.3.6.1.2.1.1.5.0";

  EXPECT_IN_NETNS([&] {
    NS_CHECK_EQ(run_service({"snmp", "start"}, env).status, 0);
    std::string got;
    for (int i = 0; i < 20 && got.empty(); ++i) got = snmpget(env, "r0comm", sysLocation);
    NS_CHECK_EQ(got, "\"Rack 3, \\\"lab\\\" room\"\n");
    NS_CHECK_EQ(snmpget(env, "public", sysLocation), "");
    NS_CHECK_EQ(root.read("/snmpd.args"), "-c " + r + "/tmp/snmpd.conf\n");

    // A newline in a setting would add an extend line: snmpd would run the
    // command for anyone walking the extend table. The start reloads instead
    // of starting a second daemon.
    nvram_set("snmpd_syslocation", "Lab\nextend evil /bin/touch " + r + "/pwned");
    nvram_set("snmpd_sysname", "gw2");
    pid_t before = pidof("snmpd");
    NS_CHECK_EQ(run_service({"snmp", "start"}, env).status, 0);
    NS_CHECK_EQ(pids_of("snmpd").size(), 1u);
    NS_CHECK_EQ(pidof("snmpd"), before);
    std::string name;
    for (int i = 0; i < 20 && name != "\"gw2\"\n"; ++i) name = snmpget(env, "r0comm", sysName);
    NS_CHECK_EQ(name, "\"gw2\"\n");
    run_program({"snmpwalk", "-v2c", "-c", "r0comm", "-On", "127.0.0.1", "1.3.6.1.4.1.8072.1.3.2"}, env);
    NS_CHECK(!root.exists("/pwned"));
    NS_CHECK(root.read("/tmp/snmpd.conf").find("extend") == std::string::npos);

    NS_CHECK_EQ(run_service({"snmp", "stop"}, env).status, 0);
    NS_CHECK_EQ(pidof("snmpd"), -1);
  });
  std::string log = root.log();
  EXPECT_NE(log.find("snmpd: config reloaded\n"), std::string::npos) << log;
  EXPECT_NE(log.find("snmpd: snmpd_syslocation refused: not a valid value\n"), std::string::npos) << log;
  EXPECT_NE(log.find("snmpd: daemon successfully stopped\n"), std::string::npos) << log;
  // Only the program name and pid of a start are logged, never its words.
  EXPECT_EQ(log.find("r0comm"), std::string::npos) << log;
  for (pid_t p : pids_of("snmpd")) kill(p, SIGKILL);
}

}  // namespace
