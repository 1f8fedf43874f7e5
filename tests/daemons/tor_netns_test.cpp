// The relay's IPv6 lines, from the address the interface really has, inside
// a throwaway network namespace: the interface follows "ipv6_typ", only a
// global address counts, and tor accepts the file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "daemons/daemons.h"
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

}  // namespace
