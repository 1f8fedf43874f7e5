// Settings cases with their rulesets: each case file under golden/ holds the
// settings, what the system reports, the expected IPv4 restore file and the
// commands run after its load; each under golden6/ the same for the IPv6
// rules. Both must match, the file must load with both iptables backends in
// a throwaway namespace, and the save must hold exactly as many rules as the
// file wrote. NRV_UPDATE_GOLDEN=1 rewrites the expected rulesets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "support/fw_support.h"
#include "support/testenv.h"

namespace {

namespace tfw = nrv::test::fw;

std::vector<std::string> case_files() {
  std::vector<std::string> out;
  for (const char* dir : {"golden", "golden6"})
    for (auto& e : std::filesystem::directory_iterator(std::string(NRV_SOURCE_DIR) + "/tests/firewall/" + dir))
      if (e.path().extension() == ".txt") out.push_back(e.path().string());
  std::sort(out.begin(), out.end());
  return out;
}

bool ipv6_case(const std::string& path) { return std::filesystem::path(path).parent_path().filename() == "golden6"; }

size_t rule_lines(const std::string& text) {
  size_t n = 0;
  for (size_t at = 0; at < text.size();) {
    size_t nl = text.find('\n', at);
    if (text.compare(at, 3, "-A ") == 0 || text.compare(at, 3, "-I ") == 0) ++n;
    at = nl == std::string::npos ? text.size() : nl + 1;
  }
  return n;
}

class FirewallGolden : public ::testing::TestWithParam<std::string> {};

TEST_P(FirewallGolden, RulesetMatchesAndLoads) {
  tfw::Case c = tfw::read_case(GetParam());
  const bool v6 = ipv6_case(GetParam());
  nrv::test::TempRoot root;
  tfw::apply_settings(c.settings);
  nrv::fw::Rules r = nrv::fw::generate(tfw::env_of(c.env));
  const std::string text = v6 ? r.v6.text() : r.text;
  if (std::getenv("NRV_UPDATE_GOLDEN")) {
    v6 ? tfw::write_case6(c, r) : tfw::write_case(c, r);
  } else {
    EXPECT_EQ(text, c.rules) << c.name;
    EXPECT_EQ(v6 ? tfw::after_text6(r) : tfw::after_text(r), c.after) << c.name;
  }
  for (const auto& line : c.log) EXPECT_NE(root.log().find(line), std::string::npos) << c.name << ": " << line;

  if (c.env.count("load") && c.env["load"] == "0") return;  // needs extensions this kernel lacks
  if (!nrv::test::can_use_netns()) GTEST_SKIP() << "needs root and network namespaces to load the ruleset";
  for (const char* backend : tfw::kBackends) {
    tfw::Load l = tfw::load_in_netns(backend, text, v6);
    EXPECT_EQ(l.status, 0) << c.name << " (" << backend << "): " << l.err;
    EXPECT_EQ(tfw::saved_rules(l.save), v6 ? rule_lines(text) : r.rules) << c.name << " (" << backend << ")\n" << l.save;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, FirewallGolden, ::testing::ValuesIn(case_files()), [](const auto& info) {
  std::string name = std::filesystem::path(info.param).stem().string();
  return ipv6_case(info.param) ? "v6_" + name : name;
});

}  // namespace
