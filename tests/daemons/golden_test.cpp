// Each member's generated files, command line and log lines for a table of
// settings, kept as readable case files in golden/ (support/golden_cases.h
// describes them).
#include <gtest/gtest.h>

#include "support/golden_cases.h"

namespace {

class DaemonGolden : public ::testing::TestWithParam<std::filesystem::path> {};

TEST_P(DaemonGolden, FilesCommandsAndLog) { nrv::test::run_golden_case(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Daemons, DaemonGolden, ::testing::ValuesIn(nrv::test::golden_cases("tests/daemons/golden")),
                         [](const auto& info) { return info.param.stem().string(); });

}  // namespace
