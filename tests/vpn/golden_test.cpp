// The OpenVPN server's and client's files, commands and log lines for a
// table of settings, kept as case files in golden/ (support/golden_cases.h).
// Each configuration is then read by the real OpenVPN, in a network
// namespace of its own: it must get past its option checks (the key files
// hold placeholders, so it stops at them). Stock OpenVPN lacks the vendor
// option "scramble": its lines are left out for that reading, and so is
// "syslog", so that OpenVPN's messages come to the test.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "support/golden_cases.h"
#include "support/netns.h"

namespace {

using nrv::test::TempRoot;

// The options error OpenVPN reports for a file, "" when it takes every option.
std::string options_error(const std::string& conf) {
  std::string out;
  const std::string failures = nrv::test::run_in_netns([&] {
    auto r = nrv::test::run_program({"timeout", "5", "/usr/sbin/openvpn", "--config", conf});
    const std::string text = r.out + r.err;
    for (const char* bad : {"Options error", "Unrecognized option", "Error opening configuration"}) {
      auto at = text.find(bad);
      if (at != std::string::npos) NS_CHECK_EQ(text.substr(at, text.find('\n', at) - at), "");
    }
  });
  return failures;
}

void read_by_openvpn(const TempRoot& root) {
  if (!nrv::test::can_use_netns() || access("/usr/sbin/openvpn", X_OK) != 0) return;
  for (const char* conf : {"/tmp/openvpn/openvpn.conf", "/tmp/openvpncl/openvpn.conf"}) {
    if (!root.exists(conf)) continue;
    std::istringstream in(root.read(conf));
    std::string stock, line;
    while (std::getline(in, line))
      if (line.rfind("scramble ", 0) != 0 && line != "syslog") stock += line + "\n";
    root.write("/stock.conf", stock);
    EXPECT_EQ(options_error(root.at("/stock.conf")), "") << conf << ":\n" << stock;
  }
}

class VpnGolden : public ::testing::TestWithParam<std::filesystem::path> {};

TEST_P(VpnGolden, FilesCommandsAndLog) { nrv::test::run_golden_case(GetParam(), read_by_openvpn); }

INSTANTIATE_TEST_SUITE_P(Vpn, VpnGolden, ::testing::ValuesIn(nrv::test::golden_cases("tests/vpn/golden")),
                         [](const auto& info) { return info.param.stem().string(); });

}  // namespace
