// The defaults table covers every setting the program reads. A router boots
// from the defaults alone in record mode (post_sysinit, init_start,
// startservices), then every row of the table is started and stopped, then
// started again with every switch of the table on; the store's audit mode
// (NRV_DEBUG_DEFAULTS) logs each read of a key that has no default and needs
// one. The list must be empty, for the rows of today and for every row added
// to the table later. The audit is shown to work by auditing against a copy
// of the table with one default removed.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "service/service_table.h"
#include "store/default_audit.h"
#include "store/defaults.h"
#include "store/nvram.h"
#include "support/netns.h"
#include "support/testenv.h"

namespace {

using nrv::test::run_service;
using nrv::test::TempRoot;

// Rows whose start is not a service: it crashes on purpose.
const std::set<std::string> kNotStarted = {"crashtest"};
// Rows left out of the pass with every switch on: they would reset the
// switches again.
const std::set<std::string> kResets = {"defaults", "restore_defaults"};

std::string source_file(const std::string& rel) {
  std::ifstream in(std::string(NRV_SOURCE_DIR) + "/" + rel);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The keys of the log's audit lines.
std::set<std::string> audited(const std::string& log) {
  std::set<std::string> keys;
  const std::string head = "nvram: read of ", tail = ", which has no default";
  for (size_t at = log.find(head); at != std::string::npos; at = log.find(head, at + 1)) {
    size_t start = at + head.size(), end = log.find(tail, start);
    if (end != std::string::npos) keys.insert(log.substr(start, end - start));
  }
  return keys;
}

std::string joined(const std::set<std::string>& keys) {
  std::string out;
  for (const auto& k : keys) out += k + "\n";
  return out;
}

// Boots in record mode under `root` with the audit against `against` ("1":
// the built-in table); with `every_row`, then runs every row's start and
// stop, and every start again with the switches on. The boot's own calls
// are kept in "/boot.calls"; the log holds the audit lines. In a network
// namespace of its own when one can be made, so that the interfaces the rows
// walk are the same on every machine.
void boot(const TempRoot& root, const std::string& against, bool every_row) {
  auto body = [&] {
    const std::map<std::string, std::string> env{{"NRV_ROOT", root.path()},
                                                 {"NRV_SYS", "record"},
                                                 {"NRV_RECORD_COMMANDS", "1"},
                                                 {"NRV_DEBUG_DEFAULTS", against}};
    run_service({"post_sysinit", "start"}, env);
    run_service({"init_start", "start"}, env);
    run_service({}, env, "startservices");
    root.write("/boot.calls", root.calls());
    if (!every_row) return;
    for (const ServiceEntry& row : service_table()) {
      if (row.start && !kNotStarted.count(row.name)) run_service({row.name, "start"}, env);
      if (row.stop) run_service({row.name, "stop"}, env);
    }
    nrv::nvram_reset_for_tests();
    for (unsigned i = 0; i < nrv_builtin_defaults_count; ++i) {
      std::string_view key = nrv_builtin_defaults[i].key;
      if (key.ends_with("_enable") || key.ends_with("_enabled")) nvram_set(key, "1");
    }
    for (const ServiceEntry& row : service_table())
      if (row.start && !kNotStarted.count(row.name) && !kResets.count(row.name)) run_service({row.name, "start"}, env);
  };
  if (nrv::test::can_use_netns())
    EXPECT_EQ(nrv::test::run_in_netns(body), "");
  else
    body();
}

TEST(DefaultsComplete, EveryKeyReadHasADefault) {
  TempRoot root;
  boot(root, "1", true);
  EXPECT_EQ(joined(audited(root.log())), "");
  // The audit ran over a real boot.
  EXPECT_NE(root.log().find("dnsmasq: dnsmasq successfully started"), std::string::npos) << root.log();
}

// The same boot audited against the table without "dnsmasq_enable" reports
// exactly that key.
TEST(DefaultsComplete, ARemovedDefaultIsReported) {
  TempRoot root;
  std::string table = source_file("data/defaults.txt");
  const std::string line = "\ndnsmasq_enable=1\n";
  size_t at = table.find(line);
  ASSERT_NE(at, std::string::npos);
  table.erase(at + 1, line.size() - 1);
  root.write("/defaults.audit", table);
  boot(root, "/defaults.audit", false);
  EXPECT_EQ(joined(audited(root.log())), "dnsmasq_enable\n");
}

// From the defaults the boot starts the DNS and DHCP server and none of the
// optional daemons.
TEST(DefaultsComplete, FreshBootStartsNoOptionalDaemon) {
  TempRoot root;
  boot(root, "1", false);
  const std::string calls = root.read("/boot.calls");
  EXPECT_NE(calls.find("exec dnsmasq -u root"), std::string::npos) << calls;
  for (const char* daemon : {"snmpd", "upnp", "telnetd", "dropbear", "dropbearkey", "wol", "nstxd", "mactelnetd",
                             "process_monitor", "ttraff", "radio_timer", "pppoe-relay", "notifier", "privoxy", "tor",
                             "lighttpd", "repeater", "iptqueue", "chilli", "wifidog", "nodogsplash", "radiusd",
                             "olsrd", "watchquagga", "dhcpfwd", "igmprt"}) {
    SCOPED_TRACE(daemon);
    EXPECT_EQ(calls.find(std::string("exec ") + daemon + " "), std::string::npos) << calls;
    EXPECT_EQ(calls.find(std::string("exec ") + daemon + "\n"), std::string::npos) << calls;
  }
}

TEST(DefaultsComplete, EachKeyOnce) {
  std::map<std::string, int> seen;
  for (unsigned i = 0; i < nrv_builtin_defaults_count; ++i) ++seen[nrv_builtin_defaults[i].key];
  std::string twice;
  for (const auto& [k, n] : seen)
    if (n > 1) twice += k + "\n";
  EXPECT_EQ(twice, "");
}

TEST(DefaultsComplete, RuntimeKeyPatterns) {
  using nrv::store::is_runtime_key;
  for (const char* key : {"dnsmasq_lease_192.168.1.20", "forward_port12", "br0_nat", "wlan0.1_isolation", "lo_bridged",
                          "et0macaddr", "vlan3ports", "net.ipv4.tcp_fin_timeout", "ipv6_get_dns"})
    EXPECT_TRUE(is_runtime_key(key)) << key;
  for (const char* key : {"snmpd_enable", "upnp_enable", "lan_nat", "forward_port", "forward_portx", "dnsmasq_lease_",
                          "telnetd_enable", "wan_mtu", "_nat", "vlanports"})
    EXPECT_FALSE(is_runtime_key(key)) << key;
  for (const auto& k : nrv::store::runtime_keys()) EXPECT_NE(std::string(k.writer), "") << k.pattern;
}

}  // namespace
