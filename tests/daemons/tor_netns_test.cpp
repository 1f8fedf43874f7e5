// The relay's IPv6 lines, from the address the interface really has, inside
// a throwaway network namespace: the interface follows "ipv6_typ", only a
// global address counts, and tor accepts the file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "daemons/daemons.h"
#include "platform/sys/proc.h"
#include "platform/sys/root.h"
#include "store/nvram.h"
#include "support/netns.h"
#include "support/testenv.h"

namespace {

using nrv::test::TempRoot;

TEST(TorNetns, RelayListensOnTheGlobalIpv6AddressOfTheChosenInterface) {
  if (!nrv::test::can_use_netns()) GTEST_SKIP() << "needs root and network namespaces";
  const struct {
    const char* typ;
    const char* addr;  // given to the interface the type picks
    bool v6;
  } cases[] = {{"ipv6pd", "2001:db8:1::1/64", true},      // the LAN
               {"ipv6native", "2001:db8:2::5/64", true},  // the uplink
               {"ipv6in4", "2001:db8:3::2/64", true},     // the tunnel
               {"ipv6pd", "fd00:1::1/64", false}};        // unique-local: not global
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.typ) + " " + c.addr);
    TempRoot root;
    setenv("NRV_SYS", "record", 1);
    setenv("NRV_RECORD_COMMANDS", "1", 1);
    nrv::reset_environment_cache();
    root.write("/tmp/.keep", "");
    nvram_clear();
    for (auto [k, v] : {std::pair{"tor_enable", "1"}, {"tor_relay", "1"}, {"lan_ipaddr", "192.168.1.1"},
                        {"lan_ifname", "br0"}, {"wan_proto", "dhcp"}, {"wan_ifname", "eth1"},
                        {"ipv6_enable", "1"}})
      nvram_set(k, v);
    nvram_set("ipv6_typ", c.typ);
    const std::string dev = std::string(c.typ) == "ipv6pd" ? "br0" : std::string(c.typ) == "ipv6native" ? "eth1" : "ip6tun";
    const std::string plain = std::string(c.addr).substr(0, std::string(c.addr).find('/'));
    EXPECT_IN_NETNS([&] {
      // Every candidate interface exists; only the chosen one has the address.
      for (const char* d : {"br0", "eth1", "ip6tun"}) {
        nrv::test::sh(std::string("ip link add ") + d + " type veth peer name " + d + "p");
        nrv::test::sh(std::string("ip link set ") + d + "p up && ip link set " + d + " up");
      }
      nrv::test::sh("ip -6 addr add " + std::string(c.addr) + " dev " + dev + " nodad");
      start_tor();
      const std::string torrc = root.read("/tmp/torrc");
      const std::string want = "ORPort 9001\nExitRelay 1\nORPort [" + plain + "]:9001\nIPv6Exit 1\n";
      NS_CHECK_EQ(torrc.find(want) != std::string::npos, c.v6);
      NS_CHECK_EQ(torrc.find("IPv6Exit") != std::string::npos, c.v6);
      if (c.v6 && access("/usr/sbin/tor", X_OK) == 0) {
        root.write("/empty_torrc", "");
        auto r = nrv::test::run_program(
            {"tor", "--verify-config", "--defaults-torrc", root.at("/tmp/torrc"), "-f", root.at("/empty_torrc")},
            {{"HOME", root.path()}});
        NS_CHECK_EQ(r.out.find("Configuration was valid") != std::string::npos, true);
      }
    });
  }
}

