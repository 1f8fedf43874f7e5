// The client-bridge relay: relayd's command line from the settings, with the
// bridge that holds the client interface, and its debug output through the
// logger.
#include <unistd.h>

#include <string>

#include "lan/lan_fixture.h"

using namespace lantest;
using nrv::test::sh;
using nrv::test::TempRoot;

namespace {

// relayd is started in the background: wait for its stand-in's line.
std::string wait_for(const TempRoot& root, const std::string& what) {
  std::string log;
  // Reads before it sleeps, so a line already there costs no delay. The limit is 100 rounds of 20
  // ms, about two seconds; after that the last log read is returned as it is, and the caller's
  // check fails on it.
  for (int i = 0; i < 100 && (log = root.read("/cmds.log")).find(what) == std::string::npos; ++i) usleep(20000);
  return log;
}

struct RelaydCase {
  const char* name;
  std::map<std::string, std::string> settings;
  // Whether wlan0 is put into br1 before the start; if not, the command must name br0.
  bool in_br1;
  const char* line;
};

TEST_F(LanKernelTest, RelaydCommandLines) {
  const RelaydCase cases[] = {
      {"automatic gateway", {}, true, "relayd -I br1 -I wlan0 -L 192.168.1.1 -D -B\n"},
      {"fixed gateway",
       {{"wlan0_relayd_gw_auto", "0"}, {"wlan0_relayd_gw_ipaddr", "192.168.1.254"}},
       true,
       "relayd -I br1 -I wlan0 -G 192.168.1.254 -L 192.168.1.1 -D -B\n"},
      {"not in a bridge yet: the LAN bridge", {}, false, "relayd -I br0 -I wlan0 -L 192.168.1.1 -D -B\n"},
      {"debug through the logger", {{"wlan0_relayd_debug", "1"}}, true,
       "relayd -I br1 -I wlan0 -L 192.168.1.1 -D -B -dd\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new root for each case, so that wait_for cannot find a relayd line written by the case
    // before.
    TempRoot root;
    write_stand_ins(root);
    root.write("/etc/board", "radios=1\n");
    set({{"wlan0_mode", "wet"}, {"lan_ipaddr", "192.168.1.1"}});
    set(c.settings);
    EXPECT_IN_NETNS([&] {
      sh("ip link add wlan0 type veth peer name wlan0p && ip link add br1 type bridge");
      // Must come before the start, because the bridge that holds wlan0 at that moment supplies
      // the first -I argument.
      if (c.in_br1) sh("ip link set wlan0 master br1");
      NS_CHECK_EQ(service(root, {"stabridge", "start"}).status, 0);
      std::string log = wait_for(root, "relayd");
      // The logger's line may arrive after relayd's, so it needs its own wait. The log is read
      // again from the start and still holds the relayd line checked below.
      if (c.settings.count("wlan0_relayd_debug")) log = wait_for(root, "logger");
      // The expected text ends in a newline, so an extra argument such as an unwanted -dd fails
      // the match.
      NS_CHECK(log.find(c.line) != std::string::npos);
      NS_CHECK(!c.settings.count("wlan0_relayd_debug") || log.find("logger") != std::string::npos);
    });
  }
}

}  // namespace
