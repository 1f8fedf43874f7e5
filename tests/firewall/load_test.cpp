// Loading for real inside a throwaway namespace: start_firewall with the
// real iptables-restore, a load the kernel refuses half-way, and a stand-in
// iptables-restore that fails. A failed load returns -1 and leaves the
// running ruleset as it was.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "firewall/firewall.h"
#include "store/nvram.h"
#include "support/fw_support.h"
#include "support/netns.h"
#include "support/testenv.h"

namespace {

namespace tfw = nrv::test::fw;
using nrv::test::sh;

// A bin directory first on PATH: the iptables programs of one backend and
// stand-ins for the module and bandwidth tools.
void make_bin(const nrv::test::TempRoot& root, const std::string& backend, const char* failing = nullptr) {
  std::string bin = root.at("/bin");
  std::filesystem::create_directories(bin);
  for (const char* tool : {"iptables", "iptables-save", "iptables-restore"}) {
    std::string real = std::string("/usr/sbin/iptables-") + backend + (tool[8] ? tool + 8 : "");
    std::filesystem::create_symlink(real, bin + "/" + tool);
  }
  for (const char* tool : {"insmod", "rmmod", "wrtbwmon"})
    root.write(std::string("/bin/") + tool, "#!/bin/sh\necho \"$0 $*\" >> " + root.at("/.stand-ins") + "\n", 0755);
  if (failing) {
    std::filesystem::remove(bin + "/" + failing);
    root.write(std::string("/bin/") + failing, "#!/bin/sh\nexit 1\n", 0755);
  }
  setenv("PATH", (bin + ":" + std::getenv("PATH")).c_str(), 1);
}

const char* kRunning =
    "*raw\n:PREROUTING ACCEPT [0:0]\n:OUTPUT ACCEPT [0:0]\n-A PREROUTING -j NOTRACK\nCOMMIT\n"
    "*nat\n:PREROUTING ACCEPT [0:0]\n:POSTROUTING ACCEPT [0:0]\n:OUTPUT ACCEPT [0:0]\n"
    "-A POSTROUTING -o eth9 -j MASQUERADE\nCOMMIT\n"
    "*filter\n:INPUT ACCEPT [0:0]\n:FORWARD ACCEPT [0:0]\n:OUTPUT ACCEPT [0:0]\n"
    "-A INPUT -s 10.9.9.9/32 -j DROP\nCOMMIT\n";

std::string save_all(const std::string& save = "iptables-save") {
  return tfw::clean_save(sh("for t in raw mangle nat filter; do " + save + " -t $t; done"));
}

void baseline_settings() {
  for (auto [k, v] : std::initializer_list<std::pair<const char*, const char*>>{
           {"wan_proto", "dhcp"}, {"wan_ifname", "eth0"}, {"wan_ipaddr", "203.0.113.2"}, {"lan_ifname", "br0"},
           {"lan_ipaddr", "192.168.1.1"}, {"lan_netmask", "255.255.255.0"},
           {"forward_spec", "web>on>tcp>8080>192.168.1.20>80"}})
    nvram_set(k, v);
}

// Logging and remote SSH: log chains and a quoted log prefix in the IPv6 table.
void set_log_and_remote() {
  for (auto [k, v] : std::initializer_list<std::pair<const char*, const char*>>{
           {"log_enable", "1"}, {"log_level", "2"}, {"log_accepted", "1"}, {"log_dropped", "1"},
           {"log_rejected", "1"}, {"remote_mgt_ssh", "1"}, {"sshd_enable", "1"}, {"sshd_wanport", "2222"},
           {"sshd_port", "22"}})
    nvram_set(k, v);
}

class FirewallLoad : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    if (!nrv::test::can_use_netns()) GTEST_SKIP() << "needs root and network namespaces";
  }
};

TEST_P(FirewallLoad, StartFirewallLoadsEveryRuleItWrote) {
  nrv::test::TempRoot root;
  std::string backend = GetParam();
  EXPECT_IN_NETNS([&] {
    make_bin(root, backend);
    baseline_settings();
    NS_CHECK_EQ(start_firewall(), 0);
    std::string file = root.read("/tmp/.ipt");
    size_t written = 0;
    std::istringstream in(file);
    for (std::string line; std::getline(in, line);) written += line.rfind("-A ", 0) == 0 || line.rfind("-I ", 0) == 0;
    NS_CHECK(written > 20);
    NS_CHECK_EQ(tfw::saved_rules(save_all()), written);
    NS_CHECK(root.read("/tmp/.fw_caps").find("trigger=0") != std::string::npos);
  });
}

TEST_P(FirewallLoad, RefusedLoadPutsThePreviousRulesetBack) {
  nrv::test::TempRoot root;
  std::string backend = GetParam();
  EXPECT_IN_NETNS([&] {
    make_bin(root, backend);
    root.write("/tmp/running", kRunning);
    sh("iptables-restore < " + root.at("/tmp/running"));
    std::string before = save_all();
    // Accepted by the parser, refused by the kernel at the filter commit,
    // after mangle and nat are in.
    std::string refused =
        "*mangle\n:PREROUTING ACCEPT [0:0]\n-A PREROUTING -j MARK --set-mark 0x1\nCOMMIT\n"
        "*nat\n:PREROUTING ACCEPT [0:0]\n-A PREROUTING -p tcp --dport 1 -j DNAT --to-destination 10.0.0.1\nCOMMIT\n"
        "*filter\n:INPUT ACCEPT [0:0]\n-A INPUT -m string --string \"\" --algo bm -j DROP\nCOMMIT\n";
    NS_CHECK_EQ(nrv::fw::load_ruleset(refused), -1);
    NS_CHECK_EQ(save_all(), before);
    NS_CHECK(root.log().find("iptables-restore failed") != std::string::npos);
  });
}

