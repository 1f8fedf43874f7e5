// wan_done's cases, run in a throwaway namespace with an uplink port "eth1"
// (10.0.0.2/24) and a LAN bridge "br0"; "ip" is a stand-in that logs and
// then runs the real one, so the commands and the kernel state both show.
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "wan/wan.h"
#include "wan/wan_fixture.h"

using namespace wantest;
using nrv::test::ip_json;
using nrv::test::sh;
using nrv::test::TempRoot;

namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

struct DoneCase {
  const char* name;
  std::map<std::string, std::string> settings;
  const char* before;  // shell lines run in the namespace first, or ""
  // What the case must show, checked in the namespace after wan_done("eth1").
  void (*check)(const TempRoot& root);
};

void in_namespace(const TempRoot& root, const DoneCase& c) {
  write_stand_ins(root);
  root.write("/bin/ip", "#!/bin/sh\necho \"ip $*\" >> \"$NRV_ROOT/cmds.log\"\nexec /usr/sbin/ip \"$@\"\n", 0755);
  set({{"wan_proto", "dhcp"},
       {"wan_ifname", "eth1"},
       {"wan_ipaddr", "10.0.0.2"},
       {"wan_netmask", "255.255.255.0"},
       {"wan_gateway", "10.0.0.1"},
       {"wan_get_dns", "10.0.0.53"},
       {"lan_ifname", "br0"},
       {"lan_ipaddr", "192.168.1.1"},
       {"lan_netmask", "255.255.255.0"},
       {"dnsmasq_enable", "0"}});
  set(c.settings);
  root.write("/proc/sys/net/ipv6/conf/eth1/accept_ra", "0");  // the kernel knob, under the root
  EXPECT_IN_NETNS([&] {
    sh("ip link add eth1 type veth peer name eth1p && ip link set eth1p up && ip link set eth1 up");
    sh("ip addr add 10.0.0.2/24 dev eth1 && ip link add br0 type bridge && ip link set br0 up");
    if (*c.before) sh(c.before);
    setenv("PATH", (root.at("/bin") + ":" + std::getenv("PATH")).c_str(), 1);
    setenv("NRV_DEBUG", "1", 1);
    wan_done("eth1");
    nrv::nvram_reset_for_tests();
    c.check(root);
  });
}

std::string default_v4() {
  auto d = ip_json({"ip", "-j", "route", "show", "default"});
  return d.size() ? d[0]["gateway"].str() : "none";
}

