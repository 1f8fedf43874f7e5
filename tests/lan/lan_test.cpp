// The LAN bridge built for real in a throwaway network namespace: veth pairs
// named as the board's ports, the real binary, kernel state read back.
#include <unistd.h>

#include <algorithm>
#include <string>

#include "lan/lan.h"
#include "lan/lan_fixture.h"
#include "platform/net/net.h"

using namespace lantest;
using nrv::test::ip_json;
using nrv::test::sh;
using nrv::test::TempRoot;

namespace {

// The kernel reports MAC addresses in lower case while the settings hold them in upper case, so
// the kernel's side goes through here before a comparison.
std::string upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), ::toupper);
  return s;
}

// What a LAN start leaves behind, for comparing two starts.
std::string lan_state(const TempRoot& root) {
  // Routes are reduced to "dst@dev" in the order ip lists them. A duplicate or a reordered route
  // therefore changes the string, while a change of gateway or metric alone does not.
  std::string routes;
  auto r = ip_json({"ip", "-j", "route", "show", "table", "main"});
  for (size_t i = 0; i < r.size(); ++i) routes += r[i]["dst"].str() + "@" + r[i]["dev"].str() + " ";
  return "ports=" + ports_of("br0") + "\nbr0=" + addrs("br0") + "\nlo=" + addrs("lo") + "\nmac=" + mac("br0") +
         "\nroutes=" + routes + "\nhosts=" + root.read("/tmp/hosts") + "lan_hwaddr=" + nvram_safe_get("lan_hwaddr");
}

