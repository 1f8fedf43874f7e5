// The PPP servers' peer lists: exact matches on daemon pids and peer
// names, the session scripts run by the shell as pppd runs them (with
// hostile peer names), concurrent sessions under the lock, and the
// databases across a server's restart and a reboot.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/sys/proc.h"
#include "store/nvram.h"
#include "support/testenv.h"
#include "wan/peer_lists.h"
#include "wan/wan_fixture.h"

using namespace nrv::wan;
using nrv::test::TempRoot;

namespace {

TEST(PeerLists, PidsAndNamesMatchExactly) {
  const std::string connected = "12\tppp0\t10.0.0.2\tbob\n123\tppp1\t10.0.0.3\tal\n7\tppp2\t10.0.0.12\t12\n";
  EXPECT_EQ(without_pid(connected, "12", '\t'), "123\tppp1\t10.0.0.3\tal\n7\tppp2\t10.0.0.12\t12\n");
  EXPECT_EQ(without_pid("12 ppp0 a b alice\n120 ppp1 a b al\n", "12", ' '), "120 ppp1 a b al\n");

  const std::string uptime = "alice\t300\nal\t10\nx al y\t5\n.*\t1\nmy al\t2\n";
  EXPECT_EQ(without_peer(uptime, "al"), "alice\t300\n.*\t1\n");
  EXPECT_EQ(without_peer(uptime, ".*"), "alice\t300\nal\t10\nx al y\t5\nmy al\t2\n");
  EXPECT_EQ(without_peer(uptime, "my al"), "alice\t300\nal\t10\nx al y\t5\n.*\t1\n");
}

TEST(PeerLists, TotalsAddUpPerPeer) {
  struct Case {
    const char* what;
    std::string text, peer;
    PeerTotals session;
    std::string pppoe;  // expected PPPoE database
  } cases[] = {
      {"a new peer is appended", "100\t\t2000\t\t3000\t\talice\n", "al", {1, 2, 3},
       "100\t\t2000\t\t3000\t\talice\n1\t\t2\t\t3\t\tal\n"},
      {"updating al leaves alice alone, al's line moves to the end",
       "5\t\t5\t\t5\t\tal\n100\t\t2000\t\t3000\t\talice\n", "al", {10, 20, 30},
       "100\t\t2000\t\t3000\t\talice\n15\t\t25\t\t35\t\tal\n"},
      {"a name with blanks and pattern characters is one name", "1\t\t1\t\t1\t\ta b.*\n1\t\t1\t\t1\t\ta\n", "a b.*",
       {1, 1, 1}, "1\t\t1\t\t1\t\ta\n2\t\t2\t\t2\t\ta b.*\n"},
      {"damaged totals count as 0", "x\t\t$(id)\t\t7\t\tbob\n", "bob", {4, 5, 6}, "4\t\t5\t\t13\t\tbob\n"},
      {"a sum saturates", "18446744073709551615\t\t1\t\t1\t\tbob\n", "bob", {9, 1, 1},
       "18446744073709551615\t\t2\t\t2\t\tbob\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(pppoe_db_added(c.text, c.peer, c.session), c.pppoe) << c.what;
  EXPECT_EQ(pptp_db_added("al 1 2 3\nalice 10 20 30\nmy al 1 1 1\n", "al", {1, 1, 1}),
            "alice 10 20 30\nmy al 1 1 1\nal 2 3 4\n");
  EXPECT_EQ(pptp_db_added("my al 1 1 1\n", "my al", {1, 1, 1}), "my al 2 2 2\n");
}

// The session scripts of both servers, run by the shell with what pppd
// puts in their environment; the peer-list commands are links to the
// program, iptables, tc and startservice stand-ins.
class PeerScripts : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* p : {"iptables", "tc", "logger"})
      root_.write(std::string("/bin/") + p, "#!/bin/sh\necho \"$(basename \"$0\") $*\" >> \"$NRV_ROOT/cmds.log\"\n", 0755);
    // Daemons that go to the background and stay up, for the stops to find.
    for (const char* d : {"pppoe-server", "pptpd"})
      root_.write(std::string("/bin/") + d,
                  "#!/bin/sh\necho \"$(basename \"$0\") $*\" >> \"$NRV_ROOT/cmds.log\"\n"
                  "exec </dev/null >/dev/null 2>&1\nwhile :; do sleep 0.2; done &\n",
                  0755);
    root_.write("/tmp/.keep", "");
    wantest::set({{"pppoeserver_enabled", "1"}, {"pptpd_enable", "1"}, {"wan_proto", "dhcp"}, {"wan_ifname", "eth1"},
                  {"lan_ipaddr", "192.168.1.1"}, {"lan_netmask", "255.255.255.0"}, {"pptpd_conn", "10"},
                  {"pptpd_lip", "192.168.1.1"}, {"pptpd_rip", "192.168.1.200-209"}, {"pppoeserver_interface", "br0"},
                  {"pppoeserver_sessionlimit", "1"}, {"pppoeserver_clcount", "16"},
                  {"pppoeserver_pool", "192.168.1.160"}});
  }
  void TearDown() override {
    service({"pppoeserver", "stop"});
    service({"pptpd", "stop"});
  }

