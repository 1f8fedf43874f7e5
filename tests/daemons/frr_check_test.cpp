// The routing daemons' files read by FRR's own daemons in their dry-run
// mode ("-C -f FILE"), for a table of settings, hostile ones among them.
// The dry run exits 0 even on errors: its output is read for the lines
// that report a refused command. In a private mount namespace with fresh
// /var/run/frr and /var/log, where the daemons keep their state files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "service/dispatcher.h"
#include "service/service_table.h"
#include "platform/sys/root.h"
#include "store/nvram.h"
#include "support/netns.h"
#include "support/testenv.h"

namespace {

using nrv::test::TempRoot;

struct FrrCase {
  const char* what;
  std::vector<std::pair<std::string, std::string>> settings;
  std::vector<const char*> daemons;  // the files that must be written and pass
};

// The lines of a dry run that report a refused or unknown command.
std::string refusals(const std::string& output) {
  std::istringstream in(output);
  std::string out;
  for (std::string line; std::getline(in, line);)
    for (const char* bad : {"No such command", "Config Failed", "Unknown command", "Ambiguous command", "% "})
      if (line.find(bad) != std::string::npos) {
        out += line + "\n";
        break;
      }
  return out;
}

TEST(FrrCheck, GeneratedFilesPassTheDaemonsDryRun) {
  if (!nrv::test::can_use_netns()) GTEST_SKIP() << "needs root and a mount namespace";
  ASSERT_EQ(access("/usr/lib/frr/zebra", X_OK), 0) << "FRR is not installed (scripts/deps.sh installs it)";
  const std::vector<std::pair<std::string, std::string>> base = {
      {"lan_ifname", "br0"},      {"lan_ipaddr", "192.168.1.1"},  {"lan_netmask", "255.255.255.0"},
      {"wan_proto", "dhcp"},      {"wan_ifname", "eth1"},         {"wan_ipaddr", "203.0.113.7"},
      {"wan_netmask", "255.255.255.0"}, {"router_name", "edge1"}, {"zebra_log", "1"}};
  const std::vector<FrrCase> cases = {
      {"OSPF and BGP with a local AS",
       {{"wk_mode", "ospf bgp"}, {"routing_bgp_as", "65001"}, {"routing_bgp_neighbor_ip", "203.0.113.1"},
        {"routing_bgp_neighbor_as", "65002"}, {"routing_bgp_local_as", "65100"}},
       {"zebra", "ospfd", "bgpd"}},
      {"OSPF announcing the default route, BGP without a local AS",
       {{"wk_mode", "ospf bgp"}, {"ospfd_default_route", "1"}, {"routing_bgp_as", "4200000001"},
        {"routing_bgp_neighbor_ip", "203.0.113.1"}, {"routing_bgp_neighbor_as", "65002"}},
       {"zebra", "ospfd", "bgpd"}},
      {"OSPFv3 with WDS links and RIP both ways on the LAN",
       {{"wk_mode", "ospf6 router"}, {"wlan0_wds1_enable", "1"}, {"wlan0_wds1_if", "wds0.1"},
        {"wlan0_wds1_ospf", "20"}, {"wlan0_wds2_enable", "1"}, {"wlan0_wds2_if", "wds0.2"},
        {"dr_lan_tx", "2"}, {"dr_lan_rx", "1 2"}, {"dr_wan_tx", "0"}, {"dr_wan_rx", "2"}},
       {"zebra", "ospf6d", "ripd"}},
      {"hostile names and addresses",
       {{"wk_mode", "ospf bgp router"}, {"router_name", "edge1\npassword x"}, {"routing_bgp_as", "65001"},
        {"routing_bgp_neighbor_ip", "203.0.113.1\n neighbor 6.6.6.6 remote-as 1"}, {"routing_bgp_neighbor_as", "65002"},
        {"routing_bgp_local_as", "65001"}, {"dr_lan_tx", "2\n  network eth9"}, {"dr_wan_rx", "1"}},
       {"zebra", "ospfd", "bgpd", "ripd"}},
  };
  for (const FrrCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempRoot root;
    setenv("NRV_SYS", "record", 1);
    setenv("NRV_RECORD_COMMANDS", "1", 1);
    nrv::reset_environment_cache();
    root.write("/tmp/.keep", "");
    root.write("/etc/board", "radios=1\n");
    for (auto& [k, v] : base) nvram_set(k, v);
    for (auto& [k, v] : c.settings) nvram_set(k, v);
    const ServiceEntry* e = nrv::find_service(service_table(), "zebra");
    ASSERT_TRUE(e && e->start);
    e->start();
    for (const char* d : c.daemons) {
      const std::string file = root.read(std::string("/tmp/") + d + ".conf");
      ASSERT_FALSE(file.empty()) << d << "\n" << root.log();
      for (const char* injected : {"password", "neighbor 6.6.6.6", "network eth9"})
        EXPECT_EQ(file.find(injected), std::string::npos) << d << ":\n" << file;
    }
    EXPECT_IN_NETNS([&] {
      nrv::test::sh("mount -t tmpfs tmpfs /var/run && mkdir -m 1777 /var/run/frr && mount -t tmpfs -o mode=1777 tmpfs /var/log");
      for (const char* d : c.daemons) {
        const std::string path = root.at(std::string("/tmp/") + d + ".conf");
        auto r = nrv::test::run_program({"timeout", "20", std::string("/usr/lib/frr/") + d, "-C", "-f", path});
        NS_CHECK_EQ(r.status, 0);
        NS_CHECK_EQ(std::string(d) + ":\n" + refusals(r.out + r.err), std::string(d) + ":\n");
      }
    });
  }
}

}  // namespace