TEST_F(LanKernelTest, BridgeWithPortsMacAddressHostsAndAClientPings) {
  set({{"lan_ipaddr", "192.168.77.1"},
       {"lan_netmask", "255.255.255.0"},
       {"lan_gateway", "192.168.77.254"},
       {"router_name", "gw"},
       {"lan_domain", "lan"},
       {"eth0_hwaddr", "02:00:00:00:0e:01"}});
  EXPECT_IN_NETNS([this] {
    // The client lives in a namespace of its own behind ixp0.
    std::string pid = sh("unshare -n sleep 60 >/dev/null 2>&1 & echo $!");
    // The newline after the pid would break the /proc path and the commands built from it.
    pid.erase(pid.find_last_not_of("\n") + 1);
    // unshare runs in the background, so the pid may still be in the test's own namespace. This
    // waits up to ten rounds of 0.1 s for the two namespace links to differ and fails otherwise;
    // going on too early would put c0 on the wrong side.
    sh("for i in 1 2 3 4 5 6 7 8 9 10; do [ \"$(readlink /proc/" + pid + "/ns/net)\" != \"$(readlink /proc/self/ns/net)\" ] && exit 0; sleep 0.1; done; exit 1");
    sh("ip link add ixp0 type veth peer name c0 netns " + pid);
    sh("ip link add ixp1 type veth peer name ixp1p && ip link add eth0 type veth peer name eth0p");
    // A veth end has carrier only while its peer is up. The peer of ixp0 is c0, which comes up
    // later with the client.
    sh("ip link set ixp1p up && ip link set eth0p up");

    auto r = service(root_, {"lan", "start"});
    NS_CHECK_EQ(r.status, 0);
    NS_CHECK(r.err.find("check ixp0\nname=[ixp0] lan_ifname=[br0]\n") != std::string::npos);
    // Nothing between the two "check" lines means that ixp1, the uplink, was looked at but not put
    // into the bridge.
    NS_CHECK(r.err.find("check ixp1\ncheck eth0\n") != std::string::npos);
    NS_CHECK_EQ(ports_of("br0"), "ixp0 eth0");
    NS_CHECK_EQ(master("ixp1"), "");
    NS_CHECK(up("br0") && up("ixp0") && up("eth0"));
    NS_CHECK_EQ(mac("eth0"), "02:00:00:00:0e:01");
    NS_CHECK_EQ(addrs("br0"), "192.168.77.1/24 brd 192.168.77.255");
    NS_CHECK_EQ(std::string(nvram_safe_get("lan_hwaddr")), upper(mac("br0")));
    NS_CHECK_EQ(addrs("lo"), "127.0.0.1/8 brd 127.255.255.255");
    NS_CHECK_EQ(ip_json({"ip", "-j", "route", "show", "table", "main", "dev", "lo"})[0]["dst"].str(), "127.0.0.0/8");
    auto def = ip_json({"ip", "-j", "route", "show", "default"});
    NS_CHECK_EQ(def[0]["gateway"].str() + " " + def[0]["dev"].str(), "192.168.77.254 br0");
    NS_CHECK_EQ(root_.read("/tmp/hosts"), "127.0.0.1\tlocalhost\n192.168.77.1\tgw\n192.168.77.1\tgw.lan\n");
    NS_CHECK_EQ(std::string(nvram_safe_get("wan_ifname")), "ixp1");
    NS_CHECK_EQ(std::string(nvram_safe_get("wan_ifnames")), "ixp1");
    // The list names candidates, not ports found: eth1 and the radios do not exist in this
    // namespace, and the uplink ixp1 is in it too.
    NS_CHECK_EQ(std::string(nvram_safe_get("lan_ifnames")), "ixp0 ixp1 eth0 eth1 wlan0 wlan1 wlan2 wlan3 ofdm");
    NS_CHECK_EQ(std::string(nvram_safe_get("et0macaddr")), upper(link("ixp0")["address"].str()));
    // The EAP relay gets every wired candidate, the uplink among them.
    NS_CHECK(cmds().find("ead -d ixp0 -d ixp1 -d eth0 -B\n") != std::string::npos);
    NS_CHECK(cmds().find("gratarp br0\n") != std::string::npos);

    // The client's link comes up just before the ping. With -w 5 ping keeps sending until one
    // reply arrives or five seconds pass, which covers the time the bridge port needs to start
    // forwarding.
    sh("nsenter -t " + pid + " -n sh -c 'ip addr add 192.168.77.50/24 dev c0 && ip link set c0 up && "
       "ping -q -c 1 -w 5 192.168.77.1 >/dev/null'");

    // A second start gives the same state and no duplicate lines.
    const std::string first = lan_state(root_);
    NS_CHECK_EQ(service(root_, {"lan", "start"}).status, 0);
    NS_CHECK_EQ(lan_state(root_), first);
    // ip reports "File exists" when an address, route or link is added twice, so a second start
    // must not blindly repeat its adds.
    NS_CHECK(root_.log().find("File exists") == std::string::npos);
    // The client kept its address, so this shows that the restarted LAN still carries its traffic.
    sh("nsenter -t " + pid + " -n ping -q -c 1 -w 5 192.168.77.1 >/dev/null");

    NS_CHECK_EQ(service(root_, {"lan", "stop"}).status, 0);
    NS_CHECK(!ifexists("br0"));
    NS_CHECK(!up("ixp0") && !up("eth0"));
    NS_CHECK_EQ(master("eth0"), "");
    // The sleep holds the client's namespace open and would otherwise run on after the test.
    sh("kill " + pid);
  });
}

// One case's root: the stand-ins, its board, a LAN address and its settings.
void prepare(const TempRoot& root, const char* board, const std::map<std::string, std::string>& settings) {
  // The case's settings are stored last, so they win over the default address and mask. An empty
  // board leaves /etc/board unwritten instead of writing an empty file.
  write_stand_ins(root);
  if (*board) root.write("/etc/board", board);
  set({{"lan_ipaddr", "192.168.1.1"}, {"lan_netmask", "255.255.255.0"}});
  set(settings);
}

struct LayoutCase {
  const char* name;
  std::map<std::string, std::string> settings;
  const char* board;
  const char* bridge_ports;
  // Empty when no wired port is the uplink, as with the mobile one; the check that the uplink has
  // no master is then left out.
  const char* wan_ifname;
  const char* outside;  // "dev=addrs" of a port left out, or ""
};

