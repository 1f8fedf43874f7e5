// The uplink interface as the settings name it: the name reaches commands and
// rules, so one that is not an interface name is never handed out.
#include <gtest/gtest.h>

#include <string>

#include "platform/sys/root.h"
#include "router/wan.h"
#include "router/wan_priority.h"
#include "store/nvram.h"
#include "support/testenv.h"

namespace {

using nrv::test::TempRoot;

TEST(WanFace, ByProtocolAndNeverAnUncheckedName) {
  TempRoot root;
  struct Case {
    const char* proto;
    const char* ppp_ifname;
    const char* wan_ifname;
    const char* face;
  };
  const Case cases[] = {
      {"dhcp", "", "eth1", "eth1"},
      {"pppoe", "", "eth1", "ppp0"},
      {"pppoe", "ppp5", "eth1", "ppp5"},
      {"disabled", "", "eth1", ""},
      {"heartbeat", "", "eth1", "eth1"},
      {"dhcp", "", "-j ACCEPT", ""},
      {"dhcp", "", "--help", ""},
      {"dhcp", "", "eth1\n-A", ""},
      {"dhcp", "", "..", ""},
      {"pptp", "ppp0 -x", "eth1", ""},
  };
  for (const Case& c : cases) {
    nvram_set("wan_proto", c.proto);
    nvram_set("pppd_pppifname", c.ppp_ifname);
    nvram_set("wan_ifname", c.wan_ifname);
    EXPECT_EQ(safe_get_wan_face(), c.face) << c.proto << " " << c.ppp_ifname << " " << c.wan_ifname;
  }
}

// The DHCP clients' uplink priority on a VLAN uplink sets and matches the
// priority bit alone: the shaping class in the same mark stays.
TEST(WanPriority, SetsOnlyThePriorityBit) {
  TempRoot root;
  setenv("NRV_SYS", "record", 1);
  setenv("NRV_RECORD_COMMANDS", "1", 1);
  nrv::reset_environment_cache();
  root.write("/proc/net/vlan/eth0.2", "");
  nvram_set("wan_priority", "1");
  nvram_set("ipv6_enable", "1");
  wan_vlan_priority("eth0.2");
  unsetenv("NRV_RECORD_COMMANDS");
  const std::string calls = root.calls();
  for (const char* tool : {"iptables", "ip6tables"}) {
    const std::string t = std::string("exec ") + tool + " -t mangle -A ";
    EXPECT_NE(calls.find(t + "PREROUTING -i eth0.2 -j MARK --set-mark 0x100000/0x100000\n"), std::string::npos) << calls;
    EXPECT_NE(calls.find(t + "POSTROUTING -o eth0.2 -j MARK --set-mark 0x100000/0x100000\n"), std::string::npos);
    EXPECT_NE(calls.find(t + "POSTROUTING -m mark --mark 0x100000/0x100000 -j CLASSIFY --set-class 0:1\n"),
              std::string::npos);
  }
  std::string rest = calls;
  for (size_t at; (at = rest.find("0x100000/0x100000")) != std::string::npos;) rest.erase(at, 17);
  EXPECT_EQ(rest.find("0x100000"), std::string::npos) << "a whole-mark value\n" << calls;
}

// "wk_mode" is a word list wherever it is read: the firewall's openings,
// the routing daemons and the NAT decision agree on "ospf bgp".
TEST(RoutingMode, TheSettingIsAWordList) {
  TempRoot root;
  struct Case {
    const char* mode;
    bool gateway, ospf, bgp, olsr;
  };
  const Case cases[] = {
      {"", true, false, false, false},
      {"gateway", true, false, false, false},
      {"ospf", false, true, false, false},
      {"ospf bgp", false, true, true, false},
      {" bgp\tospf  olsr ", false, true, true, true},
      {"gateway ospf", true, true, false, false},
      {"ospfbgp", false, false, false, false},
      {"router", false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    nvram_set("wk_mode", c.mode);
    EXPECT_EQ(has_gateway(), c.gateway);
    EXPECT_EQ(routing_mode("ospf"), c.ospf);
    EXPECT_EQ(routing_mode("bgp"), c.bgp);
    EXPECT_EQ(routing_mode("olsr"), c.olsr);
    EXPECT_EQ(routing_mode("router"), std::string_view(c.mode) == "router");
  }
}

}  // namespace
