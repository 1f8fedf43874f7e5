// start_wan by protocol, in record mode (network changes and outside
// commands written to the call log) inside a throwaway namespace whose only
// interface besides lo is the WAN port "eth1", so nothing is read from the
// host's interfaces.
#include <sys/stat.h>

#include <string>

#include "platform/sys/board.h"
#include "wan/uplink_prep.h"
#include "wan/wan_fixture.h"

using namespace wantest;
using nrv::test::sh;
using nrv::test::TempRoot;

namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

struct StartCase {
  const char* name;
  std::map<std::string, std::string> settings;
  const char* row;  // "wan_boot" or "wan_redial"
  void (*check)(const TempRoot& root, const std::string& calls, const std::string& log);
};

void run_case(const StartCase& c) {
  TempRoot root;
  write_stand_ins(root);
  set({{"wan_ifname", "eth1"}, {"lan_ifname", "br0"}, {"et0macaddr", "02:00:00:00:00:10"},
       {"ppp_username", "isp-user"}, {"ppp_passwd", "pw"}, {"lan_proto", "static"}});
  set(c.settings);
  EXPECT_IN_NETNS([&] {
    sh("ip link add eth1 type veth peer name eth1p");
    auto r = service(root, {c.row, "start"}, {{"NRV_SYS", "record"}, {"NRV_RECORD_COMMANDS", "1"}});
    NS_CHECK_EQ(r.status, 0);
    std::string calls = root.calls();
    for (size_t at; (at = calls.find(root.path())) != std::string::npos;) calls.replace(at, root.path().size(), "$ROOT");
    c.check(root, calls, root.log());
  });
}

