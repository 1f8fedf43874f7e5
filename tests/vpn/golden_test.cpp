// The OpenVPN server's and client's files, commands and log lines for a
// table of settings, kept as case files in golden/ (support/golden_cases.h).
// Every configuration here is also read by the real OpenVPN (config_check_test).
#include <gtest/gtest.h>

#include "support/golden_cases.h"

namespace {

class VpnGolden : public ::testing::TestWithParam<std::filesystem::path> {};

TEST_P(VpnGolden, FilesCommandsAndLog) { nrv::test::run_golden_case(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Vpn, VpnGolden, ::testing::ValuesIn(nrv::test::golden_cases("tests/vpn/golden")),
                         [](const auto& info) { return info.param.stem().string(); });

}  // namespace
