// Kernel tuning rows: connection-tracking limits, user overrides of kernel
// parameters, the PPTP helpers, the packet-queue daemon, the ndpi self-test.
#include <gtest/gtest.h>

#include "store/nvram.h"
#include "support/testenv.h"

namespace {

using nrv::test::run_service;
using nrv::test::TempRoot;

std::map<std::string, std::string> env_of(const TempRoot& root, bool record) {
  std::map<std::string, std::string> e{{"NRV_ROOT", root.path()}, {"NRV_LOG", root.at("/.log")}};
  if (record) {
    e["NRV_SYS"] = "record";
    e["NRV_RECORD_COMMANDS"] = "1";
  }
  return e;
}

bool has(const std::string& text, const std::string& s) { return text.find(s) != std::string::npos; }

TEST(Conntrack, WritesLimitsOnOldAndNewPathsAndSkipsNonNumbers) {
  TempRoot root;
  nvram_set("ip_conntrack_max", "32768");
  nvram_set("ip_conntrack_tcp_timeouts", "3600");
  // The value starts with a sound number, so a parser that stops at the first non-digit would
  // accept 30. The row has to refuse the value as a whole.
  nvram_set("ip_conntrack_udp_timeouts", "30\n> /etc/passwd");
  ASSERT_EQ(run_service({"conntrack", "start"}, env_of(root, true)).status, 0);
  std::string calls = root.calls();
  // Each good setting is expected under two paths, because the names in /proc differ between
  // kernels.
  for (const char* line : {"write /proc/sys/net/ipv4/ip_conntrack_max 32768", "write /proc/sys/net/nf_conntrack_max 32768",
                           "write /proc/sys/net/netfilter/nf_conntrack_tcp_timeout_established 3600",
                           "write /proc/sys/net/ipv4/netfilter/ip_conntrack_tcp_timeout_established 3600"})
    EXPECT_TRUE(has(calls, line)) << line << "\n" << calls;
  // The needle is part of both the old and the new path name, so this one check rules out a write
  // to either. The row still exits 0: a bad value costs its own setting and does not stop the
  // others.
  EXPECT_FALSE(has(calls, "udp_timeout")) << calls;
  EXPECT_TRUE(has(root.log(), "skipping ip_conntrack_udp_timeouts")) << root.log();
}

TEST(SysctlConfig, OverridesWrittenAndCleanupForgetsThem) {
  TempRoot root;
  // The seeded values end in a line break and the row writes without one. "60\n" therefore means
  // an untouched file, and "25" one the row wrote.
  root.write("/proc/sys/net/ipv4/tcp_fin_timeout", "60\n");
  root.write("/proc/sys/net/ipv4/conf/all/rp_filter", "0\n");
  root.write("/proc/sys/vm/swappiness", "60\n");
  ASSERT_EQ(run_service({"sysctl_config", "start"}, env_of(root, false)).status, 0);
  EXPECT_EQ(root.read("/proc/sys/net/ipv4/tcp_fin_timeout"), "60\n") << "nothing stored: nothing written";
  nvram_set("net.ipv4.tcp_fin_timeout", "25");
  nvram_set("net.ipv4.conf.all.rp_filter", "1");
  // Two lines, the first of them a valid number: the file must keep its seeded 60 while the two
  // sound overrides are still applied.
  nvram_set("vm.swappiness", "10\n20");
  ASSERT_EQ(run_service({"sysctl_config", "start"}, env_of(root, false)).status, 0);
  EXPECT_EQ(root.read("/proc/sys/net/ipv4/tcp_fin_timeout"), "25");
  EXPECT_EQ(root.read("/proc/sys/net/ipv4/conf/all/rp_filter"), "1");
  EXPECT_EQ(root.read("/proc/sys/vm/swappiness"), "60\n");
  EXPECT_TRUE(has(root.log(), "skipping vm.swappiness")) << root.log();
  ASSERT_EQ(run_service({"sysctl_cleanup", "start"}, env_of(root, false)).status, 0);
  nrv::nvram_reset_for_tests();
  // Both keys were stored and applied above, so their absence here is the work of the cleanup row.
  EXPECT_FALSE(nvram_exists("net.ipv4.tcp_fin_timeout"));
  EXPECT_FALSE(nvram_exists("net.ipv4.conf.all.rp_filter"));
}

TEST(VpnModules, LoadsTheHelpersOnlyWithPassThrough) {
  TempRoot root;
  nvram_set("pptp_pass", "0");
  ASSERT_EQ(run_service({"vpn_modules", "start"}, env_of(root, true)).status, 0);
  EXPECT_TRUE(has(root.calls(), "rmmod nf_nat_pptp")) << root.calls();
  // This has to be checked before the second run, whose insmod lines join the same call log.
  EXPECT_FALSE(has(root.calls(), "insmod")) << root.calls();
  nvram_set("pptp_pass", "1");
  ASSERT_EQ(run_service({"vpn_modules", "start"}, env_of(root, true)).status, 0);
  std::string calls = root.calls();
  size_t gre = calls.find("insmod nf_conntrack_proto_gre"), pptp = calls.find("insmod nf_nat_pptp");
  // Both names must be found before the order means anything: a missing nf_nat_pptp gives npos,
  // which is larger than a real position and would let the comparison below pass.
  EXPECT_NE(gre, std::string::npos) << calls;
  EXPECT_NE(pptp, std::string::npos) << calls;
  // insmod does not resolve dependencies, so the GRE tracking module has to go in ahead of the
  // PPTP NAT helper.
  EXPECT_LT(gre, pptp);
  EXPECT_TRUE(has(root.log(), "vpn modules: nf_nat_pptp successfully loaded")) << root.log();
}

// Each helper loads under its current or its old name; only a helper that
// loaded under neither is reported as not loaded.
TEST(VpnModules, ReportsAHelperThatDidNotLoad) {
  TempRoot root;
  nvram_set("pptp_pass", "1");
  // This "kernel" has nf_conntrack_proto_gre, the old ip_nat_proto_gre, the
  // current nf_conntrack_pptp and no NAT helper for PPTP, all as modules.
  root.write("/proc/modules", "");
  root.write("/bin/insmod", "#!/bin/sh\necho \"insmod $*\" >> " + root.at("/.mods") +
                                "\ncase \"$1\" in nf_conntrack_proto_gre|ip_nat_proto_gre|nf_conntrack_pptp) exit 0;; esac\n"
                                "exit 1\n",
             0755);
  root.write("/bin/rmmod", "#!/bin/sh\nexit 0\n", 0755);
  auto env = env_of(root, false);
  env["PATH"] = root.at("/bin") + ":" + std::getenv("PATH");
  ASSERT_EQ(run_service({"vpn_modules", "start"}, env).status, 0);
  std::string log = root.log();
  for (const char* line : {"vpn modules: nf_conntrack_proto_gre successfully loaded",
                           "vpn modules: nf_nat_proto_gre successfully loaded",
                           "vpn modules: nf_conntrack_pptp successfully loaded", "vpn modules: nf_nat_pptp could not be loaded"})
    EXPECT_TRUE(has(log, line)) << line << "\n" << log;
  EXPECT_FALSE(has(log, "nf_nat_pptp successfully loaded")) << log;
  // The old name must have been tried before the helper was reported as not loaded.
  EXPECT_TRUE(has(root.read("/.mods"), "insmod ip_nat_pptp")) << root.read("/.mods");
}

// The firewall loads the helpers when "pptp_pass" changed, not on every run;
// the unload also takes the helpers' old names.
TEST(VpnModules, FirewallRunsLoadTheHelpersOnlyWhenPassThroughChanges) {
  TempRoot root;
  for (auto [k, v] : std::initializer_list<std::pair<const char*, const char*>>{
           {"pptp_pass", "1"}, {"wan_proto", "dhcp"}, {"wan_ifname", "eth0"}, {"wan_ipaddr", "203.0.113.2"},
           {"lan_ifname", "br0"}, {"lan_ipaddr", "192.168.1.1"}, {"lan_netmask", "255.255.255.0"}})
    nvram_set(k, v);
  // Counts matches over the whole accumulated log. The needles end in a line break, so a longer
  // module name or an added argument does not match.
  auto count = [&](const std::string& what) {
    std::string calls = root.calls();
    size_t n = 0;
    for (size_t at = calls.find(what); at != std::string::npos; at = calls.find(what, at + 1)) ++n;
    return n;
  };
  for (int run = 0; run < 3; ++run) ASSERT_EQ(run_service({"firewall", "start"}, env_of(root, true)).status, 0);
  EXPECT_EQ(count("insmod nf_nat_pptp\n"), 1u) << root.calls();
  // Loading begins with an unload, so the three runs with pass-through on leave one insmod and one
  // rmmod.
  EXPECT_EQ(count("rmmod ip_conntrack_proto_gre\n"), 1u) << root.calls();
  nvram_set("pptp_pass", "0");
  ASSERT_EQ(run_service({"firewall", "start"}, env_of(root, true)).status, 0);
  ASSERT_EQ(run_service({"firewall", "start"}, env_of(root, true)).status, 0);
  EXPECT_EQ(count("insmod nf_nat_pptp\n"), 1u) << root.calls();
  // Two more runs with pass-through off add one unload between them: the first sees the change,
  // the second does not. The totals become 1 load and 2 unloads.
  EXPECT_EQ(count("rmmod ip_conntrack_proto_gre\n"), 2u) << root.calls();
}

TEST(Iptqueue, StartsOnlyWhenEnabled) {
  TempRoot root;
  ASSERT_EQ(run_service({"iptqueue", "start"}, env_of(root, true)).status, 0);
  // With the setting absent the row succeeds and starts nothing.
  EXPECT_FALSE(has(root.calls(), "iptqueue"));
  nvram_set("iptqueue_enable", "1");
  ASSERT_EQ(run_service({"iptqueue", "start"}, env_of(root, true)).status, 0);
  EXPECT_TRUE(has(root.calls(), "exec iptqueue")) << root.calls();
}

TEST(TestNdpi, KernelWithoutTheMatchTestsNothing) {
  TempRoot root;
  // The row takes the kernel's abilities from this file, so the test can deny or grant ndpi
  // whatever the host kernel has.
  root.write("/tmp/.fw_caps", "ndpi=0\n");
  ASSERT_EQ(run_service({"test_ndpi", "start"}, env_of(root, true)).status, 0);
  // The chain is not even created, so nothing is left to remove.
  EXPECT_FALSE(has(root.calls(), "testchain"));
  EXPECT_TRUE(has(root.log(), "kernel lacks ndpi")) << root.log();
}

TEST(TestNdpi, ReportsEachRefusedProtocol) {
  TempRoot root;
  root.write("/tmp/.fw_caps", "ndpi=1\n");
  root.write("/etc/ndpi/protocols", "bittorrent 0x40\nhttp 0x20\nbad 0x5f\n");
  root.write("/bin/iptables", "#!/bin/sh\ncase \"$*\" in *\"-A testchain\"*bad*) exit 1;; esac\necho \"$*\" >> " +
                                  root.at("/.ipt-calls") + "\n",
             0755);
  auto env = env_of(root, false);
  env["PATH"] = root.at("/bin") + ":" + std::getenv("PATH");
  auto r = run_service({"test_ndpi", "start"}, env);
  // An exact match: the accepted protocol must not add a line of its own.
  EXPECT_EQ(r.err, "error in bad\n");
  std::string calls = root.read("/.ipt-calls");
  EXPECT_TRUE(has(calls, "-A testchain -m ndpi --proto bittorrent -j DROP")) << calls;
  // http is in the protocol list but must not be tried at all.
  EXPECT_FALSE(has(calls, "http")) << calls;
  // The chain is removed even though one protocol was refused.
  EXPECT_TRUE(has(calls, "-X testchain")) << calls;
}

}  // namespace