TEST_F(WanKernelTest, StartWanByProtocol) {
  const StartCase cases[] = {
      {"PPPoE without MTU by hand: 1492, options on the port, pppd, redial at boot",
       {{"wan_proto", "pppoe"}, {"mtu_enable", "0"}, {"wan_mtu", "1500"}},
       "wan_boot",
       [](const TempRoot& root, const std::string& calls, const std::string& log) {
         NS_CHECK_EQ(get("mtu_enable"), "1");
         NS_CHECK_EQ(get("wan_mtu"), "1492");
         NS_CHECK(has(root.read("/tmp/ppp/options.pppoe"), "\nnic-eth1\n"));
         struct stat st {};
         NS_CHECK(stat(root.at("/tmp/ppp/options.pppoe").c_str(), &st) == 0 && (st.st_mode & 0777) == 0600);
         NS_CHECK(has(calls, "exec pppd file $ROOT/tmp/ppp/options.pppoe\n"));
         NS_CHECK(has(calls, "ip link set dev eth1 address 02:00:00:00:00:11\n"));
         NS_CHECK(has(calls, "insmod ppp_generic\n") && has(calls, "insmod pppoe\n"));
         NS_CHECK(has(calls, "exec /tmp/ppp/redial 30\n"));
         NS_CHECK(has(log, "ppp_redial: ppp_redial successfully started\n"));
         NS_CHECK(!has(log, "start_dhcpc"));
       }},
      {"PPPoE on a VDSL line with IPTV: VLAN 8 with its DHCP client, the session on VLAN 7",
       {{"wan_proto", "pppoe"}, {"wan_ifname", "vlan2"}, {"wan_vdsl", "1"}, {"dtag_vlan8", "1"}, {"dtag_bng", "0"}},
       "wan_boot",
       [](const TempRoot& root, const std::string& calls, const std::string&) {
         NS_CHECK(has(calls, "exec vconfig set_name_type DEV_PLUS_VID\nexec vconfig add eth0 8\n"));
         NS_CHECK(has(calls, "exec vconfig add eth0 7\n"));
         NS_CHECK_EQ(get("tvnicfrom"), "eth0.0008");
         NS_CHECK(has(calls, "exec udhcpc -i eth0.0008 -p $ROOT/var/run/udhcpc_tv.pid -s $ROOT/tmp/dhcpc_tv -O routes "
                             "-O msstaticroutes -O staticroutes\n"));
         NS_CHECK(has(root.read("/tmp/ppp/options.pppoe"), "\nnic-eth0.0007\n"));
       }},
      {"PPPoE on demand just applied: provisional addresses, wan_done, the forced dial",
       {{"wan_proto", "pppoe"}, {"ppp_demand", "1"}, {"action_service", "start_pppoe"}},
       "wan_redial",
       [](const TempRoot&, const std::string& calls, const std::string&) {
         NS_CHECK(has(calls, "sleep 3\nsleep 1\n"));  // the forced dial after 3 s
         NS_CHECK(!has(calls, "redial"));
         NS_CHECK_EQ(get("action_service"), "");
         NS_CHECK_EQ(get("wanup"), "1");
       }},
      {"PPTP over a static carrier: MTU 1460, secrets, server route, pppd",
       {{"wan_proto", "pptp"}, {"wan_mtu", "1500"}, {"wan_ipaddr", "192.0.2.2"}, {"wan_netmask", "255.255.255.0"},
        {"pptp_wan_gateway", "192.0.2.1"}, {"pptp_server_name", "198.51.100.7"}},
       "wan_boot",
       [](const TempRoot& root, const std::string& calls, const std::string&) {
         NS_CHECK_EQ(get("wan_mtu"), "1460");
         NS_CHECK_EQ(root.read("/tmp/ppp/chap-secrets"), "\"isp-user\" * \"pw\" *\n");
         NS_CHECK_EQ(get("pptp_server_ip"), "198.51.100.7");
         NS_CHECK(has(calls, "ip route add 198.51.100.7/32 via 192.0.2.1 dev eth1 metric 0\n"));
         NS_CHECK(has(calls, "exec pppd file $ROOT/tmp/ppp/options.pptp\n"));
         NS_CHECK(has(root.read("/tmp/ppp/options.pptp"), "\npty 'pptp 198.51.100.7 --localbind 192.0.2.2 --nolaunchpppd'\n"));
       }},
      {"PPTP with an MTU of 1000: raised to 1200", {{"wan_proto", "pptp"}, {"wan_mtu", "1000"}}, "wan_redial",
       [](const TempRoot&, const std::string&, const std::string&) { NS_CHECK_EQ(get("wan_mtu"), "1200"); }},
      {"DHCP: the client on the port", {{"wan_proto", "dhcp"}}, "wan_boot",
       [](const TempRoot&, const std::string& calls, const std::string&) {
         NS_CHECK(has(calls, "exec udhcpc -i eth1 -p $ROOT/var/run/udhcpc.pid -s $ROOT/tmp/dhcpc -O routes "
                             "-O msstaticroutes -O staticroutes\n"));
       }},
      {"disabled: no MAC written, MTU normalised, the address stored, wan_done on no face",
       {{"wan_proto", "disabled"}, {"mtu_enable", "0"}, {"wan_mtu", "1400"}},
       "wan_boot",
       [](const TempRoot&, const std::string& calls, const std::string& log) {
         NS_CHECK(!has(calls, " address "));
         NS_CHECK_EQ(get("wan_mtu"), "1500");
         NS_CHECK(!get("wan_hwaddr").empty());
         NS_CHECK_EQ(get("wanup"), "1");
         NS_CHECK(!has(log, "start_dhcpc"));
       }},
  };
  for (const StartCase& c : cases) {
    SCOPED_TRACE(c.name);
    run_case(c);
  }
}

TEST_F(WanKernelTest, StopWanTakesTheUplinkDown) {
  set({{"wan_proto", "dhcp"}, {"wan_ifname", "eth1"}, {"wanup", "1"}, {"wan_get_dns", "10.0.0.53"},
       {"pppd_pppifname", "ppp0"}, {"3gdata", "sierradirectip"}, {"3gcontrol", "/dev/ttyUSB0"}});
  root_.write("/tmp/.wanuptime", "42");
  root_.write("/tmp/ppp/link", "ppp0");
  root_.write("/var/run/udhcpc.pid", "1\n");  // stale: never signalled
  EXPECT_IN_NETNS([this] {
    sh("ip link add eth1 type veth peer name eth1p && ip link set eth1 up");
    auto r = service(root_, {"wan", "stop"}, {{"NRV_SYS", "record"}, {"NRV_RECORD_COMMANDS", "1"}});
    NS_CHECK_EQ(r.status, 0);
    NS_CHECK_EQ(get("wanup"), "0");
    NS_CHECK_EQ(get("wan_get_dns"), "");
    NS_CHECK_EQ(get("pppd_pppifname"), "");
    NS_CHECK(!root_.exists("/tmp/.wanuptime") && !root_.exists("/tmp/ppp/link"));
    const std::string calls = root_.calls();
    NS_CHECK(has(calls, "exec comgt -d /dev/ttyUSB0 -s " + root_.at("/etc/comgt/hangup-dip.comgt") + "\n"));
    NS_CHECK(has(calls, "ip link set dev eth1 down\n"));
    NS_CHECK(has(root_.log(), "udhcpc: /var/run/udhcpc.pid names no running DHCP client\n"));
    NS_CHECK(!has(calls, "kill"));
  });
}

