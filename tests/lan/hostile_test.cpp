// Hostile settings: a ";" or a line break in a value that reaches a command
// or a generated file runs nothing and adds no line. Record mode, so every
// command and system action would show up in the call log.
#include <string>

#include "lan/lan_fixture.h"

using nrv::test::TempRoot;

namespace {

// Each case stores one bad value over settings that would otherwise lead to a command, runs the
// row and searches the call log for text that must not be there. That text is either a word
// smuggled in by the value or the command itself, where a bad value has to cancel the whole
// command. The second test sends sound values through the bonding and VLAN rows, which shows that
// those commands are really issued when nothing is wrong.
struct HostileCase {
  const char* name;
  std::vector<std::string> row;
  std::map<std::string, std::string> settings;
  const char* board;
  const char* absent;  // must not be in the call log
};

TEST(LanHostile, BadValuesRunNothingAndAddNoLine) {
  const HostileCase cases[] = {
      {"router name with ;", {"lan", "start"}, {{"router_name", "gw;reboot"}}, "", "reboot"},
      {"router name with a line break", {"lan", "start"}, {{"router_name", "gw\n10.0.0.1 bank"}}, "", "bank"},
      {"relay gateway with ;",
       {"stabridge", "start"},
       {{"wlan0_relayd_gw_auto", "0"}, {"wlan0_relayd_gw_ipaddr", "192.168.1.254;reboot"}},
       "radios=1\n",
       "relayd"},
      {"relay gateway with a line break",
       {"stabridge", "start"},
       {{"wlan0_relayd_gw_auto", "0"}, {"wlan0_relayd_gw_ipaddr", "192.168.1.254\n-x"}},
       "radios=1\n",
       "relayd"},
      {"bonding type with ;", {"bonding", "start"}, {{"bonding_type", "balance-rr;reboot"}}, "", "insmod"},
      {"bonding type with a line break", {"bonding", "start"}, {{"bonding_type", "balance-rr\nmax_bonds=99"}}, "",
       "insmod"},
      {"bonding type with a second option", {"bonding", "start"}, {{"bonding_type", "balance-rr max_bonds=99"}}, "",
       "insmod"},
      {"bonding policy with ;", {"bonding", "start"}, {{"bonding_policy", "layer2;reboot"}}, "", "insmod"},
      {"bonding count not a number", {"bonding", "start"}, {{"bonding_number", "2;reboot"}}, "", "insmod"},
      {"VLAN id with ;", {"vlantagging", "start"}, {{"vlan_tags", "eth0>10;reboot"}}, "", "vconfig add"},
      {"VLAN priority with ;", {"vlantagging", "start"}, {{"vlan_tags", "eth0>10>1;reboot"}}, "", "vconfig add"},
      // Names that the programs would read as options.
      {"bond member like an option", {"bonding", "start"}, {{"bondings", "bond0>-d"}}, "", "ifenslave"},
      {"VLAN parent like an option", {"vlantagging", "start"}, {{"vlan_tags", "-h>10"}}, "", "vconfig add"},
      {"bridge name like an option", {"bridging", "start"}, {{"bridges", "-h>STP"}}, "", "mstpctl"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempRoot root;
    // Creates /tmp in the scratch root, where the lan row generates its hosts file.
    root.write("/tmp/.keep", "");
    if (*c.board) root.write("/etc/board", c.board);
    // The baseline comes first so that a case's own settings can replace it, as the "-d" bond
    // member replaces bond0>eth0. Without a baseline a row could stay quiet just because it had
    // nothing to do.
    nvram_set("lan_ipaddr", "192.168.1.1");
    nvram_set("wlan0_mode", "wet");
    nvram_set("bondings", "bond0>eth0");
    lantest::set(c.settings);
    auto r = nrv::test::run_service(c.row, {{"NRV_SYS", "record"}, {"NRV_RECORD_COMMANDS", "1"}});
    EXPECT_EQ(root.calls().find(c.absent), std::string::npos) << root.calls();
    // Checked for every case, since many name the cancelled command in "absent" and not the
    // smuggled word.
    EXPECT_EQ(root.calls().find("reboot"), std::string::npos) << root.calls();
    if (c.row[0] == "lan") {
      EXPECT_EQ(r.status, 0);
      // The bad router name loses its whole line: it is not cut at the bad character, and the
      // localhost entry survives.
      EXPECT_EQ(root.read("/tmp/hosts"), "127.0.0.1\tlocalhost\n");
    }
  }
}

// The sound forms of the same settings do reach their commands.
TEST(LanHostile, SoundValuesReachTheirCommands) {
  TempRoot root;
  root.write("/tmp/.keep", "");
  nvram_set("bondings", "bond0>eth0");
  nvram_set("bonding_type", "802.3ad");
  nvram_set("bonding_policy", "layer3+4");
  // The id is written with leading zeros on purpose: it must reach vconfig as plain 10, which also
  // makes the device name eth0.10.
  nvram_set("vlan_tags", "eth0>0010>5");
  for (const char* row : {"bonding", "vlantagging"})
    EXPECT_EQ(nrv::test::run_service({row, "start"}, {{"NRV_SYS", "record"}, {"NRV_RECORD_COMMANDS", "1"}}).status, 0);
  std::string calls = root.calls();
  // bonding_number is not stored, so max_bonds=1 is the default. The line break at the end of the
  // needle rules out further module options.
  EXPECT_NE(calls.find("exec insmod bonding miimon=1000 downdelay=200 updelay=200 mode=802.3ad max_bonds=1 "
                       "xmit_hash_policy=layer3+4\n"),
            std::string::npos)
      << calls;
  EXPECT_NE(calls.find("exec ifenslave bond0 eth0\n"), std::string::npos);
  // One needle covers both lines, so the map must directly follow the add: eth0.10 does not exist
  // before it. The arguments 0 and 5 map packet priority 0 to VLAN priority 5.
  EXPECT_NE(calls.find("exec vconfig add eth0 10\nexec vconfig set_egress_map eth0.10 0 5\n"), std::string::npos);
}

}  // namespace
