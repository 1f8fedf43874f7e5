// Mobile broadband by kind of modem: `service wan_boot start` with "3g" in
// a throwaway namespace (system actions recorded), the modem tools
// "uqmi" and "comgt" as stand-ins that log every argument and replay
// outputs recorded from modems (modem_replay/). The generated connect
// script really runs under the shell; the serial modem's options file is
// read by the stock pppd.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "wan/modem.h"
#include "wan/ppp_test_support.h"
#include "wan/wan_fixture.h"

using namespace wantest;
using nrv::test::sh;
using nrv::test::TempRoot;

namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string replay(const std::string& name) {
  std::ifstream in(std::string(NRV_SOURCE_DIR) + "/tests/wan/modem_replay/" + name);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Stand-ins: each logs its name, the COMGT* settings of its environment
// and every argument in brackets to <root>/cmds.log; uqmi answers from
// <root>/replay/<operation>.
void modem_stand_ins(const TempRoot& root) {
  const std::string log =
      "n=$(basename \"$0\"); { printf '%s' \"$n\"; env | grep '^COMG' | sort | while read -r v; do printf ' %s' \"$v\"; "
      "done; for a; do printf ' [%s]' \"$a\"; done; echo; } >> \"$NRV_ROOT/cmds.log\"\n";
  // The case looks at the joined arguments and takes the first match; an operation without a
  // branch, such as --verify-pin1, is logged and prints nothing. The answers are read at each
  // call, so a test changes what the modem says by writing another file under /replay between two
  // runs.
  const std::string uqmi = "#!/bin/sh\n" + log +
                           "r=\"$NRV_ROOT/replay\"\ncase \"$*\" in\n"
                           "*--get-client-id*) cat \"$r/client-id\";;\n*--get-serving-system*) cat \"$r/serving\";;\n"
                           "*--start-network*) cat \"$r/start-network\";;\n*--get-data-status*) cat \"$r/data-status\";;\n"
                           "*--get-signal-info*) cat \"$r/signal\";;\nesac\n";
  for (const char* p : {"/bin/uqmi", "/usr/sbin/uqmi"}) root.write(p, uqmi, 0755);
  // Every comgt call succeeds with OK. The copy in /usr/sbin matters as well as the one in /bin:
  // the serial modem's connect option names comgt by that full path.
  for (const char* p : {"/bin/comgt", "/usr/sbin/comgt"}) root.write(p, "#!/bin/sh\n" + log + "echo OK\n", 0755);
  // These only log. With sleep among them, the waits between registration checks take no time but
  // still appear in the log.
  for (const char* p : {"sleep", "logger", "udhcpc", "pppd", "iptables", "iptables-restore", "iptables-save",
                        "ip6tables", "ip6tables-restore", "ip6tables-save", "startservice", "wrtbwmon"})
    root.write(std::string("/bin/") + p, "#!/bin/sh\n" + log, 0755);
  for (const char* f : {"client-id", "start-network", "data-status"}) root.write(std::string("/replay/") + f, replay(f));
  // Serving state and signal have several recordings, so the recording's name differs from the
  // file uqmi reads. These are the defaults, a registered modem on LTE, and tests overwrite them.
  root.write("/replay/serving", replay("serving-registered"));
  root.write("/replay/signal", replay("signal-lte"));
  root.write("/tmp/.keep", "");
}

// The modem tool lines of the log, the root shown as "".
std::string modem_lines(const TempRoot& root) {
  // Lines are picked by how they start, as rfind(x, 0) can match only at position 0. Lines of
  // logger, startservice and the firewall tools are dropped, so tests about those read cmds.log
  // directly.
  std::string out, line;
  std::istringstream in(root.read("/cmds.log"));
  while (std::getline(in, line)) {
    if (line.rfind("uqmi", 0) != 0 && line.rfind("comgt", 0) != 0 && line.rfind("pppd", 0) != 0 &&
        line.rfind("udhcpc", 0) != 0 && line.rfind("sleep", 0) != 0)
      continue;
    // The root is a temporary directory with a new path for each run. Removing every occurrence
    // turns [<root>/dev/cdc-wdm0] into [/dev/cdc-wdm0], which can be compared with fixed text.
    for (size_t at; (at = line.find(root.path())) != std::string::npos;) line.erase(at, root.path().size());
    out += line + "\n";
  }
  return out;
}

// Permission bits without the file type: a regular file of mode 0100600 gives 0600. A missing file
// gives 0, so a comparison with 0600 or 0700 fails for it too.
mode_t mode_of(const TempRoot& root, const char* path) {
  struct stat st {};
  return stat(root.at(path).c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// A test describes the detected modem with modem(), stores the SIM's settings with set(), runs the
// service with bring_up() and compares modem_lines() with the exact calls expected. Root files,
// settings and cmds.log last for the whole test, so a second bring_up() sees what the first one
// left and adds to the same log unless it is cleared.
class Modem : public WanKernelTest {
 protected:
  void SetUp() override {
    WanKernelTest::SetUp();
    // A skip in the base class returns only from the base SetUp; without this check the rest would
    // still run on a machine where the test cannot.
    if (IsSkipped()) return;
    modem_stand_ins(root_);
    set({{"wan_proto", "3g"}, {"wan_ifname", "eth1"}, {"lan_ifname", "br0"}, {"usb_enable", "1"}});
  }
  // One bring-up at `row`'s status (or the uplink's stop with "wan",
  // "stop"); the settings read back after.
  void bring_up(const char* row = "wan_boot", const char* method = "start") {
    // Each call gets a namespace of its own. Tests call this several times, and adding eth1 again
    // in the same namespace would fail.
    EXPECT_IN_NETNS([&] {
      sh("ip link add eth1 type veth peer name eth1p");
      auto r = service(root_, {row, method}, {{"NRV_SYS", "record"}});
      NS_CHECK_EQ(r.status, 0);
    });
  }
  // The modem tool lines of what runs next alone.
  void fresh_log() { std::filesystem::remove(root_.at("/cmds.log")); }
  // Both values are written as given, without quoting, so a test can also play a detection that
  // wrote a bad device name.
  void modem(const std::string& control, const std::string& data) {
    root_.write("/etc/modem", "control=" + control + "\ndata=" + data + "\n");
  }
};

// A complete QMI start and stop. The setup commands come first, then a new client id, the
// registration check, the session and DHCP; the handle printed by the session's start is what the
// stop needs later.
TEST_F(Modem, QmiRegisteredStartsTheSessionAndDhcp) {
  modem("qmi", "qmi");
  // An id left by an earlier start. It has to be released before a new one is requested, and the
  // file must then hold the new id, 12, in place of 7.
  root_.write("/tmp/qmi-clientid", "7\n");
  set({{"wan_apn", "internet.t-d1.de"}, {"ppp_username", "tm"}, {"ppp_passwd", "p'w"}, {"wan_pin", "1234"},
       {"wan_conmode", "6"}, {"wan_roaming", "1"}});
  bring_up();
  // The words shared by the two status queries. The --start-network call cannot use them, as it
  // has --keep-client-id at its end.
  const std::string dev = "/dev/cdc-wdm0", id = " [--set-client-id] [wds,12] [--keep-client-id] [wds]";
  // Order and word limits are both checked. wan_roaming 1 becomes "any", wan_conmode 6 becomes
  // "lte", and the quote in p'w reaches uqmi as a plain character of one argument.
  EXPECT_EQ(modem_lines(root_),
            "uqmi [-d] [" + dev + "] [--set-client-id] [wds,7] [--release-client-id] [wds]\n"
            "uqmi [-d] [" + dev + "] [--set-network-roaming] [any]\n"
            "uqmi [-d] [" + dev + "] [--set-network-modes] [lte]\n"
            "uqmi [-d] [" + dev + "] [--verify-pin1] [1234]\n"
            "uqmi [-d] [" + dev + "] [--get-client-id] [wds]\n"
            "uqmi [-d] [" + dev + "]" + id + " [--get-serving-system]\n"
            "sleep [5]\n"
            "uqmi [-d] [" + dev + "] [--set-client-id] [wds,12] [--start-network] [--apn] [internet.t-d1.de] "
            "[--auth-type] [both] [--username] [tm] [--password] [p'w] [--keep-client-id] [wds]\n"
            "uqmi [-d] [" + dev + "]" + id + " [--get-data-status]\n"
            "udhcpc [-i] [wwan0] [-p] [/var/run/udhcpc.pid] [-s] [/tmp/dhcpc] [-O] [routes] [-O] [msstaticroutes] "
            "[-O] [staticroutes]\n");
  EXPECT_EQ(root_.read("/tmp/qmi-clientid"), "12\n");
  EXPECT_EQ(root_.read("/tmp/qmistatus"), "1\n");
  // The connect script holds the SIM's user name and password, so nobody but its owner may read
  // it.
  EXPECT_EQ(mode_of(root_, "/tmp/qmi-connect.sh"), 0700u);
  EXPECT_TRUE(root_.exists("/tmp/qmiping.log"));
  // The handle that the replayed --start-network answer printed; the stop below passes this same
  // number on.
  EXPECT_EQ(get("3g_pdh"), "1150497568");
  EXPECT_EQ(get("3gcontrol"), "qmi");
  EXPECT_EQ(get("3gdata"), "qmi");
  EXPECT_TRUE(has(root_.calls(), "ip link set dev wwan0 up\n"));
  // The newlines on both sides match a logger call without arguments, one that gets its text on
  // standard input, and not the tagged "logger [-t] [wan_dial]" lines.
  EXPECT_TRUE(has(root_.read("/cmds.log"), "\nlogger\n"));  // the data status, logged

  // The uplink's stop ends the session by the handle its start kept.
  fresh_log();
  bring_up("wan", "stop");
  EXPECT_EQ(modem_lines(root_), "uqmi [-s] [-d] [" + dev + "] [--stop-network] [1150497568]\n");
  EXPECT_EQ(root_.read("/tmp/qmistatus"), "0\n");
  // A handle that is no number is never passed on.
  set({{"3g_pdh", "1 --reset"}});
  fresh_log();
  bring_up("wan", "stop");
  EXPECT_EQ(modem_lines(root_), "");
  EXPECT_TRUE(has(root_.log(), "3g_pdh refused"));
  set({{"3g_pdh", ""}});
  bring_up("wan", "stop");
  EXPECT_EQ(modem_lines(root_), "");
  EXPECT_TRUE(has(root_.log(), "no QMI data session to stop"));
}

TEST_F(Modem, QmiNotRegisteredIsNoSession) {
  // "not_registered" holds the word "registered", but not as a whole word.
  modem("qmiraw", "qmi");
  // Replaces the registered answer from SetUp; the modem now answers each check with
  // "not_registered".
  root_.write("/replay/serving", replay("serving-not-registered"));
  set({{"wan_apn", "internet"}, {"ppp_username", ""}, {"ppp_passwd", "pw"}, {"3g_pdh", "99"}});
  bring_up("wan_redial");
  const std::string lines = modem_lines(root_);
  EXPECT_FALSE(has(lines, "--start-network")) << lines;
  EXPECT_EQ(get("3g_pdh"), "");  // no session, so no handle of an earlier one
  size_t waits = 0;
  // Moving one character on after each hit keeps find from returning the same match again.
  for (size_t at = 0; (at = lines.find("[--get-serving-system]", at)) != std::string::npos; ++at) ++waits;
  // Two checks and no more: a modem that never registers must not hold the start up.
  EXPECT_EQ(waits, 2u) << lines;
  EXPECT_TRUE(has(root_.read("/cmds.log"), "logger [-t] [wan_dial]"));
  EXPECT_TRUE(has(root_.calls(), "write /sys/class/net/wwan0/qmi/raw_ip Y\n"));
  EXPECT_FALSE(has(root_.read("/cmds.log"), "redial"));
  // Registered after all, with the user unset: no user or password words.
  root_.write("/replay/serving", replay("serving-registered"));
  // The log is not cleared, so it holds both runs. The check below still proves the second one,
  // because the first run was shown to have no --start-network line.
  bring_up("wan_redial");
  // The password "pw" is still set, but without a user neither is passed: --keep-client-id follows
  // directly after the authentication type.
  EXPECT_TRUE(has(modem_lines(root_), "[--apn] [internet] [--auth-type] [both] [--keep-client-id] [wds]\n"));
}

TEST_F(Modem, SierraDirectIpWithTheSecondSim) {
  // Control is the tty that takes the AT commands. The data value is a kind of modem here, not a
  // device, and it selects the DHCP path instead of pppd.
  modem("/dev/ttyUSB2", "sierradirectip");
  set({{"wan_select", "2"}, {"wan_apn", "wrong"}, {"wan_apn_2", "web.vodafone.de"}, {"wan_pin_2", "4321"},
       {"ppp_username_2", "chap"}, {"ppp_passwd_2", "vodafone"}, {"wan_dial_2", "0"}});
  bring_up();
  const std::string tty = "[-d] [/dev/ttyUSB2]";
  // wan_select 2 makes every SIM setting come from its _2 key, so the value "wrong" in wan_apn
  // must not show up. APN, PIN, user and password travel in comgt's environment and not in its
  // arguments. The order counts: APN and PIN, then a hangup of any old session, then
  // authentication, profile, dialling and DHCP.
  EXPECT_EQ(modem_lines(root_),
            "comgt COMGTAPN=web.vodafone.de COMGTPROF=3 [-s] " + tty + " [/etc/comgt/dip-apn.comgt]\n"
            "comgt COMGTPIN=4321 [-s] " + tty + " [PIN]\n"
            "comgt " + tty + " [-s] [/etc/comgt/hangup-dip.comgt]\n"
            "comgt COMGTPASSWORD=vodafone COMGTPROF=3 COMGTUSERNAME=chap [-s] " + tty +
            " [/etc/comgt/dip-auth-chap.comgt]\n"
            "comgt COMGTPROF=3 [-s] " + tty + " [/etc/comgt/dip-prof.comgt]\n"
            "comgt " + tty + " [-s] [/etc/comgt/dial-dip.comgt]\n"
            "udhcpc [-i] [wwan0] [-p] [/var/run/udhcpc.pid] [-s] [/tmp/dhcpc] [-O] [routes] [-O] [msstaticroutes] "
            "[-O] [staticroutes]\n");
  // Matched as one piece of text, so the driver is loaded again directly after it was removed.
  EXPECT_TRUE(has(root_.calls(), "rmmod sierra_net\ninsmod sierra_net\n"));
  EXPECT_TRUE(has(root_.read("/tmp/comgt-dial.out"), "OK"));

  // The uplink's stop hangs up, and its DHCP client's stop once more.
  fresh_log();
  bring_up("wan", "stop");
  const std::string hangup = "comgt " + tty + " [-s] [/etc/comgt/hangup-dip.comgt]\n";
  EXPECT_EQ(modem_lines(root_), hangup + hangup);
}

// With wan_conmode 5 each start flips 3gnetmodetoggle and uses the other network mode: the first
// start here sends mode 4 and leaves 1, the second sends mode 2 and leaves 0.
TEST_F(Modem, SerialPppAlternatesTheNetworkMode) {
  // Two ports of one modem: ttyUSB2 takes the AT commands, ttyUSB0 carries the PPP data and is the
  // one dialled in the connect option.
  modem("/dev/ttyUSB2", "/dev/ttyUSB0");
  set({{"wan_apn", "internet"}, {"wan_dial", "1"}, {"wan_conmode", "5"}, {"3gnmvariant", "1"}, {"wan_roaming", "0"},
       {"ppp_username", "u\"ser"}, {"ppp_passwd", "pa'ss\nplugin x.so"}, {"mtu_enable", "1"}, {"wan_mtu", "1420"}});
  bring_up();
  const std::string tty = "[-d] [/dev/ttyUSB2]";
  const std::string nm = " [-s] [/etc/comgt/netmode.comgt]\n";
  EXPECT_EQ(modem_lines(root_),
            "comgt COMGTATC=AT^SYSCONFIG=16,3,0,4 [-s] " + tty + " [/etc/comgt/atcommand.comgt]\n"
            "comgt COMGTAPN=internet [-s] " + tty + " [APN]\n"
            "comgt COMGNMVARIANT=1 COMGTNM=4 " + tty + nm +
            "comgt " + tty + " [-s] [/etc/comgt/cgatt.comgt]\n"
            "comgt COMGNMVARIANT=1 COMGTNM=0 " + tty + nm +
            "pppd [file] [/tmp/ppp/options.pppoe]\n");
  EXPECT_EQ(get("3gnetmodetoggle"), "1");
  const std::string options = root_.read("/tmp/ppp/options.pppoe");
  const std::string r = root_.path();
  // The password's line break must not start a new option line: it is written as \012 inside the
  // quotes, so "plugin x.so" stays part of the password. The user's double quote needs no escape
  // within single quotes, while the password's single quote does. wan_mtu 1420 sets both mtu and
  // mru, and wan_dial 1 gives ATD*99#.
  EXPECT_EQ(options, "chap-secrets " + r + "/tmp/ppp/chap-secrets\npap-secrets " + r +
                         "/tmp/ppp/pap-secrets\ndefaultroute\nusepeerdns\nnoipdefault\nnoauth\nipcp-max-failure 30\n"
                         "mtu 1420\nmru 1420\ncrtscts\n460800\nconnect \"COMGTDIAL='ATD*99#' " + r +
                         "/usr/sbin/comgt -s -d /dev/ttyUSB0 " + r + "/etc/comgt/dial.comgt >" + r +
                         "/tmp/comgt.out 2>&1\"\nuser 'u\"ser'\npassword 'pa\\'ss\\012plugin x.so'\n/dev/ttyUSB0\n");
  // The secrets files quote with double quotes, so the escapes swap: the user's double quote gets
  // a backslash and the password's single quote stands bare.
  EXPECT_EQ(root_.read("/tmp/ppp/chap-secrets"), "\"u\\\"ser\" * \"pa'ss\\012plugin x.so\" *\n");
  for (const char* f : {"/tmp/ppp/options.pppoe", "/tmp/ppp/chap-secrets", "/tmp/ppp/pap-secrets"})
    EXPECT_EQ(mode_of(root_, f), 0600u) << f;
  // The stock pppd takes every option but the data tty (not present here).
  if (ppptest::have_pppd()) {
    // The connect line names /dev/ttyUSB0 as well, so rfind is needed to cut off only the last
    // line, the data tty.
    EXPECT_EQ(ppptest::pppd_dryrun(root_, options.substr(0, options.rfind("/dev/ttyUSB0"))), 4);
  }

  // The next start: mode 2, without the extra mode and attach commands.
  std::filesystem::remove(root_.at("/cmds.log"));
  bring_up("wan_redial");
  // Joining the mode line and "pppd" in one search shows that nothing runs between them on this
  // start.
  EXPECT_TRUE(has(modem_lines(root_), "comgt COMGNMVARIANT=1 COMGTNM=2 " + tty + nm + "pppd"));
  EXPECT_FALSE(has(modem_lines(root_), "COMGTNM=4"));
  EXPECT_EQ(get("3gnetmodetoggle"), "0");
}

TEST_F(Modem, HsoAndNoModem) {
  // The USB host stack off: turned on first, its drivers loaded.
  set({{"usb_enable", "0"}});
  // This kind of modem runs none of the tools that modem_lines() keeps; the startservice call is
  // therefore looked up in cmds.log itself.
  modem("hso", "");
  bring_up();
  EXPECT_EQ(modem_lines(root_), "");
  EXPECT_EQ(get("usb_enable"), "1");
  EXPECT_TRUE(has(root_.read("/cmds.log"), "startservice [drivers]\n"));
  // Without the detection's file there is no modem, and the start still ends with status 0, as
  // bring_up() checks.
  std::filesystem::remove(root_.at("/etc/modem"));
  bring_up();
  EXPECT_EQ(modem_lines(root_), "");
  EXPECT_TRUE(has(root_.log(), "wan: no mobile broadband modem found"));
}

// Values for the modem: never a shell word, never an AT command of their own.
TEST_F(Modem, HostileSimSettings) {
  const std::string marker = root_.at("/pwned");
  // Carries an attack for each way of quoting: the single quote breaks out of a single-quoted
  // word, while $( ) and the backticks would run inside double quotes or bare text. Any of them
  // running would create the marker file.
  const std::string evil = "x'; touch " + marker + "; echo '$(touch " + marker + ")`touch " + marker + "`";
  modem("qmi", "qmi");
  set({{"wan_apn", evil}, {"ppp_username", evil}, {"ppp_passwd", evil}, {"wan_pin", "1234;reboot"}});
  bring_up();
  std::string lines = modem_lines(root_);
  // As the log shows it: the root prefix left out.
  std::string shown = evil;
  for (size_t at; (at = shown.find(root_.path())) != std::string::npos;) shown.erase(at, root_.path().size());
  EXPECT_TRUE(has(lines, "[--apn] [" + shown + "] [--auth-type] [both] [--username] [" + shown + "] [--password] [" +
                             shown + "]"))
      << lines;
  // A refused PIN is left out altogether, not shortened to its leading 1234, and the rest of the
  // start goes on.
  EXPECT_FALSE(has(lines, "--verify-pin1"));
  EXPECT_TRUE(has(root_.log(), "wan_pin refused"));

  // AT commands: a double quote would end the modem's string.
  std::filesystem::remove(root_.at("/cmds.log"));
  modem("/dev/ttyUSB2", "sierradirectip");
  set({{"wan_apn", "web\";+CFUN=0"}, {"ppp_username", "u"}, {"ppp_passwd", evil}, {"wan_pin", "12 34"}});
  bring_up();
  lines = modem_lines(root_);
  EXPECT_FALSE(has(lines, "dip-apn")) << lines;
  EXPECT_FALSE(has(lines, "[PIN]"));
  // The password has shell characters but no double quote, so it is fit for an AT string and
  // reaches comgt whole through the environment, although the APN of the same start was refused.
  EXPECT_TRUE(has(lines, "COMGTPASSWORD=" + shown + " COMGTPROF=3 COMGTUSERNAME=u [-s]")) << lines;
  EXPECT_TRUE(has(root_.log(), "wan_apn refused"));

  // Device names from the modem's detection: a path, nothing more.
  std::filesystem::remove(root_.at("/cmds.log"));
  modem("/dev/ttyUSB2;touch " + marker, "/dev/ttyUSB0 -x");
  bring_up();
  // A bad control device stops the start before any tool runs.
  EXPECT_EQ(modem_lines(root_), "");
  EXPECT_TRUE(has(root_.log(), "3gcontrol refused"));
  // The marker is never removed during the test, so this one check covers all three starts above.
  EXPECT_FALSE(root_.exists("/pwned"));
}

TEST_F(Modem, CheckQmiReadsStatusAndSignal) {
  EXPECT_IN_NETNS([&] {
    // No client id has been stored yet, so there is no session to ask about and the status is 0.
    auto r = service(root_, {"check_qmi", "start"});
    NS_CHECK_EQ(root_.read("/tmp/qmistatus"), "0\n");
    root_.write("/tmp/qmi-clientid", "12\n");
    r = service(root_, {"check_qmi", "start"});
    NS_CHECK_EQ(r.status, 0);
    NS_CHECK_EQ(root_.read("/tmp/qmistatus"), "1\n");
    NS_CHECK_EQ(get("wan_3g_signal"), "RSSI: -67 / RSRQ: -11");
    NS_CHECK_EQ(get("wan_3g_mode"), "lte");
    // This recording has no RSRQ, so the text shrinks to the RSSI alone and does not keep the -11
    // of the LTE report.
    root_.write("/replay/signal", replay("signal-wcdma"));
    root_.write("/replay/data-status", "\"disconnected\"\n");
    service(root_, {"check_qmi", "start"});
    NS_CHECK_EQ(root_.read("/tmp/qmistatus"), "0\n");
    NS_CHECK_EQ(get("wan_3g_signal"), "RSSI: -81");
    NS_CHECK_EQ(get("wan_3g_mode"), "wcdma");
    // A report that is no JSON object leaves the keys as they were.
    root_.write("/replay/signal", "error: timeout\n");
    service(root_, {"check_qmi", "start"});
    NS_CHECK_EQ(get("wan_3g_signal"), "RSSI: -81");
    // Read from the raw log, so the root path has to be part of the expected line.
    NS_CHECK(has(root_.read("/cmds.log"), "uqmi [-d] [" + root_.path() +
                                              "/dev/cdc-wdm0] [--set-client-id] [wds,12] [--keep-client-id] [wds] "
                                              "[--get-signal-info]"));
    // No modem tool to run: said on standard error, the status 0.
    std::filesystem::remove(root_.at("/bin/uqmi"));
    // The copy in /usr/sbin is still there; the case rests on check_qmi looking for the tool in
    // /bin.
    r = service(root_, {"check_qmi", "start"});
    NS_CHECK_EQ(r.status, 0);
    NS_CHECK(has(r.err, "Could not open pipe for output.\n"));
    NS_CHECK_EQ(root_.read("/tmp/qmistatus"), "0\n");
  });
}

TEST_F(Modem, CheckSierraRunsTheStatusScript) {
  const std::string log =
      "#!/bin/sh\n{ printf '%s' \"$(basename \"$0\")\"; for a; do printf ' [%s]' \"$a\"; done; echo; } >> "
      "\"$NRV_ROOT/cmds.log\"\n";
  root_.write("/etc/comgt/sierrastatus.sh", log, 0755);
  EXPECT_IN_NETNS([&] {
    set({{"3gcontrol", "/dev/ttyUSB2"}});
    // The two checks share one script; the extra word "dip" is what tells it that the modem is a
    // direct IP one.
    NS_CHECK_EQ(service(root_, {"check_sierradirectip", "start"}).status, 0);
    NS_CHECK_EQ(service(root_, {"check_sierrappp", "start"}).status, 0);
    NS_CHECK_EQ(root_.read("/cmds.log"), "sierrastatus.sh [/dev/ttyUSB2] [dip]\nsierrastatus.sh [/dev/ttyUSB2]\n");
    // What the detection wrote is a device path or nothing runs.
    set({{"3gcontrol", "/dev/ttyUSB2 dip; reboot"}});
    service(root_, {"check_sierradirectip", "start"});
    service(root_, {"check_sierrappp", "start"});
    // The same two lines as before: neither check ran the script with the refused device name.
    NS_CHECK_EQ(root_.read("/cmds.log"), "sierrastatus.sh [/dev/ttyUSB2] [dip]\nsierrastatus.sh [/dev/ttyUSB2]\n");
    NS_CHECK(has(root_.log(), "3gcontrol refused"));
  });
}

TEST(ModemValues, SignalReportsDialStringsAndSimKeys) {
  using nrv::wan::parse_signal_report;
  struct Case {
    const char* json;
    const char* rssi;  // "-" for none
    const char* rsrq;
    const char* type;
  } cases[] = {
      {R"({"type":"lte","rssi":-67,"rsrq":-11})", "-67", "-11", "lte"},
      {R"({"rssi":-70.5,"rsrq":true,"type":null})", "-70.500000", "1", "-"},
      {R"({"rssi":{"a":1},"rsrq":[1],"type":"gsm"})", "-", "-", "gsm"},
      {R"(["rssi",-1])", "-", "-", "-"},
      {R"({"rssi":-1)", "-", "-", "-"},
      {"", "-", "-", "-"},
  };
  // Shows a missing value as "-", so that it can be told from an empty string.
  auto text = [](const std::optional<std::string>& v) { return v ? *v : std::string("-"); };
  for (const Case& c : cases) {
    // A value is taken over only if it is a plain one: -67 stays "-67", a fraction gets six
    // decimals (-70.5 gives "-70.500000") and true becomes "1". Null, objects and arrays count as
    // missing. A report that is an array or is cut short gives no value at all, and no error.
    auto r = parse_signal_report(c.json);
    EXPECT_EQ(text(r.rssi), c.rssi) << c.json;
    EXPECT_EQ(text(r.rsrq), c.rsrq) << c.json;
    EXPECT_EQ(text(r.type), c.type) << c.json;
  }
  // RSRQ alone makes no text; it is only ever added to an RSSI.
  EXPECT_EQ(nrv::wan::signal_text({std::nullopt, "-3", std::nullopt}), std::nullopt);

  EXPECT_EQ(nrv::wan::dial_string("1"), "ATD*99#");
  EXPECT_EQ(nrv::wan::dial_string("2"), "ATDT#777");
  EXPECT_EQ(nrv::wan::dial_string("5"), "ATD*99***4#");
  for (const char* other : {"9", "-1", "", "x"}) EXPECT_EQ(nrv::wan::dial_string(other), "*99***1#") << other;
  // Wrapped in a string so that the characters are compared and not two pointers.
  EXPECT_EQ(nrv::wan::qmi_network_modes("3"), std::string("umts,gsm"));
  // Mode 5, which alternates on a serial modem, has no QMI mode list, and the caller gets a null
  // pointer that it must check for.
  EXPECT_EQ(nrv::wan::qmi_network_modes("5"), nullptr);

  TempRoot root;
  // Only "2" selects the second SIM's key. Everything else tried here, even the malformed "x;y",
  // falls back to the plain key.
  for (const auto& [select, key] : std::map<std::string, std::string>{{"", "wan_apn"}, {"1", "wan_apn"}, {"2", "wan_apn_2"}, {"x;y", "wan_apn"}}) {
    nvram_set("wan_select", select);
    EXPECT_EQ(nrv::wan::sim_key("wan_apn"), key) << select;
  }
}

// Hostile SIM values, each as APN, user and password at once: the QMI
// connect script, run by the shell, passes each as one exact argument; the
// serial modem's options file keeps its lines and the stock pppd takes it;
// AT strings refuse what would end them; a PIN is 4 to 8 digits.
TEST(ModemValues, InjectionTable) {
  TempRoot root;
  const std::string marker = root.at("/pwned"), touch = "touch " + marker;
  // Answers "registered" so that the script goes on to the session, then writes that call's
  // arguments one to a line. A value that the shell split or expanded would change the number or
  // the text of the lines.
  const std::string uqmi =
      "#!/bin/sh\ncase \"$*\" in\n*--get-serving-system*) echo '\"registered\"';;\n"
      "*--start-network*) for a; do printf '[%s]\\n' \"$a\"; done > \"$NRV_ROOT/start.args\";;\nesac\n";
  root.write("/bin/uqmi", uqmi, 0755);
  root.write("/bin/sleep", "#!/bin/sh\n", 0755);
  // Reads its input to the end, so that a command piping into it is not cut off by a closed pipe.
  root.write("/bin/logger", "#!/bin/sh\ncat >/dev/null\n", 0755);
  root.write("/tmp/qmi-clientid", "3\n");
  // The rows refused for AT strings have a double quote, a backslash or a control character (line
  // break, tab, escape). Shell characters such as $, ; and | are allowed there, since they mean
  // nothing to a modem's string.
  struct Case {
    std::string value;
    bool at_ok;  // may go into an AT command's string
  } cases[] = {
      {"'", true}, {"it's", true}, {"x'; " + touch + "; echo '", true}, {"$(" + touch + ")", true},
      {"`" + touch + "`", true}, {"a\nb", false}, {"a b", true}, {"\"q\"", false}, {"back\\slash", false},
      {"-x", true}, {"$HOME", true}, {"%s%n", true}, {";reboot", true}, {"|" + touch, true}, {"--apn", true},
      {"a\tb", false}, {"\x1b[2J", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    nrv::wan::SimSettings s;
    s.apn = s.user = s.password = c.value;
    root.write("/connect.sh", nrv::wan::qmi_connect_script(s), 0755);
    auto r = nrv::test::run_program({"/bin/sh", root.at("/connect.sh")},
                                    {{"PATH", root.at("/bin") + ":/usr/bin:/bin"}, {"NRV_ROOT", root.path()}});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string v = "[" + c.value + "]\n";
    EXPECT_EQ(root.read("/start.args"), "[-d]\n[" + root.at("/dev/cdc-wdm0") + "]\n[--set-client-id]\n[wds,3]\n"
                                        "[--start-network]\n[--apn]\n" + v + "[--auth-type]\n[both]\n[--username]\n" +
                                        v + "[--password]\n" + v + "[--keep-client-id]\n[wds]\n");
    // Otherwise a later case whose script never reached --start-network would be compared with
    // this case's file.
    std::filesystem::remove(root.at("/start.args"));

    auto options = nrv::wan::serial_ppp_options(s, "/dev/ttyUSB0");
    ASSERT_TRUE(options);
    // Thirteen lines whatever the value is: seven from chap-secrets to ipcp-max-failure, then
    // crtscts, the speed, connect, user, password and the tty. A raw line break in "a\nb" would
    // add two, one in the user and one in the password.
    EXPECT_EQ(std::count(options->begin(), options->end(), '\n'), 13) << *options;
    if (ppptest::have_pppd()) {
      EXPECT_EQ(ppptest::pppd_dryrun(root, options->substr(0, options->rfind("/dev/ttyUSB0"))), 4);
    }
    EXPECT_EQ(nrv::wan::at_text(c.value, "wan_apn").has_value(), c.at_ok);
  }
  // Checked once after the loop: a marker made by any case would still be there.
  EXPECT_FALSE(root.exists("/pwned"));

  // The whole text must be four to eight ASCII digits. Anything else gives an empty PIN, never a
  // cleaned one: "1234;reboot" does not become 1234.
  const std::pair<const char*, const char*> pins[] = {
      {"1234", "1234"}, {"12345678", "12345678"}, {"123", ""}, {"123456789", ""}, {"12 34", ""},
      {"1234;reboot", ""}, {"$(id)", ""}, {"-1234", ""}, {"\xef\xbc\x91\xef\xbc\x92\xef\xbc\x93\xef\xbc\x94", ""}, {"", ""},
  };
  for (const auto& [pin, want] : pins) {
    nrv::wan::SimSettings s;
    s.pin = pin;
    EXPECT_EQ(nrv::wan::modem_pin(s), want) << pin;
  }
}

}  // namespace
