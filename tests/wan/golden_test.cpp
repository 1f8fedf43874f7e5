// The PPP servers' and the heartbeat login's files, commands and log lines
// for a table of settings, kept as case files in golden/ (described in
// support/golden_cases.h). Each PPP options file is also read by the stock
// pppd, each session script by the shell's syntax check.
#include <gtest/gtest.h>

#include "support/golden_cases.h"
#include "wan/ppp_test_support.h"

namespace {

void read_by_their_readers(const nrv::test::TempRoot& root) {
  for (const char* options : {"/tmp/pptpd/options.pptpd", "/tmp/pppoeserver/pppoe-server-options"})
    if (root.exists(options) && ppptest::have_pppd()) {
      EXPECT_EQ(ppptest::pppd_dryrun(root, root.read(options)), 4) << options;
    }
  for (const char* script :
       {"/tmp/pptpd/ip-up", "/tmp/pptpd/ip-down", "/tmp/pppoeserver/ip-up.sh", "/tmp/pppoeserver/ip-down.sh"}) {
    if (!root.exists(script)) continue;
    auto r = nrv::test::run_program({"/bin/sh", "-n", root.at(script)});
    EXPECT_EQ(r.status, 0) << script << ": " << r.err;
  }
}

class WanGolden : public ::testing::TestWithParam<std::filesystem::path> {};

TEST_P(WanGolden, FilesCommandsAndLog) { nrv::test::run_golden_case(GetParam(), read_by_their_readers); }

INSTANTIATE_TEST_SUITE_P(Wan, WanGolden, ::testing::ValuesIn(nrv::test::golden_cases("tests/wan/golden")),
                         [](const auto& info) { return info.param.stem().string(); });

}  // namespace
