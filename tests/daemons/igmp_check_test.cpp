// The multicast proxy's file read by igmpproxy itself, in a throwaway
// network namespace with the interfaces the file names: a file it accepts
// gets as far as the kernel's multicast routing (absent on this kernel:
// "MRT_INIT failed"), a broken one stops at "Unable to load config file".
// Hostile interface settings add no line.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "daemons/routing.h"
#include "platform/sys/root.h"
#include "store/nvram.h"
#include "support/netns.h"
#include "support/testenv.h"

namespace {

using nrv::test::TempRoot;

TEST(IgmpCheck, ProxyReadsTheGeneratedFile) {
  if (!nrv::test::can_use_netns()) GTEST_SKIP() << "needs root and network namespaces";
  ASSERT_EQ(access("/usr/sbin/igmpproxy", X_OK), 0) << "igmpproxy is not installed (scripts/deps.sh installs it)";
  const struct {
    const char* what;
    std::vector<std::pair<const char*, const char*>> settings;
  } cases[] = {
      {"uplink upstream, LAN and a segment downstream",
       {{"wan_proto", "dhcp"}, {"block_multicast", "0"}, {"eth2_bridged", "0"}, {"eth2_multicast", "1"}}},
      {"IPTV VLAN upstream, multicast blocked on the LAN",
       {{"wan_proto", "dhcp_auth"}, {"tvnicfrom", "eth3"}, {"block_multicast", "1"}, {"eth2_bridged", "0"},
        {"eth2_multicast", "1"}}},
      {"hostile IPTV interface",
       {{"wan_proto", "pppoe_dual"}, {"pppd_pppifname", "eth1"}, {"tvnicfrom", "eth3\nphyint eth9 upstream"},
        {"block_multicast", "0"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempRoot root;
    setenv("NRV_SYS", "record", 1);
    setenv("NRV_RECORD_COMMANDS", "1", 1);
    nrv::reset_environment_cache();
    root.write("/tmp/.keep", "");
    nvram_set("wan_ifname", "eth1");
    nvram_set("lan_ifname", "br0");
    for (auto [k, v] : c.settings) nvram_set(k, v);
    EXPECT_IN_NETNS([&] {
      using nrv::test::sh;
      sh("ip link add br0 type bridge && ip link add eth1 type veth peer name eth2 && "
         "ip link add eth3 type veth peer name eth4 && ip addr add 10.0.0.2/24 dev eth1 && "
         "ip addr add 192.168.1.1/24 dev br0 && ip addr add 192.168.2.1/24 dev eth2 && "
         "ip addr add 10.8.0.2/24 dev eth3 && ip addr add 10.9.0.2/24 dev eth4 && "
         "for i in br0 eth1 eth2 eth3 eth4; do ip link set $i up; done");
      start_igmprt();
      const std::string conf = root.read("/tmp/igmpproxy.conf");
      NS_CHECK(conf.find("upstream") != std::string::npos);
      NS_CHECK_EQ(conf.find("eth9"), std::string::npos);
      auto r = nrv::test::run_program({"timeout", "5", "igmpproxy", "-n", "-d", root.at("/tmp/igmpproxy.conf")});
      const std::string out = r.out + r.err;
      NS_CHECK_EQ(out.find("Unable to load config"), std::string::npos);
      NS_CHECK(out.find("MRT_INIT") != std::string::npos);
      if (out.find("MRT_INIT") == std::string::npos) nrv::test::ns_fail(__FILE__, __LINE__, conf + out);
    });
  }
}

}  // namespace
