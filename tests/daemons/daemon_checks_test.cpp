// Generated files read by the daemons' own checks: "lighttpd -tt",
// "privoxy --config-test", "tor --verify-config". The same table holds hostile
// settings (newline, quote, very long value): the check still passes and no
// line of the file starts with the injected word, or the member refuses with
// a log line naming the key. Commands and firewall rules are recorded, not run.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "platform/sys/root.h"
#include "service/dispatcher.h"
#include "service/service_table.h"
#include "store/nvram.h"
#include "support/testenv.h"

namespace {

using nrv::test::run_program;
using nrv::test::TempRoot;

enum class Daemon { kLighttpd, kPrivoxy, kTor };

// One row of the table: settings are laid over base(), and a null refused_key means that no
// refusal is looked for.
struct CheckCase {
  const char* what;
  Daemon daemon;
  std::vector<std::pair<std::string, std::string>> settings;
  const char* refused_key;  // the member refuses the value of this key (a log line names it)
};

// Far longer than a sensible host name or path, to exercise the length limits.
const std::string kLong(4000, 'x');

// The least that switches each daemon on with plain values. A case overrides an entry by setting
// the same key afterwards.
std::vector<std::pair<std::string, std::string>> base(Daemon d) {
  switch (d) {
    case Daemon::kLighttpd:
      return {{"lighttpd_enable", "1"}, {"lighttpd_port", "8000"}, {"lighttpd_sslport", "8443"},
              {"lighttpd_root", "/jffs/www"}, {"lan_ipaddr", "192.168.1.1"}};
    case Daemon::kPrivoxy:
      return {{"privoxy_enable", "1"}, {"lan_ipaddr", "192.168.1.1"}, {"privoxy_maxclient", "64"}};
    case Daemon::kTor:
      return {{"tor_enable", "1"}, {"lan_ipaddr", "192.168.1.1"}};
  }
  return {};
}

// The name serves twice: to find the row in the service table, and to look for "exec <name>" among
// the recorded calls.
const char* row_of(Daemon d) { return d == Daemon::kLighttpd ? "lighttpd" : d == Daemon::kPrivoxy ? "privoxy" : "tor"; }
// Paths as the router sees them; the callers resolve them under the test's root.
const char* conf_of(Daemon d) {
  return d == Daemon::kLighttpd ? "/tmp/lighttpd.conf" : d == Daemon::kPrivoxy ? "/tmp/privoxy.conf" : "/tmp/torrc";
}

// The daemon's own verdict on the file: "" when it accepts it.
std::string check(Daemon d, const TempRoot& root) {
  std::string conf = root.at(conf_of(d));
  nrv::test::RunResult r;
  switch (d) {
    case Daemon::kLighttpd:
      // Exit status 0 is not enough here: anything printed, even a warning, counts as a rejection.
      r = run_program({"lighttpd", "-tt", "-f", conf});
      if (r.status == 0 && r.err.empty() && r.out.empty()) return "";
      break;
    case Daemon::kPrivoxy:
      r = run_program({"privoxy", "--config-test", conf});
      if (r.status == 0) return "";
      break;
    case Daemon::kTor:
      root.write("/empty_torrc", "");
      // The generated file is read as tor's defaults file, with an empty torrc on top. HOME points
      // into the root, which keeps tor's lookups there away from the real home directory. Success
      // needs both status 0 and tor's own sentence.
      r = run_program({"tor", "--verify-config", "--defaults-torrc", conf, "-f", root.at("/empty_torrc")},
                      {{"HOME", root.path()}});
      if (r.status == 0 && r.out.find("Configuration was valid") != std::string::npos) return "";
      break;
  }
  // Starts with "status", so a rejection is never mistaken for the empty string that means
  // accepted, and the daemon's output appears in the failed comparison.
  return "status " + std::to_string(r.status) + "\n" + r.out + r.err;
}

bool installed(Daemon d) {
  // These are paths of the machine running the test, not of the root, because the real daemons do
  // the checking.
  const char* bin = d == Daemon::kLighttpd ? "/usr/sbin/lighttpd" : d == Daemon::kPrivoxy ? "/usr/sbin/privoxy" : "/usr/sbin/tor";
  return access(bin, X_OK) == 0;
}

// What the daemon needs beside its file, under the root: lighttpd its
// certificate and the PHP binary it names, privoxy Debian's stock actions
// and filters (the router ships its own).
void fixtures(Daemon d, const TempRoot& root) {
  if (d == Daemon::kLighttpd) {
    // Writing a placeholder makes the directory that openssl is about to write into.
    root.write("/etc/.keep", "");
    run_program({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=router", "-days", "2",
                 "-keyout", root.at("/etc/host.pem"), "-out", root.at("/cert.pem")});
    // Key and certificate come out as two files and are joined into one, key first. The old
    // content is read before the write replaces it.
    root.write("/etc/host.pem", root.read("/etc/host.pem") + root.read("/cert.pem"), 0600);
    root.write("/usr/bin/php-cgi", "#!/bin/sh\n", 0755);
  } else if (d == Daemon::kPrivoxy) {
    root.write("/etc/.keep", "");
    // The trailing slash copies the directory into the root's /etc, giving /etc/privoxy there.
    run_program({"cp", "-r", "/etc/privoxy", root.at("/etc/")});
  }
}

TEST(DaemonChecks, GeneratedFilesPassAndHostileSettingsAddNoLine) {
  // A refused_key demands the log line but leaves open whether a file is written; the loop accepts
  // either outcome and checks each in its own way.
  const std::vector<CheckCase> cases = {
      {"lighttpd as configured", Daemon::kLighttpd, {}, nullptr},
      {"lighttpd on the WAN, no HTTPS", Daemon::kLighttpd, {{"lighttpd_wan", "1"}, {"lighttpd_sslport", ""}}, nullptr},
      {"lighttpd root with a quote", Daemon::kLighttpd, {{"lighttpd_root", "/www\" injected = \"1"}}, "lighttpd_root"},
      {"lighttpd root with a newline", Daemon::kLighttpd, {{"lighttpd_root", "/www\ninjected = 1"}}, "lighttpd_root"},
      {"lighttpd root very long", Daemon::kLighttpd, {{"lighttpd_root", "/" + kLong}}, "lighttpd_root"},
      {"lighttpd root adding include_shell", Daemon::kLighttpd,
       {{"lighttpd_root", "/www\"\ninjected include_shell \"true\"\n#"}}, "lighttpd_root"},
      {"lighttpd port with a newline", Daemon::kLighttpd, {{"lighttpd_port", "8000\ninjected = 1"}}, "lighttpd_port"},
      {"privoxy as configured", Daemon::kPrivoxy, {}, nullptr},
      {"privoxy transparent with a whitelist", Daemon::kPrivoxy,
       {{"privoxy_transp_enable", "1"}, {"privoxy_whitel", ".example.org .example.net"}, {"http_lanport", "80"}},
       nullptr},
      {"privoxy whitelist with a newline", Daemon::kPrivoxy,
       {{"privoxy_whitel", ".example.org\ninjected"}}, "privoxy_whitel"},
      {"privoxy max clients with a newline", Daemon::kPrivoxy,
       {{"privoxy_maxclient", "5\ninjected 1"}}, "privoxy_maxclient"},
      {"privoxy whitelist very long", Daemon::kPrivoxy, {{"privoxy_whitel", kLong}}, "privoxy_whitel"},
      {"privoxy max clients zero", Daemon::kPrivoxy, {{"privoxy_maxclient", "0"}}, "privoxy_maxclient"},
      {"tor as a client", Daemon::kTor, {}, nullptr},
      {"tor as a relay with every option", Daemon::kTor,
       {{"tor_relay", "1"}, {"tor_dir", "1"}, {"tor_bridge", "1"}, {"tor_address", "relay.example.net"},
        {"tor_id", "norvane1"}, {"tor_bwrate", "102400"}, {"tor_bwburst", "204800"}, {"tor_strict", "1"},
        {"tor_entry", "de,ch"}, {"tor_exit", "se"}, {"tor_transparent", "1"}, {"wan_proto", "dhcp"},
        {"wan_ifname", "eth1"}},
       nullptr},
      {"tor relay only", Daemon::kTor, {{"tor_relayonly", "1"}}, nullptr},
      {"tor strict with no countries", Daemon::kTor, {{"tor_strict", "1"}, {"tor_entry", ""}, {"tor_exit", ""}}, nullptr},
      {"tor nickname with a newline", Daemon::kTor, {{"tor_id", "nick\ninjected 1"}}, "tor_id"},
      {"tor address very long", Daemon::kTor, {{"tor_address", kLong}}, "tor_address"},
      {"tor exit nodes with a brace", Daemon::kTor,
       {{"tor_strict", "1"}, {"tor_exit", "de}\ninjected 1"}}, "tor_exit"},
  };
  for (const CheckCase& c : cases) {
    SCOPED_TRACE(c.what);
    if (!installed(c.daemon)) {
      // A missing daemon is a failure and not a skip, yet the loop goes on so that the other
      // daemons are still checked.
      ADD_FAILURE() << row_of(c.daemon) << " is not installed (scripts/deps.sh installs it)";
      continue;
    }
    TempRoot root;
    setenv("NRV_SYS", "record", 1);
    setenv("NRV_RECORD_COMMANDS", "1", 1);
    // The variables were changed inside this process, so cached values have to be dropped before
    // the row starts, or its commands might run for real.
    nrv::reset_environment_cache();
    root.write("/tmp/.keep", "");
    fixtures(c.daemon, root);
    // The order matters: the base goes in first, so that a case's own value wins. For "lighttpd
    // port with a newline", 8000 is stored and then replaced by the hostile text.
    for (auto& [k, v] : base(c.daemon)) nvram_set(k, v);
    for (auto& [k, v] : c.settings) nvram_set(k, v);
    const ServiceEntry* e = nrv::find_service(service_table(), row_of(c.daemon));
    ASSERT_TRUE(e && e->start);
    // Called in this process, with the result left unchecked because a refusal may be reported
    // through it. The log, the calls and the file are judged instead.
    e->start();
    std::string log = root.log();
    if (c.refused_key) {
      EXPECT_NE(log.find(std::string(c.refused_key) + " refused"), std::string::npos) << log;
    }
    // Writing no file is acceptable only for a case with a refused key, and then the daemon must
    // not have been started either.
    if (!root.exists(conf_of(c.daemon))) {
      EXPECT_TRUE(c.refused_key) << "no file written\n" << log;
      EXPECT_EQ(root.calls().find("exec " + std::string(row_of(c.daemon))), std::string::npos);
      continue;
    }
    // user.action is read along with the main file, since privoxy settings such as the whitelist
    // may end up there.
    std::istringstream lines(root.read(conf_of(c.daemon)) + root.read("/tmp/user.action"));
    // rfind with position 0 matches only at the start of a line. The word may therefore appear
    // inside a quoted value, but not as a directive on a line of its own.
    for (std::string line; std::getline(lines, line);) EXPECT_NE(line.rfind("injected", 0), 0u) << line;
    // Applies to refused cases too: a file written without the bad value still has to satisfy the
    // daemon.
    EXPECT_EQ(check(c.daemon, root), "");
  }
}

}  // namespace