  std::string path() const { return root_.path() + "/bin:" + root_.path() + "/sbin:/usr/bin:/bin"; }
  nrv::test::RunResult service(const std::vector<std::string>& args) const {
    return wantest::service(root_, args, {{"PATH", path()}, {"NRV_SYS", "record"}});
  }
  // One session script as pppd runs it: interface, tty, speed, local and
  // remote address, ipparam; an environment of pppd's alone (its fixed PATH
  // and the session), none of the program's.
  nrv::test::RunResult session(const char* script, const std::string& pid, const std::string& peer,
                               const std::string& iface = "ppp0", const std::string& seconds = "60",
                               const std::string& sent = "2048", const std::string& received = "4096") const {
    return nrv::test::run_program({"/usr/bin/env", "-i", "PATH=/usr/local/sbin:/usr/sbin:/usr/bin:/sbin:/bin",
                                   "PPPD_PID=" + pid, "PEERNAME=" + peer, "CONNECT_TIME=" + seconds,
                                   "BYTES_SENT=" + sent, "BYTES_RCVD=" + received, "/bin/sh", root_.at(script), iface,
                                   "", "0", "192.168.1.1", "192.168.1.161", "203.0.113.7"});
  }

  TempRoot root_;
};

TEST_F(PeerScripts, HostilePeerNamesAreData) {
  ASSERT_EQ(service({"pppoeserver", "start"}).status, 0);
  ASSERT_EQ(service({"pptpd", "start"}).status, 0);
  const std::string marker = root_.at("/pwned");
  const std::vector<std::string> names = {"alice", "al", "a b", "$(touch " + marker + ")", "`touch " + marker + "`",
                                          ".*", "x;touch " + marker, "-n", "*", "'\"\\"};
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string pid = std::to_string(100 + i), iface = "ppp" + std::to_string(i);
    EXPECT_EQ(session("/tmp/pppoeserver/ip-up.sh", pid, names[i], iface).status, 0) << names[i];
    EXPECT_EQ(session("/tmp/pptpd/ip-up", pid, names[i], iface).status, 0) << names[i];
  }
  // A name with a line break would make a second line: refused.
  session("/tmp/pppoeserver/ip-up.sh", "99", "eve\n1\tppp9\t10.0.0.9\tmallory", "ppp99");
  std::string pppoe, pptp;
  for (size_t i = 0; i < names.size(); ++i) {
    pppoe += std::to_string(100 + i) + "\tppp" + std::to_string(i) + "\t192.168.1.161\t" + names[i] + "\n";
    pptp += std::to_string(100 + i) + " ppp" + std::to_string(i) + " 192.168.1.161 203.0.113.7 " + names[i] + "\n";
  }
  EXPECT_EQ(root_.read("/tmp/pppoe_connected"), pppoe);
  EXPECT_EQ(root_.read("/tmp/pptp_connected"), pptp);

  // Sessions end: "al" (pid 101) and ".*" (pid 105); alice and the others stay.
  root_.write("/tmp/pppoe_uptime", "alice\t1\nal\t2\n.*\t3\n");
  for (const char* pid : {"101", "105"}) {
    const std::string peer = pid == std::string("101") ? "al" : ".*";
    EXPECT_EQ(session("/tmp/pppoeserver/ip-down.sh", pid, peer).status, 0);
    EXPECT_EQ(session("/tmp/pptpd/ip-down", pid, peer).status, 0);
  }
  EXPECT_EQ(root_.read("/tmp/pppoe_uptime"), "alice\t1\n");
  std::string left;
  for (size_t i = 0; i < names.size(); ++i)
    if (i != 1 && i != 5) left += std::to_string(100 + i) + "\tppp" + std::to_string(i) + "\t192.168.1.161\t" + names[i] + "\n";
  EXPECT_EQ(root_.read("/tmp/pppoe_connected"), left);
  EXPECT_EQ(root_.read("/tmp/pppoe_peer.db"), "60\t\t2048\t\t4096\t\tal\n60\t\t2048\t\t4096\t\t.*\n");
  EXPECT_EQ(root_.read("/tmp/pptp_peer.db"), "al 60 2 4\n.* 60 2 4\n");
  EXPECT_FALSE(root_.exists("/pwned"));
  EXPECT_NE(root_.log().find("peer name refused"), std::string::npos);
}

// pptpd's main routine by word: a restart stops the running server and
// starts it once; any other word is the usage.
TEST_F(PeerScripts, PptpdMainWords) {
  auto count = [](const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  };
  ASSERT_EQ(service({"pptpd", "main", "start"}).status, 0);
  std::filesystem::remove(root_.at("/.log"));
  ASSERT_EQ(service({"pptpd", "main", "restart"}).status, 0);
  const std::string log = root_.log();
  EXPECT_EQ(count(log, "pptp server successfully stopped"), 1u) << log;
  EXPECT_EQ(count(log, "pptpd successfully started"), 1u) << log;
  EXPECT_EQ(count(root_.read("/cmds.log"), "pptpd -c "), 2u);
  ASSERT_EQ(service({"pptpd", "main", "stop"}).status, 0);
  EXPECT_EQ(count(root_.log(), "pptp server successfully stopped"), 2u);
  for (const std::vector<std::string>& words : {std::vector<std::string>{"pptpd", "main", "reload"},
                                                std::vector<std::string>{"pptpd", "main"}}) {
    auto r = service(words);
    EXPECT_EQ(r.status, 22);
    EXPECT_EQ(r.err, "usage: poptop [start|stop|restart]\n");
  }
}