TEST_F(WanKernelTest, WanDoneCases) {
  const DoneCase cases[] = {
      {"DHCP uplink without a gateway: no default route, the rest runs",
       {{"wan_gateway", "0.0.0.0"}},
       "",
       [](const TempRoot& root) {
         NS_CHECK_EQ(default_v4(), "none");
         NS_CHECK_EQ(root.read("/tmp/resolv.dnsmasq"), "nameserver 10.0.0.53\n");
         NS_CHECK_EQ(get("wanup"), "1");
       }},
      {"several routers: the gateway is the first",
       {{"wan_gateway", "10.0.0.1 10.0.0.9"}},
       "",
       [](const TempRoot&) { NS_CHECK_EQ(default_v4(), "10.0.0.1"); }},
      {"old default routes of the uplink go, other routes and tables stay",
       {},
       "ip route add default via 10.0.0.8 dev eth1 metric 5 && ip route add 10.99.0.0/16 via 10.0.0.9 dev eth1 && "
       "ip route add default via 10.0.0.7 dev eth1 table 100",
       [](const TempRoot&) {
         auto d = ip_json({"ip", "-j", "route", "show", "default"});
         NS_CHECK_EQ(d.size(), 1u);
         NS_CHECK_EQ(d[0]["gateway"].str() + " " + d[0]["metric"].str(), "10.0.0.1 ");
         NS_CHECK_EQ(ip_json({"ip", "-j", "route", "show", "10.99.0.0/16"}).size(), 1u);
         NS_CHECK_EQ(ip_json({"ip", "-j", "route", "show", "table", "100"})[0]["gateway"].str(), "10.0.0.7");
       }},
      {"IPv6 native: LAN address from the prefix, default route metric 2048",
       {{"ipv6_enable", "1"}, {"ipv6_typ", "ipv6native"}, {"ipv6_addr", ""}, {"ipv6_prefix", "2001:db8:1::"},
        {"ipv6_pf_len", "0"}},
       "",
       [](const TempRoot& root) {
         NS_CHECK(has(root.read("/cmds.log"), "ip -6 addr flush scope global\n"));
         NS_CHECK(has(root.read("/cmds.log"), "ip -6 addr add 2001:db8:1::1/64 dev br0\n"));
         auto r = ip_json({"ip", "-6", "-j", "route", "show", "default"});
         NS_CHECK_EQ(r[0]["dev"].str() + " " + r[0]["metric"].str(), "eth1 2048");
         NS_CHECK_EQ(root.read("/proc/sys/net/ipv6/conf/eth1/accept_ra"), "2");
         // The DHCPv6 server restarts in a child process of its own.
         NS_CHECK(has(uplink_steps(root.log()), "stop dhcp6s\nstart dhcp6s\n"));
         NS_CHECK(has(root.read("/cmds.log"), "stopservice dhcp6s -f\nstartservice dhcp6s -f\n"));
       }},
      {"IPv6 prefix delegation: the DHCPv6 client and server restart in child processes",
       {{"ipv6_enable", "1"}, {"ipv6_typ", "ipv6pd"}},
       "",
       [](const TempRoot& root) {
         const std::string cmds = root.read("/cmds.log");
         NS_CHECK(has(cmds, "stopservice dhcp6c -f\nstartservice dhcp6c -f\n"));
         NS_CHECK(has(cmds, "ip route add ::/0 dev eth1 metric 2048\n"));
         NS_CHECK(has(cmds, "stopservice dhcp6s -f\nstartservice dhcp6s -f\n"));
         NS_CHECK_EQ(root.read("/proc/sys/net/ipv6/conf/eth1/accept_ra"), "2");
       }},
      {"IPv6 off: no IPv6 command, no DHCPv6 server restart",
       {{"ipv6_enable", "0"}, {"ipv6_typ", "ipv6native"}, {"ipv6_prefix", "2001:db8:1::"}},
       "",
       [](const TempRoot& root) {
         NS_CHECK(!has(root.read("/cmds.log"), "ip -6"));
         NS_CHECK(!has(uplink_steps(root.log()), "dhcp6"));
       }},
      {"WAN address inside the LAN's network: the LED signal, and the uplink goes on",
       {{"wan_ipaddr", "192.168.1.10"}},
       "",
       [](const TempRoot& root) {
         NS_CHECK(has(root.read("/cmds.log"), "ledtool 5\n"));
         NS_CHECK_EQ(get("wanup"), "1");
       }},
      {"6in4 tunnel: the broker's update address reaches curl in a 0600 file, certificates checked",
       {{"ipv6_enable", "1"}, {"ipv6_typ", "ipv6in4"}, {"ipv6_tun_end_ipv4", "203.0.113.9"},
        {"ipv6_tun_client_addr", "2001:db8:ff::2"}, {"ipv6_tun_client_addr_pref", "64"},
        {"ipv6_tun_upd_url", "https://user:s3cret@tb.example/nic/update?hostname=77"}},
       "",
       [](const TempRoot& root) {
         const std::string cmds = root.read("/cmds.log");
         NS_CHECK(has(cmds, "ip tunnel add ip6tun mode sit ttl 64 local 10.0.0.2 remote 203.0.113.9\n"));
         NS_CHECK(has(cmds, "ip -6 addr add 2001:db8:ff::2/64 dev ip6tun\n"));
         NS_CHECK(has(cmds, "curl -K "));
         NS_CHECK(!has(cmds, "s3cret") && !has(cmds, " -k"));
         // No "/tmp/tunnelstat" came back: asked twice.
         NS_CHECK_EQ(root.read("/curl.conf"),
                     "silent\nurl = \"https://user:s3cret@tb.example/nic/update?hostname=77\"\noutput = \"" +
                         root.at("/tmp/tunnelstat") + "\"\n" + "silent\nurl = \"https://user:s3cret@tb.example/nic/update?hostname=77\"\noutput = \"" +
                         root.at("/tmp/tunnelstat") + "\"\n");
         NS_CHECK(!root.exists("/tmp/.tunnel_update.curl"));
         NS_CHECK(!has(root.log(), "s3cret"));
       }},
  };
  for (const DoneCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempRoot root;
    in_namespace(root, c);
  }
}

// Test mode leaves routes, files, settings and services alone.
TEST_F(WanKernelTest, TestModeSkipsTheUplink) {
  set({{"wan_proto", "static"}, {"wan_ifname", "eth1"}, {"wan_ipaddr", "10.0.0.2"}, {"wan_netmask", "255.255.255.0"},
       {"wan_gateway", "10.0.0.1"}, {"wan_testmode", "1"}});
  EXPECT_IN_NETNS([this] {
    sh("ip link add eth1 type veth peer name eth1p");
    auto r = service(root_, {"wan_redial", "start"});
    NS_CHECK(has(r.err, "[SERVICE WAN] testmode\n"));
    NS_CHECK(has(r.err, "[WAN IF] testmode: skipping wan_done\n"));
    NS_CHECK_EQ(default_v4(), "none");
    NS_CHECK(!root_.exists("/tmp/resolv.conf") && !root_.exists("/tmp/.wanuptime"));
    NS_CHECK_EQ(get("wanup"), "0");
    NS_CHECK(!has(cmds(), "dnsmasq"));
  });
}

}  // namespace