// tor's rules redirect all LAN DNS and new TCP to tor's ports: with tor gone
// they cut the LAN off. Real iptables in a namespace: the stop removes them,
// so does a start with tor disabled, and a reload drops those switched off.
TEST(TorNetns, RulesGoWithTor) {
  if (!nrv::test::can_use_netns()) GTEST_SKIP() << "needs root and network namespaces";
  TempRoot root;
  // A stand-in tor that stays up through a reload (SIGHUP) until stopped.
  root.write("/bin/tor", "#!/bin/sh\nexec >/dev/null 2>&1\ntrap '' HUP\nwhile :; do sleep 0.1; done\n", 0755);
  root.write("/tmp/.keep", "");
  for (auto [k, v] : {std::pair{"tor_enable", "1"}, {"tor_transparent", "1"}, {"tor_relay", "1"},
                      {"lan_ipaddr", "192.168.1.1"}, {"lan_netmask", "255.255.255.0"}, {"wan_proto", "dhcp"},
                      {"wan_ifname", "eth1"}})
    nvram_set(k, v);
  const std::map<std::string, std::string> env = {
      {"PATH", root.at("/bin") + ":" + std::string(getenv("PATH"))}};
  EXPECT_IN_NETNS([&] {
    using nrv::test::sh;
    sh("ip link add eth1 type veth peer name eth1p");
    // tor's rules among the others: "nat <n>, filter <n>".
    auto count = [] {
      return sh("echo nat $(iptables -t nat -S PREROUTING | grep -c -e ':5353' -e ':9040'), "
                "filter $(iptables -S INPUT | grep -c -e '--dport 9001' -e '--dport 9030')");
    };
    sh("iptables -t nat -A PREROUTING -p tcp --dport 8080 -j REDIRECT --to-ports 80");
    auto svc = [&](std::vector<std::string> args) { NS_CHECK_EQ(nrv::test::run_service(args, env).status, 0); };
    svc({"tor", "start"});
    NS_CHECK_EQ(count(), "nat 3, filter 1\n");
    svc({"tor", "start", "-f"});
    NS_CHECK_EQ(count(), "nat 3, filter 1\n");
    svc({"tor", "stop"});
    NS_CHECK_EQ(count(), "nat 0, filter 0\n");
    NS_CHECK_EQ(pidof("tor"), -1);

    svc({"tor", "start"});
    nvram_set("tor_transparent", "0");  // not among tor's dependency keys: forced
    svc({"tor", "start", "-f"});
    NS_CHECK_EQ(count(), "nat 0, filter 1\n");
    nvram_set("tor_enable", "0");
    svc({"tor", "start"});
    NS_CHECK_EQ(count(), "nat 0, filter 0\n");
    NS_CHECK_EQ(pidof("tor"), -1);
    // The rules of others stay.
    NS_CHECK_EQ(sh("iptables -t nat -S PREROUTING | grep -c 'to-ports 80'"), "1\n");
  });
}

// On every uplink change a disabled tor is stopped and started: with none of
// its rules in the tables, that deletes nothing rule by rule (one save says
// so), and the tables stay as they were.
TEST(TorNetns, DisabledTorWithoutRulesDeletesNothing) {
  if (!nrv::test::can_use_netns()) GTEST_SKIP() << "needs root and network namespaces";
  TempRoot root;
  root.write("/tmp/.keep", "");
  root.write("/bin/iptables", "#!/bin/sh\necho \"$*\" >> \"$NRV_ROOT/iptables.log\"\nexec /usr/sbin/iptables \"$@\"\n",
             0755);
  for (auto [k, v] : {std::pair{"tor_enable", "0"}, {"lan_ipaddr", "192.168.1.1"}, {"lan_netmask", "255.255.255.0"},
                      {"wan_proto", "dhcp"}, {"wan_ifname", "eth1"}})
    nvram_set(k, v);
  const std::map<std::string, std::string> env = {{"PATH", root.at("/bin") + ":" + std::string(getenv("PATH"))}};
  EXPECT_IN_NETNS([&] {
    using nrv::test::sh;
    sh("ip link add eth1 type veth peer name eth1p");
    sh("iptables -t nat -A PREROUTING -p tcp --dport 8080 -j REDIRECT --to-ports 80");
    const std::string before = sh("iptables-save | grep '^-A'");
    for (const char* method : {"stop", "start"})
      NS_CHECK_EQ(nrv::test::run_service({"tor", method}, env).status, 0);
    NS_CHECK_EQ(root.read("/iptables.log"), "");
    NS_CHECK_EQ(sh("iptables-save | grep '^-A'"), before);
  });
}

}  // namespace
