// `service configurewifi start` for radio set-ups of one and two radios,
// each a file under radio_golden/: in record mode with outside commands
// recorded, inside a throwaway network namespace (so no interface of the
// host is read), the whole call log is the command sequence (iw, iwconfig,
// the daemons, the network changes as "ip" lines, LEDs, kernel knobs), and
// the files left under /tmp and /var/run are listed with their modes.
// NRV_UPDATE_GOLDEN=1 rewrites the expected sections.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "support/netns.h"
#include "wireless/radio_fixture.h"

namespace {

using nrv::test::TempRoot;

std::vector<std::string> case_files() {
  std::vector<std::string> out;
  for (auto& e : std::filesystem::directory_iterator(std::string(NRV_SOURCE_DIR) + "/tests/wireless/radio_golden"))
    if (e.path().extension() == ".txt") out.push_back(e.path().string());
  std::sort(out.begin(), out.end());
  return out;
}

class RadioGolden : public ::testing::TestWithParam<std::string> {};

TEST_P(RadioGolden, CommandSequenceAndFiles) {
  if (!nrv::test::can_use_netns()) GTEST_SKIP() << "needs root and network namespaces";
  radiotest::RadioCase c = radiotest::read_case(GetParam());
  TempRoot root;
  radiotest::lay_out(root, c);
  std::string calls, files;
  EXPECT_IN_NETNS([&] {
    auto r = nrv::test::run_service({"configurewifi", "start"}, {{"NRV_ROOT", root.path()},
                                                                 {"NRV_SYS", "record"},
                                                                 {"NRV_RECORD_COMMANDS", "1"}});
    NS_CHECK_EQ(r.status, 0);
  });
  calls = radiotest::without_root(root.calls(), root.path());
  files = radiotest::files_left(root);
  if (std::getenv("NRV_UPDATE_GOLDEN")) {
    radiotest::write_case(c, calls, files);
    return;
  }
  EXPECT_EQ(calls, c.calls) << c.name;
  EXPECT_EQ(files, c.files) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Cases, RadioGolden, ::testing::ValuesIn(case_files()), [](const auto& info) {
  return std::filesystem::path(info.param).stem().string();
});

}  // namespace
