// The firewall rows through the real binary in record mode: what start and
// stop do around the ruleset (commands, kernel writes, the restore itself),
// and the lock that serialises writers.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "firewall/firewall.h"
#include "firewall/rules.h"
#include "store/nvram.h"
#include "support/fw_support.h"
#include "support/testenv.h"

namespace {

using nrv::test::run_service;
using nrv::test::TempRoot;

// The child process gets its whole setup from these variables: its root directory, its log and the
// record switches. Since root and log belong to the TempRoot, the tests can read results back with
// root.calls(), root.log() and root.read().
std::map<std::string, std::string> record_env(const TempRoot& root) {
  return {{"NRV_ROOT", root.path()}, {"NRV_LOG", root.at("/.log")}, {"NRV_SYS", "record"}, {"NRV_RECORD_COMMANDS", "1"}};
}

// A plain substring search over the whole text, so it shows presence but not order. A needle that
// ends in a newline also pins the end of its line.
bool has(const std::string& text, const std::string& line) { return text.find(line) != std::string::npos; }

TEST(FirewallRows, StartWritesLoadsAndRunsTheWorkAround) {
  TempRoot root;
  // The settings leave out wan_ipaddr, which is what brings on the NOTRACK command checked below.
  // The newline inside tcp_fin_timeout makes that value unusable, so 40 is written instead and the
  // key is logged.
  for (auto [k, v] : std::initializer_list<std::pair<const char*, const char*>>{
           {"wan_proto", "dhcp"}, {"wan_ifname", "eth0"}, {"lan_ifname", "br0"}, {"lan_ipaddr", "192.168.1.1"},
           {"lan_netmask", "255.255.255.0"}, {"net.ipv4.tcp_fin_timeout", "30\n5"}, {"rc_firewall", "true"},
           {"ipv6_enable", "1"}})
    nvram_set(k, v);
  // Each name has its own stem and suffix, so one search in the recorded calls finds one script
  // and the positions can be compared.
  for (const char* s : {"/etc/config/a.prewall", "/jffs/etc/config/b.firewall", "/etc/config/c.wanup"})
    root.write(s, "#!/bin/sh\n", 0755);
  auto r = run_service({"firewall", "start"}, record_env(root));
  ASSERT_EQ(r.status, 0) << r.err;
  std::string calls = root.calls();
  // The user scripts: ".prewall" before the load, ".firewall" and ".wanup" after it.
  size_t pre = calls.find("a.prewall"), load = calls.find("exec iptables-restore"),
         fw = calls.find("b.firewall"), up = calls.find("c.wanup");
  EXPECT_TRUE(pre < load && load < fw && fw < up) << calls;
  // The IPv6 table after the IPv4 one.
  size_t load6 = calls.find("exec ip6tables-restore");
  EXPECT_TRUE(load < load6 && load6 < fw) << calls;
  EXPECT_TRUE(has(root.read("/tmp/.ipt6"), "*filter\n:INPUT DROP [0:0]\n")) << root.read("/tmp/.ipt6");
  // The running rules are saved first so that a failed load has something to go back to.
  EXPECT_TRUE(has(calls, "exec iptables-save >/tmp/.ipt.prev")) << calls;
  EXPECT_TRUE(has(calls, "exec iptables-restore")) << calls;
  // Without a WAN address: connection tracking off for all traffic.
  EXPECT_TRUE(has(calls, "exec iptables -t raw -A PREROUTING -j NOTRACK")) << calls;
  EXPECT_TRUE(has(calls, "write /proc/sys/net/core/somaxconn 1024")) << calls;
  EXPECT_TRUE(has(calls, "write /proc/sys/net/ipv4/tcp_fin_timeout 40")) << "a bad value falls back to the default";
  EXPECT_TRUE(has(calls, "write /proc/sys/net/ipv4/ip_forward 1")) << calls;
  EXPECT_TRUE(has(calls, "write /proc/sys/net/ipv6/conf/all/forwarding 1")) << calls;
  EXPECT_TRUE(has(calls, "/bin/sh " + root.at("/tmp/.rc_firewall"))) << calls;
  EXPECT_TRUE(has(calls, "exec wrtbwmon setup /tmp/bw.db")) << calls;
  EXPECT_TRUE(has(root.read("/tmp/.ipt"), "*filter\n")) << "the file is left for inspection";
  EXPECT_TRUE(has(root.log(), "skipping net.ipv4.tcp_fin_timeout")) << root.log();
  EXPECT_FALSE(root.exists("/tmp/.ipt.tmp"));
}

TEST(FirewallRows, StopFlushesTheTablesAndRemovesTheAliases) {
  TempRoot root;
  nvram_set("wan_proto", "dhcp");
  nvram_set("wan_ifname", "eth0");
  // Blanks separate three entries: places 0 and 2 are usable, place 1 is the word "broken". It
  // yields no alias but still uses up its number, hence eth0:0 and eth0:2 below.
  nvram_set("forward_ip", "a>on>203.0.113.10>192.168.1.40 broken b>on>203.0.113.11>192.168.1.41");
  auto r = run_service({"firewall", "stop"}, record_env(root));
  ASSERT_EQ(r.status, 0) << r.err;
  std::string calls = root.calls();
  for (const char* line : {"exec iptables-restore --noflush", "rmmod ipt_webstr", "rmmod xt_ipp2p"})
    EXPECT_TRUE(has(calls, line)) << line << "\n" << calls;
  // A -F without a chain name empties all chains of its table. With --noflush, iptables-restore
  // applies just these lines and does not first wipe the tables, so user-defined chains survive.
  EXPECT_EQ(root.read("/tmp/.ipt_flush"), "*raw\n-F\nCOMMIT\n*filter\n-F\nCOMMIT\n*nat\n-F\nCOMMIT\n*mangle\n-F\nCOMMIT\n");
  // Aliases are numbered by the entry's place in the list, as when they were made.
  EXPECT_TRUE(has(calls, "label eth0:0")) << calls;
  EXPECT_TRUE(has(calls, "label eth0:2")) << calls;
}

TEST(FirewallRows, StopRemovesTheAliasesFromTheInterfaceTheyWereMadeOn) {
  // A PPTP link without its address yet: the rules, and so the aliases, are on the physical WAN.
  TempRoot root;
  nvram_set("wan_proto", "pptp");
  nvram_set("wan_ifname", "eth1");
  nvram_set("forward_ip", "a>on>203.0.113.10>192.168.1.40");
  // This asks for the interface in the test's own process; the stop below works it out again in
  // the binary. Both must arrive at eth1, or the alias would be looked for on the wrong interface.
  EXPECT_EQ(nrv::fw::firewall_wan(), "eth1");
  auto res = run_service({"firewall", "stop"}, record_env(root));
  ASSERT_EQ(res.status, 0) << res.err;
  EXPECT_TRUE(has(root.calls(), "label eth1:0")) << root.calls();
}

TEST(FirewallRows, OneToOneAliasesFollowTheEntryPlace) {
  TempRoot root;
  nvram_set("wan_ipaddr", "203.0.113.2");
  nvram_set("lan_ipaddr", "192.168.1.1");
  nvram_set("lan_netmask", "255.255.255.0");
  nvram_set("forward_ip", "a>on>203.0.113.10>192.168.1.40 broken b>on>203.0.113.11>192.168.1.41");
  nrv::fw::Rules r = nrv::fw::generate(nrv::test::fw::env_of({{"wan", "eth0"}, {"wan_addr", "203.0.113.2"}}));
  // An assertion that ends the test, because the lines below index the first two elements.
  ASSERT_EQ(r.ifups.size(), 2u);
  EXPECT_EQ(r.ifups[0].name, "eth0:0");
  EXPECT_EQ(r.ifups[1].name, "eth0:2");
  EXPECT_TRUE(has(root.log(), "skipping forward_ip: missing fields")) << root.log();
}

TEST(FirewallRows, MissingExtensionsAreLoggedOnceEach) {
  TempRoot root;
  for (auto [k, v] : std::initializer_list<std::pair<const char*, const char*>>{
           {"wan_ipaddr", "203.0.113.2"}, {"lan_ifname", "br0"}, {"lan_ipaddr", "192.168.1.1"},
           {"lan_netmask", "255.255.255.0"}, {"port_trigger", "a>on>tcp>1>2>3>4"}, {"block_java", "1"},
           {"privoxy_enable", "1"}, {"wshaper_enable", "1"}})
    nvram_set(k, v);
  // The environment names only the WAN interface and its address, no kernel extension, while the
  // settings above ask for features that need them.
  nrv::fw::Rules r = nrv::fw::generate(nrv::test::fw::env_of({{"wan", "eth0"}, {"wan_addr", "203.0.113.2"}}));
  for (const char* ext : {"TRIGGER", "webstr", "IMQ"}) {
    std::string line = std::string("kernel lacks ") + ext + ":";
    std::string log = root.log();
    size_t first = log.find(line);
    EXPECT_NE(first, std::string::npos) << ext;
    // Searching from first + 1 finds a repeat but not the same hit again. If the line was missing,
    // npos + 1 wraps to 0 and this check passes, leaving only the one above to fail.
    EXPECT_EQ(log.find(line, first + 1), std::string::npos) << ext << " logged twice";
    EXPECT_FALSE(has(r.text, std::string("-j ") + ext)) << ext;
  }
  // webstr is a match, not a target, so the "-j" check in the loop cannot see it; the bare name
  // must be absent too.
  EXPECT_FALSE(has(r.text, "webstr"));
}

// A writer in a child takes the lock and holds it a while; the second one,
// here, must wait until it has finished.
void second_writer_waits_for_the_first(const TempRoot& root) {
  // The child sends one byte through the pipe once it holds the lock. Without that signal the
  // parent could lock first and find no /tmp/first.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t pid = fork();
  if (pid == 0) {
    lock_firewall();
    if (write(ready[1], "x", 1) != 1) _exit(1);
    // The pause gives the parent time to reach lock_firewall() while the lock is held. The file is
    // written only just before the release, so a parent let in early would read no "done".
    usleep(300000);
    root.write("/tmp/first", "done");
    unlock_firewall();
    // _exit skips the destructors and exit handlers that the child inherited from the test
    // process.
    _exit(0);
  }
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  lock_firewall();
  EXPECT_EQ(root.read("/tmp/first"), "done") << "the lock was taken while the first writer held it";
  EXPECT_EQ(root.read("/tmp/.fw_lock"), "L");
  unlock_firewall();
  waitpid(pid, nullptr, 0);
  close(ready[0]);
  close(ready[1]);
}

TEST(FirewallLock, SecondWriterWaitsForTheFirst) {
  TempRoot root;
  second_writer_waits_for_the_first(root);
}

// A link planted at the lock's name by another user is replaced, not a
// reason for both writers to go on unlocked.
TEST(FirewallLock, PlantedLinkLetsNoSecondWriterIn) {
  if (!nrv::test::can_plant_as_nobody()) GTEST_SKIP() << "needs root to plant as another user";
  TempRoot root;
  // The other user needs search permission on the root directory to reach /tmp inside it.
  chmod(root.path().c_str(), 0755);
  root.write("/tmp/.keep", "");
  // Mode 01777 is that of a real /tmp: anyone may create names there, but the sticky bit stops
  // ordinary users from removing those of others. The .keep file was written first so that the
  // directory exists.
  chmod(root.at("/tmp").c_str(), 01777);
  ASSERT_EQ(nrv::test::run_as_nobody("echo keep > " + root.at("/tmp/victim") + " && ln -s " + root.at("/tmp/victim") +
                                     " " + root.at("/tmp/.fw_lock"))
                .status,
            0);
  second_writer_waits_for_the_first(root);
  // Had the lock been written through the link, this file would hold "L" instead.
  EXPECT_EQ(root.read("/tmp/victim"), "keep\n");
  EXPECT_EQ(root.log().find("unlocked"), std::string::npos) << root.log();
}

TEST(StringMatch, OnlyWhatTheKernelTakes) {
  TempRoot root;
  EXPECT_EQ(nrv::fw::string_match_of("k", "example.com").value_or(""), "example.com");
  EXPECT_TRUE(nrv::fw::string_match_of("k", std::string(128, 'a')));
  // The lengths 0 and 129 lie just outside the range. A double quote would end the quoted string
  // in the rule, and a newline would end the rule's line.
  for (std::string bad : {std::string(), std::string(129, 'a'), std::string("a\"b"), std::string("a\nb")})
    EXPECT_FALSE(nrv::fw::string_match_of("k", bad)) << bad;
  EXPECT_TRUE(has(root.log(), "skipping k: string match must be 1 to 128 bytes")) << root.log();
}

struct CidrCase {
  const char* first;
  const char* last;
  std::vector<std::string> blocks;
};

TEST(RangeToCidrs, MinimalAlignedBlocksInOrder) {
  const CidrCase cases[] = {
      {"10.0.0.5", "10.0.0.9", {"10.0.0.5/32", "10.0.0.6/31", "10.0.0.8/31"}},
      {"10.0.0.5", "10.0.0.5", {"10.0.0.5/32"}},
      {"192.168.1.10", "192.168.1.20", {"192.168.1.10/31", "192.168.1.12/30", "192.168.1.16/30", "192.168.1.20/32"}},
      {"192.168.1.0", "192.168.1.255", {"192.168.1.0/24"}},
      {"0.0.0.0", "255.255.255.255", {"0.0.0.0/0"}},
      {"10.0.0.255", "10.0.1.0", {"10.0.0.255/32", "10.0.1.0/32"}},
  };
  for (const auto& c : cases) {
    // inet_pton stores the addresses in network byte order, and that is how range_to_cidrs
    // receives them.
    in_addr a{}, b{};
    inet_pton(AF_INET, c.first, &a);
    inet_pton(AF_INET, c.last, &b);
    EXPECT_EQ(nrv::fw::range_to_cidrs(a, b), c.blocks) << c.first << " " << c.last;
  }
}

}  // namespace
