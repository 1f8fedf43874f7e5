// Helpers for the DNS server tests: golden case files and the real dnsmasq.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "netservices/dnsmasq_conf.h"

namespace nrv::test {

class TempRoot;

// One case file of tests/netservices/golden/: sections "# settings"
// (key=value, C escapes \n \t \\ in values), "# env" (interfaces=, wan=,
// ipv6.<if>=, dns=, client_bridge=1, jffs=1), "# log" (lines the log must hold)
// and "# expect" (the exact file, to the end).
struct GoldenCase {
  std::string name;
  std::vector<std::pair<std::string, std::string>> settings;
  nrv::dns::DnsmasqEnv env;
  std::vector<std::string> log;
  std::string expect;
};
GoldenCase load_case(const std::string& path);
std::vector<std::string> case_files();

bool have_dnsmasq();
// The router's paths ("/etc/", "/tmp/", "/jffs/") in a generated file,
// moved under the root so that dnsmasq on this machine reads the root's files.
std::string under_root(const std::string& conf, const TempRoot& root);
// Installs the image files under the root, writes `conf` (moved under the
// root) and runs "dnsmasq --test -C" on it: its output, "" when dnsmasq is
// missing.
std::string dnsmasq_test(const std::string& conf, const TempRoot& root);

}  // namespace nrv::test
