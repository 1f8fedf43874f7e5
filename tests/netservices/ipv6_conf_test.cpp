// The DHCPv6 client's and server's and radvd's files from settings: a table
// of case files (ipv6_golden/*.case) with the exact files, the log lines
// that must appear, and each file read by its daemon (radvd's check mode;
// dhcp6c and dhcp6s run for a moment in a namespace).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>

#include "netservices/ipv6_conf.h"
#include "store/nvram.h"
#include "support/case_file.h"
#include "support/ipv6_check.h"
#include "support/netns.h"
#include "support/testenv.h"

namespace {

using nrv::ipv6::Ipv6Env;
using nrv::test::CaseFile;
using nrv::test::TempRoot;

const std::vector<std::string> kFiles = {"dhcp6c.conf", "dhcp6s.conf", "radvd.conf"};

std::vector<std::string> sections() {
  std::vector<std::string> s = {"settings", "env", "log"};
  s.insert(s.end(), kFiles.begin(), kFiles.end());
  return s;
}

std::vector<std::string> split(const std::string& v) {
  std::istringstream in(v);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

Ipv6Env env_of(const CaseFile& c) {
  Ipv6Env env;
  for (const auto& [k, v] : c.pairs("env")) {
    if (k == "wan") env.wan_face = v;
    if (k == "lan6") env.lan_ipv6 = v;
    if (k == "dns") env.dns = split(v);
    if (k == "dns_ra") env.dns_ra = split(v);
  }
  return env;
}

// Each case holds every setting it depends on: the built-in defaults are
// cleared first. The three files in kFiles' order; none when not written.
std::vector<std::optional<std::string>> build(const CaseFile& c) {
  nvram_clear();
  for (const auto& [k, v] : c.pairs("settings")) nvram_set(k, v);
  const Ipv6Env env = env_of(c);
  return {nrv::ipv6::build_dhcp6c_conf(env), nrv::ipv6::build_dhcp6s_conf(env), nrv::ipv6::build_radvd_conf(env)};
}

struct Case {
  CaseFile file;
  std::vector<std::optional<std::string>> built;
  std::string log;
};

// Every case built under a root of its own.
std::vector<Case> all_cases() {
  std::vector<Case> out;
  for (const auto& path : nrv::test::case_files_in("tests/netservices/ipv6_golden")) {
    TempRoot root;
    Case c{nrv::test::read_case_file(path, sections()), {}, {}};
    c.built = build(c.file);
    c.log = root.log();
    out.push_back(std::move(c));
  }
  return out;
}

// NRV_UPDATE_GOLDEN=1 rewrites the expected files of each case from the
// output (review the diff before committing).
void update_case(const std::string& path, const std::vector<std::optional<std::string>>& built) {
  std::ifstream in(path);
  std::stringstream head;
  for (std::string line; std::getline(in, line);) {
    bool file_section = false;
    for (const auto& f : kFiles) file_section |= line == "# " + f;
    if (file_section) break;
    head << line << "\n";
  }
  std::ofstream out(path);
  out << head.str();
  for (size_t i = 0; i < kFiles.size(); ++i)
    if (built[i]) out << "# " << kFiles[i] << "\n" << *built[i];
}

TEST(Ipv6Conf, GoldenCases) {
  auto cases = all_cases();
  ASSERT_GE(cases.size(), 12u);
  if (std::getenv("NRV_UPDATE_GOLDEN"))
    for (const Case& c : cases)
      update_case(std::string(NRV_SOURCE_DIR) + "/tests/netservices/ipv6_golden/" + c.file.name, c.built);
  for (const Case& c : cases) {
    for (size_t i = 0; i < kFiles.size(); ++i) {
      ASSERT_EQ(c.built[i].has_value(), c.file.has(kFiles[i])) << c.file.name << ": " << kFiles[i];
      if (c.built[i]) {
        EXPECT_EQ(*c.built[i], c.file.sections.at(kFiles[i])) << c.file.name << ": " << kFiles[i];
      }
    }
    for (const auto& want : c.file.lines("log"))
      EXPECT_NE(c.log.find(want), std::string::npos) << c.file.name << ": log lacks " << want << "\n" << c.log;
  }
}

// A hostile value never reaches a file: every line is one the generator
// writes, and the owner's host declarations aside, no "evil" anywhere.
TEST(Ipv6Conf, NoCaseGainsALine) {
  for (const Case& c : all_cases())
    for (const auto& f : c.built) {
      if (f) {
        EXPECT_EQ(f->find("evil"), std::string::npos) << c.file.name << ":\n" << *f;
      }
    }
}

TEST(Ipv6Conf, EveryRadvdFilePassesItsCheck) {
  if (!nrv::test::have_radvd()) GTEST_SKIP() << "radvd is not installed";
  TempRoot root;
  for (const Case& c : all_cases()) {
    if (!c.built[2]) continue;
    std::string out;
    EXPECT_TRUE(nrv::test::radvd_accepts(*c.built[2], root, &out)) << c.file.name << ":\n" << out;
  }
}

// Debian's wide-dhcpv6 lacks the firmware build's raw options: those lines
// are taken out for the stock client (08_dhcp_auth, 20_hostile_values).
TEST(Ipv6Conf, EveryDhcpv6FileIsReadByItsDaemon) {
  if (!nrv::test::can_use_netns()) GTEST_SKIP() << "needs root and network namespaces";
  if (!nrv::test::have_wide_dhcpv6()) GTEST_SKIP() << "wide-dhcpv6-client and -server are not installed";
  TempRoot root;
  std::vector<nrv::test::Dhcp6File> files;
  std::vector<std::string> names;
  for (const Case& c : all_cases()) {
    if (c.built[0]) {
      files.push_back({true, nrv::test::without_raw_options(*c.built[0]), "eth0"});
      names.push_back(c.file.name + " dhcp6c");
    }
    if (c.built[1]) {
      files.push_back({false, *c.built[1], "br0"});
      names.push_back(c.file.name + " dhcp6s");
    }
  }
  auto results = nrv::test::dhcp6_runs(files, {"br0", "br1"}, root);
  ASSERT_EQ(results.size(), files.size());
  for (size_t i = 0; i < files.size(); ++i) EXPECT_EQ(results[i], "") << names[i] << ":\n" << files[i].conf;
}

}  // namespace
