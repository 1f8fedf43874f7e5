// "/tmp/dnsmasq.conf" from settings: a table of case files (golden/*.case)
// with the exact file, the log lines that must appear, and dnsmasq's own
// syntax check of every file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include "netservices/blocklists.h"
#include "netservices/dnsmasq_conf.h"
#include "store/nvram.h"
#include "support/dnsmasq_check.h"
#include "support/testenv.h"
#include "text/validate.h"

namespace {

using nrv::test::GoldenCase;
using nrv::test::TempRoot;

// Each case holds every setting it depends on: the built-in defaults are
// cleared first.
std::string build(const GoldenCase& c) {
  nvram_clear();
  for (const auto& [k, v] : c.settings) nvram_set(k, v);
  return nrv::dns::build_dnsmasq_conf(c.env).text;
}

// NRV_UPDATE_GOLDEN=1 rewrites the expected part of each case from the
// output (review the diff before committing).
void update_case(const std::string& path, const std::string& text) {
  std::ifstream in(path);
  std::stringstream head;
  std::string line;
  while (std::getline(in, line) && line != "# expect") head << line << "\n";
  std::ofstream(path) << head.str() << "# expect\n" << text;
}

TEST(DnsmasqConf, GoldenCases) {
  auto files = nrv::test::case_files();
  ASSERT_GE(files.size(), 10u);
  for (const auto& path : files) {
    TempRoot root;
    GoldenCase c = nrv::test::load_case(path);
    std::string text = build(c);
    if (std::getenv("NRV_UPDATE_GOLDEN")) update_case(path, text);
    EXPECT_EQ(text, c.expect) << c.name;
    std::string log = root.log();
    for (const auto& want : c.log) EXPECT_NE(log.find(want), std::string::npos) << c.name << ": log lacks " << want << "\n" << log;
  }
}

// Lines only the generator may write, whatever the settings: a hostile value
// must never produce one of them (the user's own "dnsmasq_options" aside).
TEST(DnsmasqConf, NoCaseInjectsALine) {
  for (const auto& path : nrv::test::case_files()) {
    TempRoot root;
    GoldenCase c = nrv::test::load_case(path);
    std::string text = build(c);
    bool asks_script = false;
    for (const auto& [k, v] : c.settings) asks_script |= k == "dhcpd_usenvram" && v == "1";
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
      if (line.rfind("dhcp-script=", 0) == 0) {
        EXPECT_TRUE(asks_script) << c.name << ": " << line;
        EXPECT_EQ(line, "dhcp-script=/etc/lease_update.sh") << c.name;
      }
      EXPECT_EQ(line.find("/evil"), std::string::npos) << c.name << ": " << line;
      EXPECT_EQ(line.find("6.6.6.6"), std::string::npos) << c.name << ": " << line;
    }
  }
}

TEST(DnsmasqConf, EveryCasePassesDnsmasqTest) {
  if (!nrv::test::have_dnsmasq()) GTEST_SKIP() << "dnsmasq (package dnsmasq-base) is not installed";
  for (const auto& path : nrv::test::case_files()) {
    TempRoot root;
    GoldenCase c = nrv::test::load_case(path);
    std::string out = nrv::test::dnsmasq_test(build(c), root);
    EXPECT_NE(out.find("syntax check OK"), std::string::npos) << c.name << ":\n" << out;
  }
}

// Settings read by several sections are judged once: a bad LAN name or
// address, or a bad extra scope, gives one log line, not one per section.
TEST(DnsmasqConf, EachBadSettingIsLoggedOnce) {
  TempRoot root;
  nvram_clear();
  for (auto [k, v] : std::initializer_list<std::pair<const char*, const char*>>{
           {"lan_proto", "dhcp"}, {"lan_ifname", "br0,x"}, {"lan_ipaddr", "192.168.1.300"},
           {"lan_netmask", "255.255.255.0"}, {"dhcp_start", "192.168.1.100"}, {"dhcp_num", "50"},
           {"tor_enable", "1"}, {"privoxy_enable", "1"}, {"mdhcpd_count", "1"}, {"mdhcpd", "eth2>On>50>20>60"},
           {"eth2_ipaddr", "192.168.5.1"}, {"eth2_netmask", "255.0.255.0"}})
    nvram_set(k, v);
  nrv::dns::DnsmasqEnv env;
  env.interfaces = {"lo", "eth0", "br0"};
  env.wan_face = "eth0";
  nrv::dns::build_dnsmasq_conf(env);
  const std::string log = root.log();
  auto count = [&](const std::string& what) {
    size_t n = 0;
    for (size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("dnsmasq: lan_ifname: ignoring bad value"), 1u) << log;
  EXPECT_EQ(count("dnsmasq: lan_ipaddr: ignoring bad value"), 1u) << log;
  EXPECT_EQ(count("dnsmasq: mdhcpd: scope eth2: bad address or netmask"), 1u) << log;
}

TEST(DnsmasqConf, BlockTableHoldsDistinctHostNames) {
  std::set<std::string> seen;
  for (const char* h : nrv::dns::kBlockHosts) {
    EXPECT_TRUE(nrv::valid_hostname(h)) << h;
    EXPECT_TRUE(seen.insert(h).second) << "twice: " << h;
  }
  EXPECT_EQ(seen.size(), 377u);
  EXPECT_EQ(nrv::dns::ubnt_telemetry_hosts().size(), 6u);
  EXPECT_EQ(nrv::dns::ms_telemetry_hosts().size(), 371u);
}

}  // namespace
