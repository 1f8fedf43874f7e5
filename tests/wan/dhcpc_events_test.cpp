// The DHCP hooks' events by protocol, in record mode (kernel changes and
// outside commands written to the call log): tunnel carriers, the update
// event, the IPTV client, hostile lease values; and the pppoecd redial.
#include <string>

#include "wan/wan_fixture.h"

using namespace wantest;
using nrv::test::TempRoot;

namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Both switches are set together: by their names and the assertions below, one covers the kernel
// changes and the other the outside commands, so a test can look for either in `root.calls()`.
const std::map<std::string, std::string> kRecord = {{"NRV_SYS", "record"}, {"NRV_RECORD_COMMANDS", "1"}};

// Runs one event through `service` with the lease values passed as environment variables. `env` is
// taken by value, so a shared map such as kLease is not changed by a call.
nrv::test::RunResult hook(const TempRoot& root, const std::vector<std::string>& args,
                          std::map<std::string, std::string> env) {
  // `insert` leaves keys that are already present, so a test that passes its own NRV_SYS would
  // override the record mode.
  env.insert(kRecord.begin(), kRecord.end());
  return service(root, args, env);
}

const std::map<std::string, std::string> kLease = {{"interface", "eth1"}, {"ip", "192.0.2.10"},
                                                   {"subnet", "255.255.255.0"}, {"router", "192.0.2.1 192.0.2.254"},
                                                   {"dns", "192.0.2.53"}, {"domain", "isp.example"},
                                                   {"lease", "3600"}};

// 22 is EINVAL: a missing event, an unknown event word, a missing session number and the session
// number 2 are each refused with it.
TEST(DhcpcEvents, EventWordsAndArguments) {
  TempRoot root;
  write_stand_ins(root);
  EXPECT_EQ(hook(root, {"dhcpc", "main"}, {}).status, 22);
  EXPECT_EQ(hook(root, {"dhcpc", "main", "leasefail"}, {}).status, 22);
  EXPECT_EQ(hook(root, {"dhcpc_tv", "main"}, {}).status, 22);
  EXPECT_EQ(hook(root, {"disconnected_pppoe", "main"}, {}).status, 22);
  EXPECT_EQ(hook(root, {"disconnected_pppoe", "main", "2"}, {}).status, 22);
  // The hook link's own name reaches the same row.
  auto r = nrv::test::run_service({"deconfig"}, {{"NRV_ROOT", root.path()}, {"NRV_SYS", "record"}, {"interface", "eth1"}},
                                  "dhcpc");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(get("wan_ipaddr"), "0.0.0.0");
  EXPECT_EQ(get("wan_lease"), "0");
}

// The stored address differs from the lease's (.9 against .10), so the key must really be
// rewritten while the interface and routes stay untouched.
TEST(DhcpcEvents, UpdateChangesKeysOnly) {
  TempRoot root;
  write_stand_ins(root);
  set({{"wan_proto", "dhcp"}, {"wan_ipaddr", "192.0.2.9"}, {"wan_netmask", "255.255.255.0"}});
  ASSERT_EQ(hook(root, {"dhcpc", "main", "update"}, kLease).status, 0);
  EXPECT_EQ(get("wan_ipaddr"), "192.0.2.10");
  EXPECT_EQ(get("wan_gateway"), "192.0.2.1");
  EXPECT_EQ(get("wan_lease"), "3600");
  EXPECT_TRUE(has(root.calls(), "hostname "));
  EXPECT_FALSE(has(root.calls(), "ip addr") || has(root.calls(), "ip route"));
}

TEST(DhcpcEvents, HostileLeaseValuesAreLeftOut) {
  TempRoot root;
  write_stand_ins(root);
  set({{"wan_proto", "dhcp"}, {"wan_get_domain", "old.example"}});
  auto env = kLease;
  // Copied whole into a line-based configuration file, the part after the newline would become a
  // line of its own.
  env["domain"] = "isp.example\nserver=/x/6.6.6.6";
  // Bad words are dropped one by one: the addresses on both sides of `$(reboot)` are kept, and the
  // refusal is still logged.
  env["dns"] = "192.0.2.53 $(reboot) 192.0.2.54";
  env["staticroutes"] = "route add -net 0.0.0.0 dev evil0";
  ASSERT_EQ(hook(root, {"dhcpc", "main", "bound"}, env).status, 0);
  EXPECT_EQ(get("wan_get_domain"), "isp.example");  // the first word that is a domain name, nothing after it
  EXPECT_EQ(get("wan_get_dns"), "192.0.2.53 192.0.2.54");
  EXPECT_FALSE(root.exists("/tmp/udhcpstaticroutes"));
  for (const char* key : {"dns", "staticroutes"})
    EXPECT_TRUE(has(root.log(), std::string("dhcpc: ") + key + " refused")) << key;
  EXPECT_FALSE(has(root.calls(), "evil0"));
  // The bad values set above stay in `env`. An exit status keeps only the low 8 bits, so -1
  // arrives as 255.
  env["ip"] = "192.0.2.10; reboot";
  env["interface"] = "eth1; reboot";
  EXPECT_EQ(hook(root, {"dhcpc", "main", "renew"}, env).status, 255);  // -1: no interface to configure
}