// Starts of a running server leave one server: the start stops it first.
TEST_F(PeerScripts, StartsLeaveOneServer) {
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(service({"pppoeserver", "start"}).status, 0);
    ASSERT_EQ(service({"pptpd", "start"}).status, 0);
  }
  for (const char* daemon : {"pppoe-server", "pptpd"}) {
    EXPECT_EQ(pids_of(daemon).size(), 1u) << daemon;
  }
}

TEST_F(PeerScripts, HostileCountersCountZero) {
  ASSERT_EQ(service({"pppoeserver", "start"}).status, 0);
  EXPECT_EQ(session("/tmp/pppoeserver/ip-down.sh", "5", "bob", "ppp0", "$(touch /tmp/x)", "1e9", "-5").status, 0);
  EXPECT_EQ(root_.read("/tmp/pppoe_peer.db"), "0\t\t0\t\t0\t\tbob\n");
  EXPECT_NE(root_.log().find("CONNECT_TIME refused"), std::string::npos);
}

TEST_F(PeerScripts, ConcurrentSessionsLoseNothing) {
  ASSERT_EQ(service({"pppoeserver", "start"}).status, 0);
  ASSERT_EQ(service({"pptpd", "start"}).status, 0);
  std::vector<std::thread> ends;
  for (int i = 0; i < 20; ++i)
    ends.emplace_back([this, i] {
      session("/tmp/pppoeserver/ip-down.sh", std::to_string(200 + i), "bob", "ppp0", "1", "10", "100");
      session("/tmp/pptpd/ip-down", std::to_string(200 + i), "bob", "ppp0", "1", "1024", "2048");
    });
  for (auto& t : ends) t.join();
  EXPECT_EQ(root_.read("/tmp/pppoe_peer.db"), "20\t\t200\t\t2000\t\tbob\n");
  EXPECT_EQ(root_.read("/tmp/pptp_peer.db"), "bob 20 20 40\n");
}

TEST_F(PeerScripts, DatabasesSurviveRestartsAndReboots) {
  wantest::set({{"jffs_mounted", "1"}});
  root_.write("/jffs/.keep", "");
  // The server must run for its stop to save: the stand-in daemons stay up.
  auto real = [this](const std::vector<std::string>& args) { return service(args); };
  ASSERT_EQ(real({"pppoeserver", "start"}).status, 0);
  ASSERT_EQ(real({"pptpd", "start"}).status, 0);
  session("/tmp/pppoeserver/ip-down.sh", "5", "bob", "ppp0", "30", "100", "200");
  session("/tmp/pptpd/ip-down", "5", "bob", "ppp0", "30", "1024", "2048");
  const std::string pppoe = "30\t\t100\t\t200\t\tbob\n", pptp = "bob 30 1 2\n";

  // A restart (the firewall restarts the PPPoE server after every load).
  ASSERT_EQ(real({"pppoeserver", "restart"}).status, 0);
  ASSERT_EQ(real({"pptpd", "restart"}).status, 0);
  EXPECT_EQ(root_.read("/tmp/pppoe_peer.db"), pppoe);
  EXPECT_EQ(root_.read("/tmp/pptp_peer.db"), pptp);
  EXPECT_EQ(root_.read("/jffs/etc/pppoeserver/pppoe_peer.db"), pppoe);
  EXPECT_EQ(root_.read("/jffs/etc/pptpd/pptp_peer.db"), pptp);

  // More traffic, a stop, a reboot (/tmp empty), a start: all of it back.
  session("/tmp/pppoeserver/ip-down.sh", "6", "bob", "ppp0", "30", "100", "200");
  session("/tmp/pptpd/ip-down", "6", "bob", "ppp0", "30", "1024", "2048");
  ASSERT_EQ(real({"pppoeserver", "stop"}).status, 0);
  ASSERT_EQ(real({"pptpd", "stop"}).status, 0);
  std::filesystem::remove(root_.at("/tmp/pppoe_peer.db"));
  std::filesystem::remove(root_.at("/tmp/pptp_peer.db"));
  ASSERT_EQ(real({"pppoeserver", "start"}).status, 0);
  ASSERT_EQ(real({"pptpd", "start"}).status, 0);
  EXPECT_EQ(root_.read("/tmp/pppoe_peer.db"), "60\t\t200\t\t400\t\tbob\n");
  EXPECT_EQ(root_.read("/tmp/pptp_peer.db"), "bob 60 2 4\n");
  EXPECT_EQ(root_.read("/jffs/etc/pppoeserver/pppoe_peer.db").empty(), false);
  EXPECT_FALSE(root_.exists("/tmp/pppoe_connected"));
}

}  // namespace
