// Settings cases with their access point files: each file under golden/
// holds the settings, the radio's description and the expected file. The
// file must match, be written 0600 with its MAC lists, and be accepted by
// the stock hostapd's parser (vendor-only keys dropped, see
// support/hostapd_check.h). NRV_UPDATE_GOLDEN=1 rewrites the expected files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "support/ap_fixture.h"
#include "support/hostapd_check.h"

namespace {

namespace twl = nrv::test::wl;
namespace hap = nrv::test::hostapd;

std::vector<std::string> case_files() {
  std::vector<std::string> out;
  for (auto& e : std::filesystem::directory_iterator(std::string(NRV_SOURCE_DIR) + "/tests/wireless/golden"))
    if (e.path().extension() == ".txt") out.push_back(e.path().string());
  std::sort(out.begin(), out.end());
  return out;
}

int mode_of(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

class ApGolden : public ::testing::TestWithParam<std::string> {};

TEST_P(ApGolden, FileMatchesAndParses) {
  twl::ApCase c = twl::read_case(GetParam());
  twl::ApBed bed(c.radio);
  bed.set(c.settings);
  nrv::wl::ApEnv env = bed.env();
  if (c.env.count("brand")) env.brand = static_cast<int>(std::stol(c.env["brand"], nullptr, 0));
  env.wan_addr = c.env.count("wan_addr") ? c.env["wan_addr"] : "";
  nrv::wl::ApRun run = bed.run(std::move(env));
  ASSERT_EQ(nrv::wl::commit(run), 0);
  const std::string& text = run.out.text;
  if (std::getenv("NRV_UPDATE_GOLDEN")) twl::write_case(c, text);
  else EXPECT_EQ(text, c.file) << c.name;
  for (const auto& line : c.log) EXPECT_NE(bed.root.log().find(line), std::string::npos) << c.name << ": " << line;

  EXPECT_EQ(bed.root.read("/tmp/wlan0_hostap.conf"), text);
  EXPECT_EQ(mode_of(bed.root.at("/tmp/wlan0_hostap.conf")), 0600);
  for (const auto& [path, content] : run.out.files) EXPECT_EQ(mode_of(bed.root.at(path)), 0600) << path;

  if (!hap::available()) GTEST_SKIP() << "needs Debian's hostapd (scripts/deps.sh)";
  hap::Parse p = hap::parse(hap::stock(text, bed.root.path()));
  EXPECT_TRUE(p.clean) << c.name << "\n" << p.out;
}

INSTANTIATE_TEST_SUITE_P(Cases, ApGolden, ::testing::ValuesIn(case_files()), [](const auto& info) {
  return std::filesystem::path(info.param).stem().string();
});

}  // namespace
