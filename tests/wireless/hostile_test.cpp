// Hostile settings: a newline or a quote in every value that reaches the
// access point file. No line may begin with the injected text, and either
// the stock hostapd takes exactly the input or the BSS is refused (left
// out, logged under its key, never open). No secret reaches the log.
#include <gtest/gtest.h>

#include <sstream>

#include "support/ap_fixture.h"
#include "support/hostapd_check.h"
#include "text/text.h"

namespace {

namespace twl = nrv::test::wl;
namespace hap = nrv::test::hostapd;

using Settings = std::vector<std::pair<std::string, std::string>>;

// Each base is meant to be taken as it stands, so that a refusal comes from the one value a case
// lays over it.
const Settings kPsk2 = {{"wlan0_akm", "psk2"}, {"wlan0_ccmp", "1"}, {"wlan0_wpa_psk", "a fine passphrase"}};
const Settings kSae = {{"wlan0_akm", "psk3"}, {"wlan0_sae_key", "sae password"}};
const Settings kEnterprise = {{"wlan0_akm", "wpa2"},           {"wlan0_ccmp", "1"},
                              {"wlan0_radius_ipaddr", "10.0.0.2"}, {"wlan0_radius_port", "1812"},
                              {"wlan0_radius_key", "radius secret"}, {"lan_ipaddr", "192.168.1.1"}};
const Settings kFt = {{"wlan0_akm", "psk2"},     {"wlan0_ccmp", "1"},      {"wlan0_wpa_psk", "a fine passphrase"},
                      {"wlan0_ft", "1"},         {"wlan0_nas", "ap1"},     {"wlan0_domain", "a1b2"}};
// Open BSSes, so that a refusal is the hostile value's alone.
const Settings kOpen = {{"wlan0_akm", "disabled"}};
// The SSID "guest" marks the section of the virtual interface, so the test can tell from the text
// whether a refused one was left out. The radio's own BSS stays valid.
const Settings kVif = {{"wlan0_akm", "disabled"},   {"wlan0_vifs", "wlan0.1"},       {"wlan0.1_mode", "ap"},
                       {"wlan0.1_ssid", "guest"},   {"wlan0.1_akm", "disabled"}};

// One hostile value and its expected fate; a null line means that the BSS must be refused.
struct Hostile {
  const char* name;
  Settings base;
  std::string key, value;
  const char* bss;   // the BSS the value belongs to
  const char* line;  // the file line that carries it when it is taken
};

// Most values holding a newline have to be refused, but an SSID can be written in hex as ssid2 and
// is taken. sae_option holds no newline or quote: "|" starts an option in hostapd's sae_password,
// so the password would be read as a shorter one bound to a MAC address.
const std::vector<Hostile>& cases() {
  static const std::vector<Hostile> c = {
      {"ssid_newline", kOpen, "wlan0_ssid", "home\nwps_state=2\nap_pin=12345670", "wlan0", "ssid2"},
      {"ssid_quote", kOpen, "wlan0_ssid", "my \"home\" net", "wlan0", "ssid"},
      {"passphrase_newline", kPsk2, "wlan0_wpa_psk", "passphrase\nwpa=0", "wlan0", nullptr},
      {"passphrase_quote", kPsk2, "wlan0_wpa_psk", "pass\"phrase'", "wlan0", "wpa_passphrase"},
      {"sae_newline", kSae, "wlan0_sae_key", "sae\nwpa=0", "wlan0", nullptr},
      {"sae_option", kSae, "wlan0_sae_key", "sae|mac=ff:ff:ff:ff:ff:ff", "wlan0", nullptr},
      {"sae_quote", kSae, "wlan0_sae_key", "sae \"quoted\"", "wlan0", "sae_password"},
      {"radius_secret_newline", kEnterprise, "wlan0_radius_key", "secret\nwpa=0", "wlan0", nullptr},
      {"radius_secret_quote", kEnterprise, "wlan0_radius_key", "sec\"ret", "wlan0", "auth_server_shared_secret"},
      {"rekey_newline", kPsk2, "wlan0_wpa_gtk_rekey", "3600\nwpa=0", "wlan0", nullptr},
      {"nas_newline", kFt, "wlan0_nas", "ap1\nwpa=0", "wlan0", nullptr},
      {"nas_quote", kFt, "wlan0_nas", "ap\"1", "wlan0", "nas_identifier"},
      {"local_ip_newline", kEnterprise, "wlan0_local_ip", "10.0.0.1\nwpa=0", "wlan0", nullptr},
      {"dtim_newline", kOpen, "wlan0_dtim", "2\nwps_state=2", "wlan0", nullptr},
      {"vif_mac_newline", kVif, "wlan0.1_hwaddr", "02:00:00:00:00:01\nwps_state=2", "wlan0.1", nullptr},
      {"vif_mac_quote", kVif, "wlan0.1_hwaddr", "02:00:00:00:00:01\"", "wlan0.1", nullptr},
  };
  return c;
}

// GoogleTest finds this by argument lookup, so it has to stay in the namespace of Hostile.
// Failures then show the case name rather than the raw value.
void PrintTo(const Hostile& h, std::ostream* os) { *os << h.name; }

// The text after the first newline or quote of the value: what an attacker
// would have hostapd read as a line of its own.
std::string injected(const std::string& v) {
  // The earlier of the two characters counts: "sec\"ret" gives "ret", and a value with neither
  // gives an empty string.
  auto p = v.find_first_of("\n\"");
  return p == std::string::npos ? "" : v.substr(p + 1);
}

class ApHostile : public ::testing::TestWithParam<Hostile> {};

TEST_P(ApHostile, NoLineInjectedAndTakenExactlyOrRefused) {
  const Hostile& h = GetParam();
  twl::ApBed bed;
  bed.set({{"wlan0_channel", "2437"}});
  bed.set(h.base);
  // Set last, so that it replaces the good value of the same key in the base.
  bed.set({{h.key, h.value}});
  nrv::wl::ApRun run = bed.run();
  const std::string& text = run.out.text;

  std::string inj = injected(h.value);
  std::istringstream in(text);
  // Only the first injected line is looked for: the two-line SSID case gives "wps_state=2".
  std::string first_injected = inj.substr(0, inj.find('\n'));
  for (std::string line; std::getline(in, line);) {
    // An empty string is a prefix of every line, so without this check values such as the one
    // ending in a quote would always fail.
    if (!first_injected.empty()) {
      EXPECT_NE(line.rfind(first_injected, 0), 0u) << h.name << ": " << line;
    }
  }

  bool refused = std::find(run.out.refused.begin(), run.out.refused.end(), h.bss) != run.out.refused.end();
  if (!h.line) {
    EXPECT_TRUE(refused) << h.name << "\n" << text;
    // The log has to name the setting at fault; that it does not show a secret's value is the
    // business of ApSecrets below.
    EXPECT_NE(bed.root.log().find(h.key), std::string::npos) << h.name << ": the log names the key";
    EXPECT_EQ(text.find("ssid=guest"), std::string::npos) << h.name << ": a refused vif has no section";
  } else {
    EXPECT_FALSE(refused) << h.name;
    std::string expect = std::string(h.line) + "=";
    // ssid2 carries the bytes in hex, two digits each, so "home" and a newline become 686f6d650a.
    // The loop takes unsigned char so that bytes from 80 up are not widened as negative numbers.
    if (std::string(h.line) == "ssid2")
      for (unsigned char c : h.value) expect += nrv::format("%02x", c);
    else
      expect += h.value;
    // The newlines on both sides demand the whole line, so a value that was cut short or extended
    // does not pass.
    EXPECT_NE(text.find("\n" + expect + "\n"), std::string::npos) << h.name << "\n" << text;
  }
  // Comes after the checks on the text, which therefore run on machines without hostapd too.
  if (!hap::available()) GTEST_SKIP() << "needs Debian's hostapd";
  hap::Parse p = hap::parse(hap::stock(text, bed.root.path()));
  EXPECT_TRUE(p.clean) << h.name << "\n" << p.out;
  // The prefix covers both ssid and ssid2. For these the SSID that hostapd ends up with is
  // compared as well, since a file may parse cleanly and still give another name.
  if (h.line && std::string(h.line).rfind("ssid", 0) == 0 && nrv::test::can_use_netns()) {
    hap::Wired w = hap::run_wired(hap::stock(text, bed.root.path()));
    EXPECT_EQ(w.config["ssid"], hap::ssid_txt(h.value)) << h.name << w.err;
  }
}

INSTANTIATE_TEST_SUITE_P(Values, ApHostile, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Secrets, taken or refused, never reach the log or the console lines.
TEST(ApSecrets, NoSecretInTheLog) {
  twl::ApBed bed;
  bed.set(kEnterprise);
  // Replaces the good secret of kEnterprise. The newlines get wlan0 and wlan0.2 refused while
  // wlan0.1 is taken, so both outcomes are searched for secrets.
  bed.set({{"wlan0_radius_key", "radius-secret-1\nx"},
           {"wlan0_vifs", "wlan0.1 wlan0.2"},
           {"wlan0.1_mode", "ap"},
           {"wlan0.1_akm", "psk2 psk3"},
           {"wlan0.1_wpa_psk", "psk-secret-2"},
           {"wlan0.1_sae_key", "sae-secret-3"},
           {"wlan0.2_mode", "ap"},
           {"wlan0.2_akm", "psk3"},
           {"wlan0.2_sae_key", "sae-secret-4\n"}});
  nrv::wl::ApRun run = bed.run();
  // The commit runs as well, so that its log lines are part of the search.
  ASSERT_EQ(nrv::wl::commit(run), 0);
  EXPECT_EQ(run.out.refused, (std::vector<std::string>{"wlan0", "wlan0.2"}));
  std::string log = bed.root.log();
  // An empty log would pass the search below without proving anything.
  EXPECT_FALSE(log.empty());
  // The strings leave out the newline parts, so a secret logged only up to its newline is still
  // found.
  for (const char* s : {"radius-secret-1", "psk-secret-2", "sae-secret-3", "sae-secret-4"}) {
    EXPECT_EQ(log.find(s), std::string::npos) << s << "\n" << log;
    EXPECT_EQ(run.out.console.find(s), std::string::npos) << s;
  }
}

}  // namespace