TEST(WanPrep, MtuByProtocol) {
  struct Case {
    const char* proto;
    bool enable;
    int mtu;
    std::optional<int> want;
    bool sets_enable;
  };
  const Case cases[] = {
      {"pppoe", false, 1500, 1492, true}, {"pppoe", true, 1500, 1492, false}, {"pppoe_dual", true, 500, 576, false},
      {"pppoe", true, 1400, std::nullopt, false}, {"pptp", false, 1500, 1460, false}, {"l2tp", true, 1000, 1200, false},
      {"pptp", true, 1300, std::nullopt, false}, {"static", false, 1400, 1500, false}, {"dhcp", true, 100, 576, false},
      {"dhcp", true, 9000, std::nullopt, false},
  };
  for (const Case& c : cases) {
    auto got = nrv::wan::normalise_mtu(c.proto, c.enable, c.mtu);
    EXPECT_EQ(got.wan_mtu, c.want) << c.proto << " " << c.mtu;
    EXPECT_EQ(got.enable, c.sets_enable) << c.proto << " " << c.mtu;
  }
}

TEST(WanPrep, MacChoice) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> settings;
    const char* proto;
    const char* phys;
    std::optional<std::string> client;
    const char* brand;  // board description, "" for none
    const char* want;
  };
  const Case cases[] = {
      {"cloned", {{"mac_clone_enable", "1"}, {"def_hwaddr", "02:aa:00:00:00:01"}}, "dhcp", "eth1", {}, "",
       "02:AA:00:00:00:01"},
      {"clone of all zeros is no clone", {{"mac_clone_enable", "1"}, {"def_hwaddr", "00:00:00:00:00:00"}}, "dhcp",
       "eth1", {}, "", "02:00:00:00:00:11"},
      {"default: one up", {}, "dhcp", "eth1", {}, "", "02:00:00:00:00:11"},
      {"default, disabled uplink: the base MAC", {{"wan_proto", "disabled"}}, "disabled", "eth1", {}, "",
       "02:00:00:00:00:10"},
      {"default on board 48409: the base MAC", {}, "dhcp", "eth1", {}, "brand=48409\n", "02:00:00:00:00:10"},
      {"default with ports swapped: the second port's, one up", {{"port_swap", "1"}, {"et1macaddr", "02:00:00:00:01:00"}},
       "dhcp", "eth1", {}, "", "02:00:00:00:01:01"},
      {"station carries the uplink: two up", {}, "dhcp", "wlan0", std::string("wlan0"), "", "02:00:00:00:00:12"},
      {"PPP over a station, ports swapped", {{"port_swap", "1"}}, "pppoe", "wlan0", std::string("wlan0"), "",
       "02:00:00:00:00:13"},
      {"station on board 48409: the radio's", {{"pci/1/1/macaddr", "02:bb:00:00:00:05"}}, "pptp", "eth1",
       std::string("wlan0"), "brand=48409\n", "02:BB:00:00:00:05"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempRoot root;
    if (*c.brand) root.write("/etc/board", c.brand);
    nrv::board_reset_for_tests();
    nvram_set("et0macaddr", "02:00:00:00:00:10");
    nvram_set("wan_proto", c.proto);
    for (const auto& [k, v] : c.settings) nvram_set(k, v);
    EXPECT_EQ(nrv::wan::wan_choose_mac(c.proto, c.phys, c.client), c.want);
  }
  nrv::board_reset_for_tests();
}

}  // namespace