TEST(DhcpcEvents, L2tpCarrierLeaseStartsTheTunnel) {
  TempRoot root;
  write_stand_ins(root);
  set({{"wan_proto", "l2tp"}, {"l2tp_use_dhcp", "1"}, {"l2tp_server_name", "198.51.100.7"}, {"wan_netmask", "0.0.0.0"},
       {"ppp_username", "isp-user"}, {"ppp_passwd", "pw"}, {"wan_ifname", "eth1"}});
  ASSERT_EQ(hook(root, {"dhcpc", "main", "bound"}, kLease).status, 0);
  const std::string calls = root.calls();
  EXPECT_TRUE(has(calls, "ip addr add 192.0.2.10/24")) << calls;
  // Host routes (/32) hold the name server and the tunnel server on the carrier's gateway; they
  // win over any default route, including one through the tunnel itself.
  EXPECT_TRUE(has(calls, "ip route add 192.0.2.53/32 via 192.0.2.1 dev eth1")) << calls;
  EXPECT_TRUE(has(calls, "ip route add 198.51.100.7/32 via 192.0.2.1 dev eth1")) << calls;
  EXPECT_TRUE(has(calls, "exec xl2tpd -c " + root.at("/tmp/xl2tpd/xl2tpd.conf"))) << calls;
  EXPECT_EQ(get("l2tp_server_ip"), "198.51.100.7");
  EXPECT_EQ(get("wan_gateway_buf"), "192.0.2.1");
  EXPECT_EQ(get("wan_netmask"), "0.0.0.0");  // a carrier's mask stays with the interface
  EXPECT_EQ(get("dhcpc_done"), "1");
  EXPECT_TRUE(has(root.read("/tmp/xl2tpd/xl2tpd.conf"), "[lac 198.51.100.7]\nlns = 198.51.100.7\n"));
}

// Names under .invalid are reserved and never resolve, so the lookup fails on any machine and the
// stored address must serve.
TEST(DhcpcEvents, PptpCarrierKeepsTheServerAddressWhenTheNameDoesNotResolve) {
  TempRoot root;
  write_stand_ins(root);
  set({{"wan_proto", "pptp"}, {"pptp_use_dhcp", "1"}, {"pptp_server_name", "vpn.invalid"},
       {"pptp_server_ip", "198.51.100.9"}});
  ASSERT_EQ(hook(root, {"dhcpc", "main", "bound"}, kLease).status, 0);
  EXPECT_EQ(get("pptp_server_ip"), "198.51.100.9");
  EXPECT_TRUE(has(root.calls(), "ip route add default via 192.0.2.1 dev eth1")) << root.calls();
  EXPECT_EQ(get("dhcpc_done"), "1");
}

TEST(DhcpcEvents, IptvLeaseConfiguresItsVlan) {
  TempRoot root;
  write_stand_ins(root);
  auto env = kLease;
  env["interface"] = "eth0.0008";
  env["staticroutes"] = "239.0.0.0/8 192.0.2.1";
  ASSERT_EQ(hook(root, {"dhcpc_tv", "main", "bound"}, env).status, 0);
  EXPECT_EQ(get("tvnicaddr"), "192.0.2.10");
  EXPECT_TRUE(has(root.calls(), "ip addr add 192.0.2.10/24 broadcast 192.0.2.255 dev eth0.0008")) << root.calls();
  EXPECT_EQ(root.read("/tmp/tvrouting"), "ip route add 239.0.0.0/8 via 192.0.2.1 dev eth0.0008\n");
  // Without any lease variables, not even an interface, this event still succeeds.
  EXPECT_EQ(hook(root, {"dhcpc_tv", "main", "deconfig"}, {}).status, 0);
}

// The settings reappear as arguments: the MTU 1492 as both -r and -t, the idle time 10 as 600 (10
// x 60).
TEST(PppoecdSession, DemandSessionDroppedIsDialledAgain) {
  TempRoot root;
  write_stand_ins(root);
  set({{"wan_ifname", "eth1"}, {"ppp_username", "isp-user"}, {"ppp_passwd", "s3cret-pass"}, {"ppp_demand", "1"},
       {"ppp_idletime", "10"}, {"ppp_redialperiod", "30"}, {"wan_mtu", "1492"}, {"pppoe_pid0", "1"},
       {"ppp_service", "isp"}, {"action_service", ""}});
  root.write("/tmp/ppp/link", "ppp0");
  ASSERT_EQ(hook(root, {"disconnected_pppoe", "main", "0"}, {}).status, 0);
  const std::string calls = root.calls();
  EXPECT_TRUE(has(calls, "exec pppoecd eth1 -u isp-user -p s3cret-pass -r 1492 -t 1492 -i 600 -I 10 -T 20 -P 0 -N 5 "
                         "-C disconnected_pppoe -R -s isp -k\n"))
      << calls;
  // Process 1 always exists, so a check for a live pid alone would not be enough to spare it.
  EXPECT_FALSE(has(calls, "kill"));  // the stored pid 1 is no pppoecd
  EXPECT_FALSE(root.exists("/tmp/ppp/link"));
  // The password does stand in the recorded command line above; only the log has to be free of it.
  EXPECT_FALSE(has(root.log(), "s3cret-pass"));
  // While the web interface applies a change, a drop is left alone.
  TempRoot root2;
  write_stand_ins(root2);
  set({{"ppp_demand", "1"}, {"action_service", "start_pppoe"}});
  // Leaving the drop alone counts as success, so the status is 0 and the missing pppoecd call is
  // what shows it.
  ASSERT_EQ(hook(root2, {"disconnected_pppoe", "main", "0"}, {}).status, 0);
  EXPECT_FALSE(has(root2.calls(), "pppoecd"));
}

}  // namespace
