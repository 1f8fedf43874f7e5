// The IPv6 rows through the real binary: the DUID files, the DHCPv6
// client's start, radvd reloaded in place, IPv6 on and off, and the client's
// state script driven with the environment dhcp6c passes. Stand-in daemons
// on PATH log "name args..." to <root>/cmds.log and stay up a few seconds
// (a SIGHUP is noted in <root>/<name>.hup).
#include <gtest/gtest.h>
#include <unistd.h>

#include <bit>
#include <cstdlib>

#include "netservices/ipv6_conf.h"
#include "store/nvram.h"
#include "support/netns.h"
#include "support/testenv.h"
#include "text/bytes.h"
#include "text/text.h"

namespace {

using nrv::test::sh;
using nrv::test::TempRoot;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

void standins(const TempRoot& root, const char* exit_at_once = "") {
  for (std::string name : {"dhcp6c", "dhcp6s", "radvd"}) {
    std::string body = "#!/bin/sh\necho \"" + name + " $*\" >> \"$NRV_ROOT/cmds.log\"\n";
    if (name == exit_at_once)
      body += "exit 1\n";
    else
      // Away from the caller's output, as a daemon goes.
      body += "exec >/dev/null 2>&1 </dev/null\ntrap 'echo HUP >> \"$NRV_ROOT/" + name + ".hup\"' HUP\ntrap 'exit 0' TERM\n"
              "i=0; while [ $i -lt 80 ]; do sleep 0.05; i=$((i+1)); done\n";
    root.write("/bin/" + name, body, 0755);
  }
}

nrv::test::RunResult service(const TempRoot& root, const std::vector<std::string>& args,
                             std::map<std::string, std::string> env = {}, const std::string& argv0 = "service") {
  env["NRV_ROOT"] = root.path();
  env["PATH"] = root.at("/bin") + ":" + std::getenv("PATH");
  auto r = nrv::test::run_service(args, env, argv0);
  nrv::nvram_reset_for_tests();
  return r;
}

void set(const std::map<std::string, std::string>& kv) {
  for (const auto& [k, v] : kv) nvram_set(k, v);
}

std::string bytes(const std::string& s) {
  std::string out;
  for (unsigned char c : s) out += nrv::format("%02x", c);
  return out;
}

TEST(Ipv6Rows, DuidFileForAKnownMac) {
  const nrv::Mac mac = {0x02, 0x00, 0x5e, 0x10, 0x20, 0x01};
  const std::string duid = nrv::ipv6::duid_file(mac);
  ASSERT_EQ(duid.size(), 12u);
  // The length as the client reads it (this machine's order), then DUID-LL
  // type 3, hardware type 1 and the MAC, big-endian on every machine.
  EXPECT_EQ(nrv::load_u16(duid.data(), nrv::ByteOrder::Host), 10);
  EXPECT_EQ(bytes(duid.substr(2)), "00030001" "02005e102001");
  EXPECT_EQ(bytes(duid.substr(0, 2)), std::endian::native == std::endian::little ? "0a00" : "000a");
}

TEST(Ipv6Rows, ClientMacChoice) {
  TempRoot root;
  struct Case {
    std::map<std::string, std::string> settings;
    const char* mac;  // "" for none
  } cases[] = {
      {{{"et0macaddr", "02:00:00:00:00:10"}}, "02:00:00:00:00:10"},
      {{{"et0macaddr", "02:00:00:00:00:10"}, {"port_swap", "1"}, {"et1macaddr", "02:00:00:00:00:20"}},
       "02:00:00:00:00:20"},
      {{{"et0macaddr", "02:00:00:00:00:FF"}, {"port_swap", "1"}}, "02:00:00:00:01:00"},
      {{{"et0macaddr_safe", "02:00:00:00:00:30"}}, "02:00:00:00:00:30"},
      {{{"et0macaddr", "nonsense"}, {"et0macaddr_safe", "also nonsense"}}, ""},
  };
  for (const Case& c : cases) {
    nvram_clear();
    set(c.settings);
    auto mac = nrv::ipv6::dhcp6c_mac();
    EXPECT_EQ(mac ? nrv::mac_text(*mac) : "", c.mac);
  }
}

TEST(Ipv6Rows, PrefixOfTheRouterAddress) {
  struct Case {
    const char* address;
    int length;
    const char* prefix;
  } cases[] = {
      {"2001:db8:1:2::1", 60, "2001:db8:1::"},   {"2001:db8:1:2::1", 64, "2001:db8:1:2::"},
      {"2001:db8:1:ff::1", 56, "2001:db8:1::"},  {"2001:db8:1:fff7::1", 61, "2001:db8:1:fff0::"},
      {"2001:db8:ab:cdef::1", 48, "2001:db8:ab::"}, {"2001:db8::1", 128, "2001:db8::1"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(nrv::ipv6_text(nrv::ipv6::prefix_of(*nrv::parse_ipv6(c.address), c.length)), c.prefix) << c.address;
}

TEST(Ipv6Rows, ClientStart) {
  TempRoot root;
  standins(root);
  set({{"ipv6_enable", "1"}, {"ipv6_typ", "ipv6pd"}, {"ipv6_pf_len", "56"}, {"dhcp6c_custom", "0"},
       {"wan_proto", "dhcp"}, {"wan_ifname", "eth1"}, {"et0macaddr", "02:00:5e:10:20:01"},
       {"ipv6_prefix", "2001:db8:9::"}, {"ipv6_rtr_addr", "2001:db8:9::1"}, {"ipv6_get_dns", "2001:db8::53"}});
  EXPECT_EQ(service(root, {"dhcp6c", "start"}).status, 0);
  for (const char* k : {"ipv6_prefix", "ipv6_rtr_addr", "ipv6_get_dns"}) EXPECT_FALSE(nvram_exists(k)) << k;
  EXPECT_EQ(bytes(root.read("/var/dhcp6c_duid").substr(2)), "0003000102005e102001");
  EXPECT_TRUE(has(root.read("/tmp/dhcp6c.conf"), "interface eth1 {\n"));
  EXPECT_TRUE(has(root.read("/tmp/dhcp6c.conf"), " script \"" + root.at("/sbin/dhcp6c-state") + "\";\n"));
  EXPECT_EQ(root.read("/cmds.log"), "dhcp6c -c " + root.at("/tmp/dhcp6c.conf") + " -T LL eth1\n");
  service(root, {"dhcp6c", "stop"});

  // No release at the stop asked for; the owner's own file; a MAC that does
  // not parse leaves the DUID to the client.
  set({{"dhcp6c_norelease", "1"}, {"dhcp6c_custom", "1"}, {"dhcp6c_conf", "interface eth1 { };\n"},
       {"et0macaddr", "02:00:5e"}, {"et0macaddr_safe", ""}});
  root.write("/cmds.log", "");
  EXPECT_EQ(service(root, {"dhcp6c", "start"}).status, 0);
  EXPECT_EQ(root.read("/cmds.log"), "dhcp6c -n -c " + root.at("/tmp/dhcp6c.conf") + " -T LL eth1\n");
  EXPECT_EQ(root.read("/tmp/dhcp6c.conf"), "interface eth1 { };\n");
  EXPECT_FALSE(root.exists("/var/dhcp6c_duid"));
  EXPECT_TRUE(has(root.log(), "dhcp6c: no MAC for the DUID, dhcp6c makes its own"));
  service(root, {"dhcp6c", "stop"});

  // Other uplink types run no client.
  set({{"ipv6_typ", "ipv6native"}});
  root.write("/cmds.log", "");
  EXPECT_EQ(service(root, {"dhcp6c", "start"}).status, 0);
  EXPECT_EQ(root.read("/cmds.log"), "");
}

TEST(Ipv6Rows, ServerStartAndItsDuid) {
  TempRoot root;
  standins(root);
  set({{"ipv6_enable", "1"}, {"dhcp6s_enable", "1"}, {"lan_ifname", "br0"}, {"lan_hwaddr", "02:00:5e:10:20:02"}});
  EXPECT_EQ(service(root, {"dhcp6s", "start"}).status, 0);
  EXPECT_EQ(root.read("/cmds.log"), "dhcp6s -c " + root.at("/tmp/dhcp6s.conf") + " br0\n");
  EXPECT_EQ(bytes(root.read("/var/dhcp6s_duid").substr(2)), "0003000102005e102002");
  service(root, {"dhcp6s", "stop"});
  // Off: nothing starts.
  set({{"dhcp6s_enable", "0"}});
  root.write("/cmds.log", "");
  service(root, {"dhcp6s", "start"});
  EXPECT_EQ(root.read("/cmds.log"), "");
}

// A running radvd rereads its file (SIGHUP); switched off, it is stopped.
TEST(Ipv6Rows, RadvdReloadsInPlace) {
  TempRoot root;
  standins(root);
  set({{"ipv6_enable", "1"}, {"radvd_enable", "1"}, {"lan_ifname", "br0"}, {"ipv6_typ", "ipv6native"}});
  EXPECT_EQ(service(root, {"radvd", "start"}).status, 0);
  EXPECT_EQ(root.read("/proc/sys/net/ipv6/conf/all/forwarding"), "1");
  EXPECT_EQ(service(root, {"radvd", "restart"}).status, 0);
  for (int i = 0; i < 100 && !root.exists("/radvd.hup"); ++i) usleep(20000);
  EXPECT_EQ(root.read("/cmds.log"), "radvd -C " + root.at("/tmp/radvd.conf") + "\n");
  EXPECT_EQ(root.read("/radvd.hup"), "HUP\n");
  set({{"radvd_enable", "0"}});
  root.write("/var/run/radvd.pid", "1\n");
  service(root, {"radvd", "start"});
  EXPECT_TRUE(has(root.log(), "radvd: daemon successfully stopped")) << root.log();
  EXPECT_FALSE(root.exists("/var/run/radvd.pid"));
}

TEST(Ipv6Rows, DaemonThatEndsAtOnceIsAFailedStart) {
  TempRoot root;
  standins(root, "radvd");
  set({{"ipv6_enable", "1"}, {"radvd_enable", "1"}, {"lan_ifname", "br0"}});
  service(root, {"radvd", "start"});
  EXPECT_TRUE(has(root.log(), "radvd ended right after its start")) << root.log();
}

// A file that cannot be written (here a folder stands in its place): the
// daemon is not started on an old or missing file, and the log says why.
TEST(Ipv6Rows, FileThatCannotBeWrittenStartsNoDaemon) {
  TempRoot root;
  standins(root);
  set({{"ipv6_enable", "1"}, {"radvd_enable", "1"}, {"dhcp6s_enable", "1"}, {"lan_ifname", "br0"}});
  for (const char* f : {"/tmp/radvd.conf/x", "/tmp/dhcp6s.conf/x"}) root.write(f, "");
  service(root, {"radvd", "start"});
  service(root, {"dhcp6s", "start"});
  EXPECT_EQ(root.read("/cmds.log"), "");
  EXPECT_TRUE(has(root.log(), "radvd: cannot write /tmp/radvd.conf, radvd not started")) << root.log();
  EXPECT_TRUE(has(root.log(), "dhcp6s: cannot write /tmp/dhcp6s.conf, dhcp6s not started")) << root.log();
}

TEST(Ipv6Rows, Ipv6OnAndOffWriteTheKernelDirectly) {
  TempRoot root;
  std::map<std::string, std::string> rec{{"NRV_SYS", "record"}};
  set({{"ipv6_enable", "1"}, {"wan_proto", "dhcp"}, {"wan_ifname", "eth1"}});
  service(root, {"ipv6", "start"}, rec);
  std::string calls = root.calls();
  EXPECT_TRUE(has(calls, "insmod ipv6\ninsmod tunnel4\n"));
  EXPECT_TRUE(has(calls, "insmod ipcomp6\nwrite /proc/sys/net/ipv6/conf/eth1/accept_ra 2\n"
                         "write /proc/sys/net/ipv6/conf/all/disable_ipv6 0\n"));
  EXPECT_TRUE(has(root.log(), "ipv6: successfully started"));
  root.write("/.calls", "");
  // Without an uplink the LAN takes the advertisements.
  set({{"wan_proto", "disabled"}, {"lan_ifname", "br0"}});
  service(root, {"ipv6", "stop"}, rec);
  calls = root.calls();
  EXPECT_TRUE(has(calls, "rmmod ipcomp6\n") && has(calls, "rmmod ipv6\n") && !has(calls, "rmmod sit"));
  EXPECT_TRUE(has(calls, "write /proc/sys/net/ipv6/conf/br0/accept_ra 1\n"
                         "write /proc/sys/net/ipv6/conf/all/disable_ipv6 1\n"));
  // Off (or unset): IPv6 stays off, no module is loaded.
  root.write("/.calls", "");
  nvram_unset("ipv6_enable");
  service(root, {"ipv6", "start"}, rec);
  EXPECT_EQ(root.calls(), "write /proc/sys/net/ipv6/conf/all/disable_ipv6 1\n");
}

// The state script as dhcp6c runs it ("/sbin/dhcp6c-state", a link of the
// program), with the environment Debian's dhcp6c passes ("new_domain_name"
// with the root dot and a trailing blank), on a LAN bridge that holds an
// address of the delegated /60.
TEST(Ipv6Kernel, StateScriptRecordsThePrefixAndRefreshesTheLan) {
  if (!nrv::test::can_use_netns()) GTEST_SKIP() << "needs root and network namespaces";
  TempRoot root;
  standins(root);
  set({{"ipv6_enable", "1"}, {"ipv6_typ", "ipv6pd"}, {"ipv6_pf_len", "60"}, {"lan_ifname", "br0"},
       {"radvd_enable", "1"}, {"dhcp6s_enable", "1"}, {"dhcp6s_seq_ips", "1"}, {"dnsmasq_enable", "0"},
       {"wan_dns", ""}, {"wan_get_dns", "10.0.0.53"}});
  const std::map<std::string, std::string> env{{"REASON", "REPLY"},
                                               {"new_domain_name_servers", "2001:db8:ffff::53 "},
                                               {"new_domain_name", "isp.example. "}};
  EXPECT_IN_NETNS([&] {
    sh("ip link add br0 type bridge && ip link set br0 up && ip addr add 2001:db8:1:2::1/64 dev br0 nodad");
    NS_CHECK_EQ(service(root, {}, env, "dhcp6c-state").status, 0);
    NS_CHECK_EQ(std::string(nvram_safe_get("ipv6_rtr_addr")), "2001:db8:1:2::1");
    NS_CHECK_EQ(std::string(nvram_safe_get("ipv6_prefix")), "2001:db8:1::");
    NS_CHECK_EQ(std::string(nvram_safe_get("ipv6_get_dns")), "2001:db8:ffff::53");
    NS_CHECK_EQ(std::string(nvram_safe_get("ipv6_get_domain")), "isp.example");
    NS_CHECK(!nvram_exists("ipv6_get_sip_name"));
    NS_CHECK(has(root.read("/tmp/radvd.conf"), " prefix 2001:db8:1::/64 \n"));
    NS_CHECK(has(root.read("/tmp/radvd.conf"), " RDNSS 2001:db8:ffff::53{};\n"));
    NS_CHECK(has(root.read("/tmp/dhcp6s.conf"), "range 2001:db8:1::1000 to 2001:db8:1::ffff;\n"));
    NS_CHECK(has(root.read("/tmp/dhcp6s.conf"), "option domain-name \"isp.example\";\n"));
    NS_CHECK(has(root.read("/tmp/resolv.dnsmasq"), "nameserver 2001:db8:ffff::53\n"));
    const std::string started = root.read("/cmds.log");
    NS_CHECK_EQ(started, "radvd -C " + root.at("/tmp/radvd.conf") + "\ndhcp6s -c " + root.at("/tmp/dhcp6s.conf") +
                             " br0\n");
    // The same values again: nothing is restarted.
    service(root, {}, env, "dhcp6c-state");
    NS_CHECK_EQ(root.read("/cmds.log"), started);
    // Hostile values: only what parses is stored, no file gains a line.
    auto hostile = env;
    hostile["new_domain_name"] = "isp.example\";\noption evil {";
    hostile["new_sip_servers"] = "2001:db8::5060 $(reboot)";
    service(root, {}, hostile, "dhcp6c-state");
    NS_CHECK_EQ(std::string(nvram_safe_get("ipv6_get_sip_servers")), "2001:db8::5060");
    NS_CHECK(!has(nvram_safe_get("ipv6_get_domain"), "\""));
    NS_CHECK(!has(root.read("/tmp/dhcp6s.conf"), "{\"") && !has(root.read("/tmp/dhcp6s.conf"), "option evil"));
    service(root, {"radvd", "stop"});
    service(root, {"dhcp6s", "stop"});
  });
}

}  // namespace
