// `service qos start` and `stop` in record mode: what runs before the
// shaping is built (the default discipline, the accelerator, the guards
// that leave shaping off) and the modules and devices by setting.
#include <gtest/gtest.h>

#include <map>

#include "store/nvram.h"
#include "support/testenv.h"

namespace {

using nrv::test::run_service;

struct Case {
  const char* name;
  std::map<std::string, std::string> settings;
  std::vector<std::string> has, lacks;  // lines of the call log
  const char* qos_done;                 // after the start
};

// Settings every case starts from: shaping on in WAN mode over an uplink
// device this machine does not have.
const std::map<std::string, std::string> kBase = {
    {"wan_proto", "dhcp"},        {"wan_ifname", "nrvnone0"}, {"wshaper_enable", "1"}, {"wshaper_dev", "WAN"},
    {"wshaper_uplink", "1000"},   {"wshaper_downlink", "8000"}, {"svqos_aqd", "sfq"},
};

const char* kQdisc = "write /proc/sys/net/core/default_qdisc sfq";
const char* kBridgeIngress = "write /sys/fast_classifier/skip_to_bridge_ingress 1";

const Case kCases[] = {
    {"shaping off: only the default discipline", {{"wshaper_enable", "0"}}, {kQdisc}, {kBridgeIngress, "insmod"}, ""},
    {"bbr keeps the default discipline", {{"tcp_congestion_control", "bbr"}}, {"insmod sch_htb"}, {kQdisc}, "1"},
    {"WAN mode with the uplink disabled", {{"wan_proto", "disabled"}}, {kQdisc}, {kBridgeIngress, "insmod"}, ""},
    {"a missing rate ends after the bridge switch", {{"wshaper_uplink", ""}}, {kBridgeIngress}, {"insmod", "exec tc "}, ""},
    {"a bad rate likewise", {{"wshaper_downlink", "fast"}}, {kBridgeIngress}, {"insmod", "exec tc "}, ""},
    {"cake loads its module", {{"svqos_aqd", "cake"}}, {"insmod sch_htb", "insmod sch_cake"}, {"ip link add imq1"}, "1"},
    {"LAN mode makes imq1", {{"wshaper_dev", "LAN"}, {"wan_proto", "disabled"}},
     {"ip link add imq1 type ifb", "write /proc/sys/net/bridge/bridge-nf-call-iptables 1", "insmod ebtables"}, {}, "1"},
    {"the shaping is built", {}, {"ip link add imq0 type ifb", "exec tc -batch", "exec iptables-restore --noflush"},
     {"ip6tables-restore"}, "1"},
    {"IPv6 twins", {{"ipv6_enable", "1"}}, {"exec ip6tables-restore --noflush"}, {}, "1"},
};

TEST(QosStart, GuardsModulesAndDevicesBySetting) {
  for (const auto& c : kCases) {
    nrv::test::TempRoot root;
    std::map<std::string, std::string> s = kBase;
    for (auto& [k, v] : c.settings) s[k] = v;
    for (auto& [k, v] : s) nvram_set(k, v);
    auto r = run_service({"qos", "start"}, {{"NRV_SYS", "record"}, {"NRV_RECORD_COMMANDS", "1"}});
    EXPECT_EQ(r.status, 0) << c.name << ": " << r.err;
    std::string calls = root.calls();
    for (const auto& line : c.has) EXPECT_NE(calls.find(line), std::string::npos) << c.name << ": " << line << "\n" << calls;
    for (const auto& line : c.lacks) EXPECT_EQ(calls.find(line), std::string::npos) << c.name << ": " << line << "\n" << calls;
    EXPECT_EQ(nvram_safe_get("qos_done"), std::string(c.qos_done)) << c.name;
  }
}

// The row runs the ".firewall" user scripts once, after the classification.
TEST(QosStart, UserScriptsOnceAfterTheClassification) {
  nrv::test::TempRoot root;
  for (auto& [k, v] : kBase) nvram_set(k, v);
  nvram_set("rc_firewall", "echo hello");
  root.write("/jffs/etc/config/mine.firewall", "#!/bin/sh\n", 0755);
  auto r = run_service({"qos", "start"}, {{"NRV_SYS", "record"}, {"NRV_RECORD_COMMANDS", "1"}});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string calls = root.calls();
  size_t restore = calls.find("iptables-restore"), script = calls.find("mine.firewall");
  ASSERT_NE(script, std::string::npos) << calls;
  EXPECT_LT(restore, script);
  EXPECT_EQ(calls.find("mine.firewall", script + 1), std::string::npos) << "once";
  EXPECT_NE(calls.find(".rc_firewall", script), std::string::npos) << calls;
}

TEST(QosStart, StopUndoesTheKernelSide) {
  nrv::test::TempRoot root;
  for (auto& [k, v] : kBase) nvram_set(k, v);
  nvram_set("qos_done", "1");
  auto r = run_service({"qos", "stop"}, {{"NRV_SYS", "record"}, {"NRV_RECORD_COMMANDS", "1"}});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string calls = root.calls();
  for (const char* line : {"write /proc/sys/net/bridge/bridge-nf-call-iptables 0", "rmmod sch_htb", "rmmod sch_cbq"})
    EXPECT_NE(calls.find(line), std::string::npos) << line << "\n" << calls;
  EXPECT_EQ(nvram_safe_get("qos_done"), std::string("0"));
}

// Every firewall stop stops the shaping: with none set up since boot (no
// batch of a start in RAM) there is nothing for tc to remove, and no tc runs.
TEST(QosStart, StopRunsTcOnlyAfterAStartSetUpShaping) {
  // The stop lists the machine's interfaces through netlink, which the
  // emulator translates only in part.
  if (nrv::test::emulated()) GTEST_SKIP() << "needs the host's interface list (not under the emulator)";
  for (bool started : {false, true}) {
    SCOPED_TRACE(started ? "after a start" : "none since boot");
    nrv::test::TempRoot root;
    for (auto& [k, v] : kBase) nvram_set(k, v);
    root.write("/tmp/.keep", "");
    if (started) root.write("/tmp/.qos_tc", "qdisc add dev eth1 root handle 1: htb\n");
    auto r = run_service({"qos", "stop"}, {{"NRV_SYS", "record"}, {"NRV_RECORD_COMMANDS", "1"}});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string calls = root.calls();
    EXPECT_EQ(calls.find("exec tc ") != std::string::npos, started) << calls;
    EXPECT_NE(calls.find("write /proc/sys/net/bridge/bridge-nf-call-iptables 0"), std::string::npos) << calls;
  }
}

}  // namespace