TEST_P(FirewallLoad, FailingRestoreLeavesTheRulesUnchanged) {
  nrv::test::TempRoot root;
  std::string backend = GetParam();
  EXPECT_IN_NETNS([&] {
    make_bin(root, backend, "iptables-restore");
    root.write("/tmp/running", kRunning);
    sh("iptables-" + backend + "-restore < " + root.at("/tmp/running"));
    std::string before = save_all();
    baseline_settings();
    NS_CHECK_EQ(start_firewall(), -1);
    NS_CHECK_EQ(save_all(), before);
    NS_CHECK(root.log().find("iptables-restore failed") != std::string::npos);
  });
}

TEST_P(FirewallLoad, WithoutASaveOnlyAFileThatPassesTheTestIsLoaded) {
  nrv::test::TempRoot root;
  std::string backend = GetParam();
  EXPECT_IN_NETNS([&] {
    make_bin(root, backend, "iptables-save");
    root.write("/tmp/running", kRunning);
    sh("iptables-" + backend + "-restore < " + root.at("/tmp/running"));
    std::string before = save_all("iptables-" + backend + "-save");
    // The parser stops at the filter table, after mangle is in.
    std::string refused =
        "*mangle\n:PREROUTING ACCEPT [0:0]\n-A PREROUTING -j MARK --set-mark 0x1\nCOMMIT\n"
        "*filter\n:INPUT ACCEPT [0:0]\n-A INPUT --no-such-option -j DROP\nCOMMIT\n";
    NS_CHECK_EQ(nrv::fw::load_ruleset(refused), -1);
    NS_CHECK_EQ(save_all("iptables-" + backend + "-save"), before);
    NS_CHECK(root.log().find("previous ruleset kept") != std::string::npos);
  });
}

// The stop empties every chain of the four tables and keeps the chains
// themselves, as one `iptables -F` per table did; when the one restore that
// does it is refused, the single commands do it.
TEST_P(FirewallLoad, StopEmptiesEveryTableAndKeepsItsChains) {
  for (const char* failing : {(const char*)nullptr, "iptables-restore"}) {
    nrv::test::TempRoot root;
    std::string backend = GetParam();
    EXPECT_IN_NETNS([&] {
      make_bin(root, backend, failing);
      sh("iptables-" + backend + "-restore <<'EOF'\n*raw\n:PREROUTING ACCEPT [0:0]\n-A PREROUTING -p udp -j CT --notrack\n"
         "COMMIT\n*mangle\n:PREROUTING ACCEPT [0:0]\n-A PREROUTING -j MARK --set-mark 0x1\nCOMMIT\n*nat\n"
         ":PREROUTING ACCEPT [0:0]\n-A PREROUTING -p tcp --dport 1 -j DNAT --to-destination 10.0.0.1\nCOMMIT\n*filter\n"
         ":INPUT ACCEPT [0:0]\n:grp_1 - [0:0]\n-A INPUT -j grp_1\n-A grp_1 -j DROP\nCOMMIT\nEOF");
      NS_CHECK_EQ(stop_firewall(), 0);
      std::string after = save_all("iptables-" + backend + "-save");
      NS_CHECK(after.find("-A ") == std::string::npos);
      NS_CHECK(after.find(":grp_1 -\n") != std::string::npos);
    });
  }
}

// Without a working ip6tables-restore the IPv6 table goes in one command at
// a time, and comes out the same as the restore would load it.
TEST_P(FirewallLoad, Ipv6RulesOneByOneWhenTheRestoreFails) {
  nrv::test::TempRoot root;
  std::string backend = GetParam();
  baseline_settings();
  set_log_and_remote();
  nrv::fw::Rules r = nrv::fw::generate(tfw::env_of({{"ifaces", "lo eth0 br0"}, {"bridges", "br0"}, {"wan", "eth0"},
                                                    {"wan_addr", "203.0.113.2"}, {"phys_wan", "eth0"}}));
  tfw::Load whole = tfw::load_in_netns(backend, r.v6.text(), true);
  ASSERT_EQ(whole.status, 0) << whole.err;
  EXPECT_IN_NETNS([&] {
    make_bin(root, backend);
    std::filesystem::create_symlink("/usr/sbin/ip6tables-" + backend, root.at("/bin/ip6tables"));
    root.write("/bin/ip6tables-restore", "#!/bin/sh\nexit 1\n", 0755);
    NS_CHECK_EQ(nrv::fw::load_ruleset6(r.v6), -1);
    NS_CHECK_EQ(tfw::clean_save(sh("ip6tables-" + backend + "-save -t filter")), tfw::clean_save(whole.save));
    NS_CHECK(root.log().find("IPv6 rules loaded one by one") != std::string::npos);
  });
}

INSTANTIATE_TEST_SUITE_P(Backends, FirewallLoad, ::testing::Values("legacy", "nft"),
                         [](const auto& info) { return info.param; });

}  // namespace
