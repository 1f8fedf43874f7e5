// The generated scripts run as OpenVPN runs them: with an environment of
// OpenVPN's values only (no PATH, nothing of ours). What the far end pushes
// is hostile; the user check sees what a client typed. Stand-ins log the
// commands the scripts run; the real program is called back.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "daemons/openvpn.h"
#include "support/testenv.h"
#include "vpn/vpn_bed.h"

namespace {

using nrv::test::run_program;
using nrv::test::run_service;
using nrv::test::TempRoot;
using vpntest::has;

// Runs a script of the root with exactly `env` as its environment.
nrv::test::RunResult run_as_openvpn(const TempRoot& root, const std::string& script,
                                    const std::vector<std::string>& env) {
  std::vector<std::string> argv{"env", "-i"};
  argv.insert(argv.end(), env.begin(), env.end());
  argv.push_back(root.at(script));
  return run_program(argv);
}

void stand_ins(const TempRoot& root) {
  for (const char* tool : {"ip", "iptables", "ifconfig", "modprobe", "insmod", "rmmod", "logger", "openvpn"})
    root.write(std::string("/bin/") + tool, "#!/bin/sh\necho \"$(basename $0) $*\" >> \"$NRV_ROOT/cmds.log\"\n", 0755);
}

// What an OpenVPN client is told; every value but the last DNS server
// tries to run a command.
const std::vector<std::string> kHostilePush = {
    "dev=tun1",
    "script_type=route-up",
    "ifconfig_local=10.8.0.2;touch${IFS}PWNED1",
    "ifconfig_netmask=255.255.255.0",
    "route_vpn_gateway=`touch PWNED2`",
    "route_net_gateway=$(touch PWNED3)",
    "foreign_option_1=dhcp-option DNS 10.0.0.9; touch PWNED4",
    "foreign_option_2=dhcp-option DNS $(touch PWNED5)",
    "foreign_option_3=dhcp-option DNS 10.0.0.256",
    "foreign_option_4=dhcp-option DOMAIN `touch PWNED6`",
    "foreign_option_5=dhcp-option DNS 10.8.0.1",
};

TEST(VpnRouteScripts, FarEndValuesAreCheckedBeforeUse) {
  for (bool split : {false, true}) {
    SCOPED_TRACE(split ? "split DNS" : "the resolver list replaced");
    TempRoot root;
    stand_ins(root);
    vpntest::seed(root, {{"openvpncl_enable", "1"},
                         {"openvpncl_remoteip", "203.0.113.1"},
                         {"openvpncl_ca", "CA"},
                         {"openvpncl_spbr", "1"},
                         {"openvpncl_splitdns", split ? "1" : "0"},
                         {"openvpncl_route", "192.168.1.10"},
                         {"wan_ifname", "eth1"},
                         {"wan_gateway", "10.0.0.1"}});
    root.write("/tmp/resolv.dnsmasq", "nameserver 203.0.113.53\n");
    const std::map<std::string, std::string> env{{"NRV_SYS", "record"},
                                                 {"PATH", root.at("/bin") + ":" + std::getenv("PATH")}};
    ASSERT_EQ(run_service({"openvpn", "start"}, env).status, 0) << root.log();
    ASSERT_EQ(run_as_openvpn(root, "/tmp/openvpncl/route-up.sh", kHostilePush).status, 0);

    const std::string cmds = root.read("/cmds.log");
    for (int i = 1; i <= 6; ++i) {
      const std::string mark = "PWNED" + std::to_string(i);
      EXPECT_FALSE(root.exists("/" + mark) || std::filesystem::exists(mark)) << mark;
    }
    EXPECT_FALSE(has(cmds, "touch")) << cmds;
    EXPECT_TRUE(has(root.log(), "openvpn: OpenVPN DNS server refused: not an IPv4 address")) << root.log();
    // Only the one address among the pushed servers is taken.
    EXPECT_TRUE(has(cmds, "ip route add 10.8.0.1 dev tun1\n")) << cmds;
    EXPECT_FALSE(has(cmds, "10.0.0.9")) << cmds;
    // No gateway survived its check: no half-default routes, the killswitch-
    // free default via the uplink, the rule again.
    EXPECT_FALSE(has(cmds, "0.0.0.0/1")) << cmds;
    EXPECT_TRUE(has(cmds, "ip route add default via 10.0.0.1 table 10\n")) << cmds;
    EXPECT_TRUE(has(cmds, "ip rule add from 192.168.1.10/32 lookup 10\n")) << cmds;
    // No anti-spoofing rule for an address that is not one.
    EXPECT_FALSE(has(cmds, "-t raw")) << cmds;
    vpntest::use_root(root);
    if (split) {
      EXPECT_TRUE(has(cmds, "iptables -t nat -I PREROUTING -p udp -s 192.168.1.10/32 --dport 53 -j DNAT "
                            "--to-destination 10.8.0.1\n"))
          << cmds;
      EXPECT_EQ(root.read("/tmp/resolv.dnsmasq"), "nameserver 203.0.113.53\n");
      EXPECT_EQ(nvram_get("openvpn_get_dns"), nullptr);
      EXPECT_TRUE(has(root.read("/tmp/OVPNDEL"), "-D PREROUTING -p tcp -s 192.168.1.10/32 --dport 53"));
    } else {
      EXPECT_EQ(root.read("/tmp/resolv.dnsmasq"), "nameserver 10.8.0.1\n");
      EXPECT_EQ(root.read("/tmp/resolv.dnsmasq_isp"), "nameserver 203.0.113.53\n");
      EXPECT_STREQ(nvram_safe_get("openvpn_get_dns"), "10.8.0.1");
    }

    // Going down: the resolver list back, the split-DNS rules deleted as
    // recorded, the table kept while the client stays enabled.
    ASSERT_EQ(run_as_openvpn(root, "/tmp/openvpncl/route-down.sh", {"dev=tun1", "script_type=route-pre-down"}).status,
              0);
    const std::string down = root.read("/cmds.log").substr(cmds.size());
    EXPECT_EQ(root.read("/tmp/resolv.dnsmasq"), "nameserver 203.0.113.53\n");
    EXPECT_FALSE(root.exists("/tmp/OVPNDEL"));
    EXPECT_EQ(has(down, "iptables -t nat -D PREROUTING -p udp -s 192.168.1.10/32 --dport 53 -j DNAT"), split) << down;
    EXPECT_FALSE(has(down, "ip route flush table 10")) << down;
    vpntest::use_root(root);
    EXPECT_EQ(nvram_get("openvpn_get_dns"), nullptr);
  }
}

// The user check: exact strings, for every name and password a client may
// send. The file holds alice (twelve characters) and bob.
TEST(VpnRouteScripts, UserCheckComparesStrings) {
  TempRoot root;
  stand_ins(root);
  vpntest::seed(root, {{"openvpn_enable", "1"},
                       {"openvpn_enuserpass", "1"},
                       {"openvpn_userpassnum", "2"},
                       {"openvpn_userpass", "alice=correcthorse bob=hunter2 carol=notcounted"}});
  ASSERT_EQ(run_service({"openvpnserver", "start"}, {{"NRV_SYS", "record"},
                                                     {"PATH", root.at("/bin") + ":" + std::getenv("PATH")}})
                .status,
            0)
      << root.log();
  const struct {
    const char* user;
    const char* pass;
    int status;
  } cases[] = {
      {"alice", "correcthorse", 0}, {"bob", "hunter2", 0},         {"alice", "????????????", 1},
      {"alice", "*", 1},            {"alice", "correcthors?", 1},  {"alice", "hunter2", 1},
      {"*", "correcthorse", 1},     {"?????", "correcthorse", 1},  {"carol", "notcounted", 1},
      {"alice", "", 1},             {"", "", 1},                   {"alice", "-n", 1},
      {"alice correcthorse", "x", 1}, {"alice", "correcthorse\nx", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.user) + " / " + c.pass);
    auto r = run_as_openvpn(root, "/tmp/openvpn/quickAuth.sh",
                            {std::string("username=") + c.user, std::string("password=") + c.pass});
    EXPECT_EQ(r.status, c.status) << r.err;
  }
}

