// Settings cases with their rulesets: each case file under golden/ holds the
// settings, what the system reports, the expected restore file and the
// commands run after its load. Both must match, the file must load with both iptables backends in a throwaway namespace, and
// iptables-save must hold exactly as many rules as the file wrote.
// NRV_UPDATE_GOLDEN=1 rewrites the expected rulesets.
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
  for (auto& e : std::filesystem::directory_iterator(std::string(NRV_SOURCE_DIR) + "/tests/firewall/golden"))
    if (e.path().extension() == ".txt") out.push_back(e.path().string());
  std::sort(out.begin(), out.end());
  return out;
}

class FirewallGolden : public ::testing::TestWithParam<std::string> {};

TEST_P(FirewallGolden, RulesetMatchesAndLoads) {
  tfw::Case c = tfw::read_case(GetParam());
  nrv::test::TempRoot root;
  tfw::apply_settings(c.settings);
  nrv::fw::Rules r = nrv::fw::generate(tfw::env_of(c.env));
  if (std::getenv("NRV_UPDATE_GOLDEN")) {
    tfw::write_case(c, r);
  } else {
    EXPECT_EQ(r.text, c.rules) << c.name;
    EXPECT_EQ(tfw::after_text(r), c.after) << c.name;
  }
  for (const auto& line : c.log) EXPECT_NE(root.log().find(line), std::string::npos) << c.name << ": " << line;

  if (c.env.count("load") && c.env["load"] == "0") return;  // needs extensions this kernel lacks
  if (!nrv::test::can_use_netns()) GTEST_SKIP() << "needs root and network namespaces to load the ruleset";
  for (const char* backend : tfw::kBackends) {
    tfw::Load l = tfw::load_in_netns(backend, r.text);
    EXPECT_EQ(l.status, 0) << c.name << " (" << backend << "): " << l.err;
    EXPECT_EQ(tfw::saved_rules(l.save), r.rules) << c.name << " (" << backend << ")\n" << l.save;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, FirewallGolden, ::testing::ValuesIn(case_files()), [](const auto& info) {
  return std::filesystem::path(info.param).stem().string();
});

}  // namespace
