// One BSS of each security kind brought up for real: the stock hostapd runs
// our file with the wired driver on a veth named like the radio, and reads
// back what it took (hostapd_cli get_config).
#include <gtest/gtest.h>

#include "support/ap_fixture.h"
#include "support/hostapd_check.h"

namespace {

namespace twl = nrv::test::wl;
namespace hap = nrv::test::hostapd;

// One row of the test table: settings go into the bed, and expect is compared with what hostapd
// reports after it has started.
struct Kind {
  // Becomes the test name suffix, as in Kinds/ApWired.RunsAndReadsBack/psk2, so it must be unique
  // and hold only letters, digits and underscores; hence wpa3_192 for the akm value wpa3-192.
  const char* name;
  std::vector<std::pair<std::string, std::string>> settings;
  // Only the keys listed here are compared; the wpa_tkip row, for one, leaves ssid unchecked.
  std::map<std::string, std::string> expect;  // get_config lines ("" for none)
};

// The table is built on the first call, so it is ready when the suite instantiation below asks for
// it during static initialization.
const std::vector<Kind>& kinds() {
  static const std::vector<Kind> k = {
      {"open", {{"wlan0_akm", "disabled"}}, {{"ssid", "norvane"}, {"wpa", ""}, {"key_mgmt", ""}}},
      {"wep",
       {{"wlan0_akm", "wep"}, {"wlan0_key1", "0102030405"}, {"wlan0_key", "1"}, {"wlan0_net_mode", "bg-mixed"}},
       {{"ssid", "norvane"}, {"wpa", ""}, {"key_mgmt", ""}}},
      {"wpa_tkip",
       {{"wlan0_akm", "psk"}, {"wlan0_crypto", "tkip"}, {"wlan0_wpa_psk", "wpa one pass"}},
       {{"wpa", "1"}, {"key_mgmt", "WPA-PSK"}, {"wpa_pairwise_cipher", "TKIP"}}},
      {"psk2",
       {{"wlan0_akm", "psk2"}, {"wlan0_ccmp", "1"}, {"wlan0_wpa_psk", "wpa two pass"}},
       {{"wpa", "2"}, {"key_mgmt", "WPA-PSK"}, {"rsn_pairwise_cipher", "CCMP"}}},
      {"psk2_psk3",
       {{"wlan0_akm", "psk2 psk3"}, {"wlan0_wpa_psk", "transition pass"}},
       {{"wpa", "2"}, {"key_mgmt", "WPA-PSK SAE"}, {"rsn_pairwise_cipher", "CCMP"}}},
      {"psk3",
       {{"wlan0_akm", "psk3"}, {"wlan0_sae_key", "sae only"}, {"wlan0_gcmp-256", "1"}},
       {{"wpa", "2"}, {"key_mgmt", "SAE"}, {"rsn_pairwise_cipher", "GCMP-256"}}},
      {"owe",
       {{"wlan0_akm", "owe"}, {"wlan0_ccmp", "1"}},
       {{"wpa", "2"}, {"key_mgmt", "OWE"}, {"rsn_pairwise_cipher", "CCMP"}}},
      {"wpa2_enterprise",
       {{"wlan0_akm", "wpa2"}, {"wlan0_ccmp", "1"}, {"wlan0_radius_ipaddr", "127.0.0.1"},
        {"wlan0_radius_port", "1812"}, {"wlan0_radius_key", "radius secret"}, {"lan_ipaddr", "127.0.0.1"}},
       {{"wpa", "2"}, {"key_mgmt", "WPA-EAP"}, {"rsn_pairwise_cipher", "CCMP"}}},
      {"wpa3_192",
       {{"wlan0_akm", "wpa3-192"}, {"wlan0_radius_ipaddr", "127.0.0.1"}, {"wlan0_radius_port", "1812"},
        {"wlan0_radius_key", "suite b"}, {"lan_ipaddr", "127.0.0.1"}},
       {{"wpa", "2"}, {"key_mgmt", "WPA-EAP-SUITE-B-192"}, {"rsn_pairwise_cipher", "GCMP-256"}}},
  };
  return k;
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the same namespace as
// Kind; without it, failures would show a raw byte dump.
void PrintTo(const Kind& k, std::ostream* os) { *os << k.name; }

class ApWired : public ::testing::TestWithParam<Kind> {};

TEST_P(ApWired, RunsAndReadsBack) {
  // Checked before the bed is built, so an unsuitable machine reports a skip, not a failure.
  if (!nrv::test::can_use_netns() || !hap::available())
    GTEST_SKIP() << "needs root, network namespaces and Debian's hostapd";
  const Kind& k = GetParam();
  twl::ApBed bed;
  bed.set({{"wlan0_channel", "2437"}});
  bed.set(k.settings);
  nrv::wl::ApRun run = bed.run();
  // Each row must yield exactly one section; otherwise the test stops here and prints the
  // generated text.
  ASSERT_EQ(run.out.sections.size(), 1u) << run.out.text;
  hap::Wired w = hap::run_wired(hap::stock(run.out.text, bed.root.path()));
  // A fatal check: if the run reports an error, the test ends with that error and the
  // configuration instead of a mismatch for every key.
  ASSERT_TRUE(w.err.empty()) << w.err << "\n" << run.out.text;
  // Non-fatal, so one run shows every key that differs.
  for (const auto& [key, value] : k.expect) EXPECT_EQ(w.config[key], value) << k.name << ": " << key;
}

// The lambda replaces GoogleTest's default index suffixes with row names, so reordering rows
// doesn't rename tests.
INSTANTIATE_TEST_SUITE_P(Kinds, ApWired, ::testing::ValuesIn(kinds()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