// What the starts wrote, the stops remove: nothing of either instance is
// left but its directories (and the server's address pool).
TEST(VpnRouteScripts, StopsRemoveWhatTheStartsWrote) {
  TempRoot root;
  stand_ins(root);
  std::map<std::string, std::string> all{{"openvpn_enable", "1"},       {"openvpncl_enable", "1"},
                                         {"openvpncl_remoteip", "203.0.113.1"}, {"openvpn_enuserpass", "1"},
                                         {"openvpn_userpassnum", "1"},  {"openvpn_userpass", "a=b"},
                                         {"openvpn_ccddef", "push x"},  {"openvpncl_upauth", "1"},
                                         {"openvpncl_user", "u"},       {"openvpncl_pass", "p"},
                                         {"openvpncl_spbr", "1"},       {"openvpncl_route", "192.168.1.10"}};
  for (const nrv::openvpn::KeyFile& k : nrv::openvpn::kServerKeys) all[k.key] = "KEY";
  for (const nrv::openvpn::KeyFile& k : nrv::openvpn::kClientKeys) all[k.key] = "KEY";
  vpntest::seed(root, all);
  const std::map<std::string, std::string> env{{"NRV_SYS", "record"}, {"NRV_RECORD_COMMANDS", "1"}};
  for (const char* row : {"openvpnserver", "openvpn"}) ASSERT_EQ(run_service({row, "start"}, env).status, 0);
  for (const char* f : {"/tmp/openvpn/openvpn-auth", "/tmp/openvpn/ccd/DEFAULT", "/tmp/openvpncl/credentials",
                        "/tmp/openvpncl/policy_ips", "/tmp/openvpn/management.pw"})
    EXPECT_TRUE(root.exists(f)) << f;
  root.write("/tmp/openvpncl_fw.sh", "");
  root.write("/tmp/openvpnsrv_fw.sh", "");
  root.write("/tmp/OVPNDEL", "");
  for (const char* row : {"openvpnserver", "openvpn"}) ASSERT_EQ(run_service({row, "stop"}, env).status, 0);
  std::string left;
  for (const char* dir : {"/tmp/openvpn", "/tmp/openvpncl"})
    for (auto& e : std::filesystem::recursive_directory_iterator(root.at(dir)))
      if (!e.is_directory()) left += e.path().string() + "\n";
  EXPECT_EQ(left, "");
  for (const char* f : {"/tmp/openvpncl_fw.sh", "/tmp/openvpnsrv_fw.sh", "/tmp/OVPNDEL"}) EXPECT_FALSE(root.exists(f));
}

}  // namespace