TEST_F(LanKernelTest, PortLayouts) {
  // Taking eth0 as second WAN port frees ixp1 for the bridge. On the board without ixp1 the uplink
  // falls to ixp0 and leaves eth0 alone in the bridge, but with "wan_proto" 3g no wired uplink is
  // needed and ixp0 joins as well.
  const LayoutCase cases[] = {
      {"second WAN port", {{"wan_ifname2", "eth0"}}, "", "ixp0 ixp1", "eth0", ""},
      {"unbridged port with its own address",
       {{"eth0_bridged", "0"}, {"eth0_ipaddr", "10.9.0.1"}, {"eth0_netmask", "255.255.0.0"}},
       "",
       "ixp0",
       "ixp1",
       "eth0=10.9.0.1/16 brd 10.9.255.255"},
      {"board without ixp1 in the list", {}, "brand=10511\n", "eth0", "ixp0", ""},
      {"board without ixp1, mobile uplink", {{"wan_proto", "3g"}}, "brand=10511\n", "ixp0 eth0", "", ""},
      {"port assigned to another bridge", {{"bridgesif", "br1>eth0"}}, "", "ixp0", "ixp1", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has a root of its own, so the command log searched below holds no lines of an
    // earlier case.
    TempRoot root;
    prepare(root, c.board, c.settings);
    EXPECT_IN_NETNS([&] {
      // All three ports exist in all cases, even ixp1 on the board without it. The layout must
      // come from the settings and the board, not from which interfaces are present.
      sh("for p in ixp0 ixp1 eth0; do ip link add $p type veth peer name ${p}p; done");
      sh("ip link add br1 type bridge");
      NS_CHECK_EQ(service(root, {"lan", "start"}).status, 0);
      NS_CHECK_EQ(ports_of("br0"), c.bridge_ports);
      NS_CHECK_EQ(std::string(nvram_safe_get("wan_ifname")), c.wan_ifname);
      if (*c.outside) {
        std::string o = c.outside, dev = o.substr(0, o.find('='));
        NS_CHECK_EQ(dev + "=" + addrs(dev), o);
        NS_CHECK_EQ(master(dev), "");
        NS_CHECK(root.read("/cmds.log").find("gratarp " + dev + "\n") != std::string::npos);
      }
      if (c.settings.count("bridgesif")) NS_CHECK_EQ(master("eth0"), "br1");
      if (*c.wan_ifname) NS_CHECK_EQ(master(c.wan_ifname), "");
    });
  }
}

struct MacCase {
  const char* name;
  std::map<std::string, std::string> settings;
  const char* board;
  const char* et0;     // "et0macaddr" after the start
  bool repaired;       // "event 5 1 15" ran and br0 carries et0macaddr
  const char* wifi0;   // MAC of wifi0 after the start
};

// The board whose base MAC was once stored without colons takes it again
// from the first radio's; a cloned radio MAC needs a MAC of its own.
TEST_F(LanKernelTest, BoardMacRepairAndClonedRadioMac) {
  // In the repaired case the result ends in 55, which is wl0_hwaddr's 56 less one and also the
  // stored digits with their colons put back. The same broken value on another board stays as it
  // is.
  const MacCase cases[] = {
      {"base MAC without colons", {{"et0macaddr", "021122334455"}, {"wl0_hwaddr", "02:11:22:33:44:56"}},
       "brand=15895\n", "02:11:22:33:44:55", true, "02:00:00:00:0f:00"},
      {"sound base MAC", {{"et0macaddr", "02:11:22:33:44:10"}, {"wl0_hwaddr", "02:11:22:33:44:56"}},
       "brand=15895\n", "02:11:22:33:44:10", false, "02:00:00:00:0f:00"},
      {"colons missing on another board", {{"et0macaddr", "021122334455"}, {"wl0_hwaddr", "02:11:22:33:44:56"}}, "",
       "021122334455", false, "02:00:00:00:0f:00"},
      {"cloned radio MAC",
       {{"et0macaddr", "02:11:22:33:44:10"}, {"mac_clone_enable", "1"}, {"def_whwaddr", "02:00:00:00:0f:01"}}, "",
       "02:11:22:33:44:10", false, "02:00:00:00:0f:01"},
      {"cloned wired MAC alone leaves the radio",
       {{"et0macaddr", "02:11:22:33:44:10"},
        {"mac_clone_enable", "1"},
        {"def_hwaddr", "02:00:00:00:0e:01"},
        {"def_whwaddr", "00:00:00:00:00:00"}},
       "", "02:11:22:33:44:10", false, "02:00:00:00:0f:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempRoot root;
    prepare(root, c.board, c.settings);
    EXPECT_IN_NETNS([&] {
      // wifi0 starts up and with a known MAC, so that a change of either shows.
      sh("ip link add ixp0 type veth peer name ixp0p && ip link add wifi0 address 02:00:00:00:0f:00 type veth peer "
         "name wifi0p && ip link set wifi0 up");
      NS_CHECK_EQ(service(root, {"lan", "start"}).status, 0);
      NS_CHECK_EQ(std::string(nvram_safe_get("et0macaddr")), c.et0);
      const bool event = root.read("/cmds.log").find("event 5 1 15\n") != std::string::npos;
      NS_CHECK_EQ(event, c.repaired);
      if (c.repaired) {
        NS_CHECK_EQ(std::string(nvram_safe_get("lan_hwaddr")), "02:11:22:33:44:55");
        NS_CHECK_EQ(mac("br0"), "02:11:22:33:44:55");
      } else {
        // Without a repair br0's MAC follows from ports with random addresses, so the test can
        // only ask that the setting and the bridge agree.
        NS_CHECK_EQ(std::string(nvram_safe_get("lan_hwaddr")), upper(mac("br0")));
      }
      NS_CHECK_EQ(mac("wifi0"), c.wifi0);
      // A radio whose MAC is to stay must not be taken down either. For the cloned MAC the link
      // state is left open.
      if (std::string(c.wifi0) == "02:00:00:00:0f:00") NS_CHECK(up("wifi0"));
    });
  }
}

// The duplicate check reads words split by blanks and tabs; bad names and
// addresses add nothing.
TEST(LanHosts, EntriesAreCheckedAndNotRepeated) {
  TempRoot root;
  root.write("/tmp/hosts", "10.0.0.5 \t gw.lan\tother\n");
  nvram_set("lan_domain", "lan");
  // The last argument 1 appends the domain, so the word looked for is "gw.lan", which the file
  // has: success, and no new line. With 0 below, plain "gw" is not found, because "gw.lan" is a
  // different word, and it is added.
  EXPECT_EQ(add_host_entry("gw", "192.168.1.1", 1), 0);
  EXPECT_EQ(add_host_entry("other", "192.168.1.1", 0), 0);
  EXPECT_EQ(add_host_entry("gw", "192.168.1.1", 0), 0);
  // localhost is written without the domain although the argument asks for it.
  EXPECT_EQ(add_host_entry("localhost", "127.0.0.1", 1), 0);
  EXPECT_EQ(add_host_entry("gw2", "192.168.1.300", 0), -1);
  // A blank inside the name would make two names of it in the file. Bad input returns -1, but an
  // empty name counts as nothing to do and returns 0.
  EXPECT_EQ(add_host_entry("gw 2", "192.168.1.2", 0), -1);
  EXPECT_EQ(add_host_entry("", "192.168.1.2", 0), 0);
  EXPECT_EQ(root.read("/tmp/hosts"), "10.0.0.5 \t gw.lan\tother\n192.168.1.1\tgw\n127.0.0.1\tlocalhost\n");
}

// The whole table in one write: the router's lines, then the extra hosts
// qualified with the LAN domain, each host once, bad ones left out.
TEST(LanHosts, WholeTableWithExtraHosts) {
  TempRoot root;
  root.write("/tmp/hosts", "10.9.9.9\told\n");
  nvram_set("lan_domain", "lan");
  nvram_set("router_name", "gw");
  nvram_set("lan_ipaddr", "192.168.1.1");
  // The first "nas" wins over the second, and the extra "gw" becomes "gw.lan", which the router
  // already has. The address ending in 300 is left out without making the whole call fail.
  EXPECT_EQ(write_lan_hosts({{"nas", "192.168.1.20"}, {"nas", "192.168.1.21"}, {"gw", "192.168.1.9"},
                             {"tv", "192.168.1.300"}, {"pc", "192.168.1.22"}}),
            0);
  EXPECT_EQ(root.read("/tmp/hosts"),
            "127.0.0.1\tlocalhost\n192.168.1.1\tgw\n192.168.1.1\tgw.lan\n192.168.1.20\tnas.lan\n192.168.1.22\tpc.lan\n");
}

}  // namespace
