// The switch files under "/proc/switch" (under the root prefix: no switch
// driver exists here) for two port layouts, and the router's own VLAN
// interfaces made by a vconfig stand-in in a namespace.
#include <string>

#include "lan/lan_fixture.h"
#include "platform/net/net.h"

using namespace lantest;
using nrv::test::sh;
using nrv::test::TempRoot;

namespace {

// Each portNvlans names positions in portvlanlist, not VLAN ids: position 1 holds "001", which is
// VLAN 1. The values from 16000 up are options of the port, not positions. In the results, port 1
// with 16000 becomes "1t", port 3 with 17000 alone gets 1000FD, port 2 with 17000 18000 19000 gets
// 10FD, and port 4 with 21000 is disabled.
const std::map<std::string, std::string> kPorts = {
    {"vlans", "1"},
    {"portvlanlist", "0 001 2 3 4 5 6 7 8 9 10 11 12 13 14 15"},
    {"port0vlans", "1"},
    {"port1vlans", "1 16000"},
    {"port2vlans", "1 17000 18000 19000"},
    {"port3vlans", "2 17000"},
    {"port4vlans", "2 21000"},
    {"port5vlans", "1 2 16000"},
    {"lan_ifnames", "vlan0 vlan1"},
    {"vlan0ports", "1 2 3 4 5*"},
    {"vlan2_bridged", "0"},
    {"vlan2_ipaddr", "10.2.0.1"},
    {"vlan2_netmask", "255.255.255.0"},
};

void make_switch(const TempRoot& root) {
  root.write("/proc/switch/eth0/enable", "");
  // The media files exist but start empty, so a port that the service leaves alone can be told
  // from one it sets. Port 5 gets no media file.
  for (int p = 0; p < 5; ++p) root.write("/proc/switch/eth0/port/" + std::to_string(p) + "/media", "");
}

std::string sw(const TempRoot& root, const std::string& rel) { return root.read("/proc/switch/eth0/" + rel); }

// The expected file contents for one port layout. The enable and media strings are indexed by the
// switch's own port number, after the port map is applied.
struct Layout {
  const char* name;
  const char* board;
  const char* vlan1;
  const char* vlan2;
  const char* enable;  // ports 0-5
  const char* media;   // ports 0-4, "-" for untouched
};

TEST_F(LanKernelTest, SwitchFilesForTwoPortLayouts) {
  // The settings are the same for both layouts; only the port map differs. With "4 3 2 1 0 5",
  // port 0 of the settings is switch port 4 and port 1 is switch port 3, so VLAN 1 turns from "0
  // 1t 2" into "4 3t 2", still in the order of the settings. The disabled port 4 becomes switch
  // port 0, which moves the 0 to the front of the enable string.
  const Layout layouts[] = {
      {"identity", "", " 0 1t 2 5*", " 3 4 5*", "1 1 1 1 0 1", "AUTO AUTO 10FD 1000FD -"},
      {"reversed ports", "portmap=4 3 2 1 0 5\n", " 4 3t 2 5*", " 1 0 5*", "0 1 1 1 1 1", "- 1000FD 10FD AUTO AUTO"},
  };
  for (const auto& l : layouts) {
    SCOPED_TRACE(l.name);
    TempRoot root;
    write_stand_ins(root);
    make_switch(root);
    if (*l.board) root.write("/etc/board", l.board);
    set(kPorts);
    EXPECT_IN_NETNS([&] {
      sh("ip link add br0 type bridge");
      auto r = service(root, {"setup_vlans", "start"});
      NS_CHECK_EQ(r.status, 0);
      NS_CHECK_EQ(sw(root, "vlan/1/ports"), l.vlan1);
      NS_CHECK_EQ(sw(root, "vlan/2/ports"), l.vlan2);
      // The ready-made vlan0ports setting is not copied here: no port list names position 0, so
      // VLAN 0 has no members.
      NS_CHECK_EQ(sw(root, "vlan/0/ports"), "");
      // VLAN 15 has no member either, yet its file is written.
      NS_CHECK(root.exists("/proc/switch/eth0/vlan/15/ports"));
      std::string enable, media;
      for (int p = 0; p < 6; ++p) enable += (p ? " " : "") + sw(root, "port/" + std::to_string(p) + "/enable");
      for (int p = 0; p < 5; ++p) {
        std::string m = sw(root, "port/" + std::to_string(p) + "/media");
        // An empty read means the file was never written, shown as "-" to keep the columns in
        // place.
        media += (p ? " " : "") + (m.empty() ? std::string("-") : m);
      }
      NS_CHECK_EQ(enable, l.enable);
      NS_CHECK_EQ(media, l.media);
      // The message carries the switch's port number: port 0 of the settings is reported as 4
      // under the reversed map.
      NS_CHECK(r.err.find("set port " + std::string(*l.board ? "4" : "0") + " to AUTO\n") != std::string::npos);
      NS_CHECK(r.err.find("configure vlan ports to " + std::string(l.vlan1) + "\n") != std::string::npos);
      // The router's own VLANs: vlan1 in its bridge, vlan2 with its address.
      NS_CHECK_EQ(root.read("/cmds.log"),
                  "vconfig set_name_type VLAN_PLUS_VID_NO_PAD\nvconfig add eth0 1\n"
                  "vconfig set_name_type VLAN_PLUS_VID_NO_PAD\nvconfig add eth0 2\n");
      NS_CHECK_EQ(master("vlan1"), "br0");
      NS_CHECK_EQ(addrs("vlan2"), "10.2.0.1/24 brd 10.2.0.255");
      NS_CHECK_EQ(master("vlan2"), "");
    });
  }
}

// With recording on, file writes and commands both land in the call list, so an empty list shows
// that neither happened.
TEST(SwitchVlans, SwitchedOffWritesNothing) {
  TempRoot root;
  set(kPorts);
  nvram_set("vlans", "0");
  EXPECT_EQ(nrv::test::run_service({"setup_vlans", "start"}, {{"NRV_SYS", "record"}, {"NRV_RECORD_COMMANDS", "1"}})
                .status,
            0);
  EXPECT_EQ(root.calls(), "");
}

// A VLAN position named twice in a port's list is that port once.
TEST(SwitchVlans, RepeatedPositionsCountOnce) {
  TempRoot root;
  root.write("/proc/switch/eth0/enable", "");
  set({{"vlans", "1"},
       {"portvlanlist", "0 1 2"},
       {"port0vlans", "1 1 1"},
       {"port5vlans", "1 1 2 2 16000 16000"},
       {"vlan0ports", "0 5*"}});
  auto r = nrv::test::run_service({"setup_vlans", "start"}, {{"NRV_SYS", "record"}, {"NRV_RECORD_COMMANDS", "1"}});
  EXPECT_EQ(r.status, 0);
  const std::string calls = root.calls();
  // The first blank separates the path from the data; the second belongs to the data, since the
  // port list itself starts with a blank.
  EXPECT_NE(calls.find("write /proc/switch/eth0/vlan/1/ports  0 5*\n"), std::string::npos) << calls;
  EXPECT_NE(calls.find("write /proc/switch/eth0/vlan/2/ports  5*\n"), std::string::npos) << calls;
  size_t adds = 0;
  // Moving one character past each match counts every occurrence; a single find could not show
  // that the interface was added twice.
  for (size_t at = 0; (at = calls.find("exec vconfig add eth0 1\n", at)) != std::string::npos; ++at) ++adds;
  EXPECT_EQ(adds, 1u) << calls;
}

// Here the vlanNports lists are written as they stand, and no file is made for VLAN 2, which has
// no list. The parent interface is found in steps: vlan0hwname gives et0, et0macaddr gives an
// address, and the interface with that address is eth0.
TEST_F(LanKernelTest, ReadyMadeListsAndTheVlanParentFoundByMac) {
  set({{"vlan0ports", "1 2 3 4 5*"},
       {"vlan1ports", "0 5"},
       {"vlan0hwname", "et0"},
       {"et0macaddr", "02:00:00:00:e0:00"},
       {"vlan1hwname", "et1"},
       {"et1macaddr", "02:00:00:00:e1:00"}});
  make_switch(root_);
  EXPECT_IN_NETNS([this] {
    // Only the address of et0 exists on an interface. The one of et1 matches none, so VLAN 1 gets
    // its switch file but no vconfig command.
    sh("ip link add eth0 address 02:00:00:00:e0:00 type veth peer name eth0p");
    NS_CHECK_EQ(service(root_, {"config_vlan", "start"}).status, 0);
    NS_CHECK_EQ(sw(root_, "reset"), "1");
    NS_CHECK_EQ(sw(root_, "enable_vlan"), "1");
    NS_CHECK_EQ(sw(root_, "vlan/0/ports"), "1 2 3 4 5*");
    NS_CHECK_EQ(sw(root_, "vlan/1/ports"), "0 5");
    NS_CHECK(!root_.exists("/proc/switch/eth0/vlan/2/ports"));
    // The link was created down, so the service must have brought the parent up.
    NS_CHECK(up("eth0"));
    NS_CHECK_EQ(cmds(), "vconfig set_name_type VLAN_PLUS_VID_NO_PAD\nvconfig add eth0 0\n");
    NS_CHECK(ifexists("vlan0"));
  });
}

}  // namespace
