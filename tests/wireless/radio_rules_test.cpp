// Rules of the radio set-up in small: the HT mode, settings written back,
// the supplicant of an older radio and its command, refused stations.
#include <gtest/gtest.h>

#include "support/ap_fixture.h"
#include "support/testenv.h"
#include "wireless/radio_setup.h"
#include "wireless/station.h"

namespace {

namespace twl = nrv::test::wl;
using Settings = std::vector<std::pair<std::string, std::string>>;

TEST(RadioRules, HtModeByWidthNetModeAndSideband) {
  struct Case {
    Settings settings;
    const char* mode;
  } cases[] = {
      {{{"wlan0_net_mode", "mixed"}, {"wlan0_channelbw", "20"}}, "HT20"},
      {{{"wlan0_net_mode", "ng-only"}, {"wlan0_channelbw", "40"}}, "HT40-"},
      {{{"wlan0_net_mode", "ng-only"}, {"wlan0_channelbw", "40"}, {"wlan0_nctrlsb", "upper"}}, "HT40+"},
      {{{"wlan0_net_mode", "n5-only"}, {"wlan0_channelbw", "2040"}, {"wlan0_nctrlsb", "ull"}}, "HT40+"},
      {{{"wlan0_net_mode", "ac-only"}, {"wlan0_channelbw", "80"}}, "80MHz"},
      {{{"wlan0_net_mode", "ax-only"}, {"wlan0_channelbw", "160"}}, "160MHz"},
      {{{"wlan0_net_mode", "mixed"}, {"wlan0_channelbw", "80+80"}}, "80+80MHz"},
      {{{"wlan0_net_mode", "mixed"}, {"wlan0_channelbw", "40"}, {"wlan0_akm", "wep"}}, "NOHT"},
      {{{"wlan0_net_mode", "g-only"}, {"wlan0_channelbw", "40"}}, "NOHT"},
      {{{"wlan0_net_mode", "mixed"}, {"wlan0_channelbw", "5"}}, "HT20"},
  };
  for (const auto& c : cases) {
    twl::ApBed bed;
    bed.set(c.settings);
    EXPECT_STREQ(nrv::wl::gethtmode("wlan0"), c.mode) << c.settings[0].second << " " << c.settings[1].second;
  }
}

// The set-up run in record mode with commands recorded, for the settings it
// leaves behind.
nrv::test::RunResult configure(const nrv::test::TempRoot& root) {
  return nrv::test::run_service({"configurewifi", "start"},
                                {{"NRV_ROOT", root.path()}, {"NRV_SYS", "record"}, {"NRV_RECORD_COMMANDS", "1"}});
}

TEST(RadioRules, ChainsLoweredToTheRadiosAndDefaultsWrittenBack) {
  twl::ApBed bed("chip=ath9k\nhwaddr=00:11:22:33:44:50\nbands=2g\nantennas=3 3\nchannels=2437\n");
  bed.root.write("/etc/board", "radios=1\n");
  bed.set({{"wlan0_txantenna", "7"}, {"wlan0_rxantenna", "1"}, {"wlan0_channel", "2437"}});
  nvram_unset("wlan0_mode");
  nvram_unset("wlan0_net_mode");
  nvram_unset("wlan0_hwaddr");
  ASSERT_EQ(configure(bed.root).status, 0);
  nrv::nvram_reset_for_tests();
  EXPECT_STREQ(nvram_safe_get("wlan0_txantenna"), "3");
  EXPECT_STREQ(nvram_safe_get("wlan0_rxantenna"), "1");
  EXPECT_STREQ(nvram_safe_get("wlan0_mode"), "ap");
  EXPECT_STREQ(nvram_safe_get("wlan0_net_mode"), "mixed");
  EXPECT_STREQ(nvram_safe_get("wlan0_hwaddr"), "00:11:22:33:44:50");
  EXPECT_NE(bed.root.calls().find("exec iw phy phy0 set antenna 3 1\n"), std::string::npos) << bed.root.calls();
}

// A refused station file starts no supplicant; the radio is still marked.
TEST(RadioRules, ARefusedStationStartsNoSupplicant) {
  twl::ApBed bed;
  bed.root.write("/etc/board", "radios=1\n");
  bed.set({{"wlan0_mode", "sta"}, {"wlan0_akm", "psk2"}, {"wlan0_wpa_psk", "short"}});
  ASSERT_EQ(configure(bed.root).status, 0);
  std::string calls = bed.root.calls();
  EXPECT_EQ(calls.find("wpa_supplicant"), std::string::npos) << calls;
  EXPECT_FALSE(bed.root.exists("/tmp/wlan0_wpa_supplicant.conf"));
  EXPECT_TRUE(bed.root.exists("/tmp/wlan0_configured"));
  EXPECT_NE(bed.root.log().find("wlan0_wpa_psk is not 8 to 63 printable characters"), std::string::npos);
  EXPECT_NE(bed.root.log().find("wlan0: no station file: no supplicant started"), std::string::npos);
}

// "supplicant <ifname> [ssid]" on an older radio: the file and the
// supplicant with the wireless-extensions driver; an EAP station joins the
// LAN bridge and gets host roaming.
TEST(RadioRules, SupplicantCommandOfAnOlderRadio) {
  twl::ApBed bed("chip=legacy\n");
  std::map<std::string, std::string> env = {
      {"NRV_ROOT", bed.root.path()}, {"NRV_SYS", "record"}, {"NRV_RECORD_COMMANDS", "1"}};
  bed.root.write("/tmp/.keep", "");
  bed.set({{"wlan0_mode", "wdssta"}, {"wlan0_akm", "psk2"}, {"wlan0_ccmp", "1"},
           {"wlan0_wpa_psk", "a fine passphrase"}, {"wlan0_wpa_debug", "1"}, {"lan_ifname", "br0"}});
  auto r = nrv::test::run_service({"supplicant", "main", "wlan0", "Given Net"}, env);
  EXPECT_EQ(r.status, 0) << r.err;
  std::string file = bed.root.read("/tmp/wlan0_wpa_supplicant.conf");
  EXPECT_NE(file.find("\tssid=\"Given Net\"\n"), std::string::npos) << file;
  EXPECT_NE(bed.root.calls().find("exec wpa_supplicant -P /var/run/wlan0_wpa_supplicant.pid -b br0 -Bds -Dwext "
                                  "-iwlan0 -c /tmp/wlan0_wpa_supplicant.conf\n"),
            std::string::npos)
      << bed.root.calls();

  bed.set({{"wlan0_akm", "peap"}, {"wlan0_peap8021xuser", "u"}, {"lan_ifname", "br9"}});
  bed.root.write("/.calls", "");
  EXPECT_EQ(nrv::test::run_service({"supplicant", "main", "wlan0"}, env).status, 0);
  EXPECT_EQ(bed.root.calls(),
            "insmod crypto_hash\ninsmod crypto_null\ninsmod aead\ninsmod ctr\ninsmod ccm\ninsmod cmac\n"
            "led 17 0\n"
            "exec iwpriv wlan0 hostroaming 2\n"
            "exec wpa_supplicant -P /var/run/wlan0_wpa_supplicant.pid -b br9 -Bds -Dwext -iwlan0 -c "
            "/tmp/wlan0_wpa_supplicant.conf\n");

  // Nothing a station knows: no file, no daemon; no interface: usage.
  bed.set({{"wlan0_akm", "radius"}});
  bed.root.write("/.calls", "");
  EXPECT_EQ(nrv::test::run_service({"supplicant", "main", "wlan0"}, env).status, 0);
  EXPECT_EQ(bed.root.calls().find("wpa_supplicant"), std::string::npos);
  EXPECT_EQ(nrv::test::run_service({"supplicant", "main"}, env).status, 1);
  EXPECT_EQ(nrv::test::run_service({"supplicant", "main", "-x"}, env).status, 1);
}

}  // namespace

namespace {

// Every key the set-up reads of the two radios has a default (the store's
// audit, NRV_DEBUG_DEFAULTS, logs a read of one that has none): a client
// with every EAP method and an access point vif on one radio, a secured
// mesh point on the other, then each radio as an access point with WDS
// links and the second bridge.
TEST(RadioRules, EveryKeyTheSetUpReadsHasADefault) {
  twl::ApBed bed;
  bed.describe("wlan1", twl::kFullRadio);
  bed.root.write("/etc/board", "radios=2\n");
  std::map<std::string, std::string> env = {{"NRV_ROOT", bed.root.path()},
                                            {"NRV_SYS", "record"},
                                            {"NRV_RECORD_COMMANDS", "1"},
                                            {"NRV_DEBUG_DEFAULTS", "1"}};
  bed.set({{"wlan0_mode", "sta"}, {"wlan0_akm", "wpa2 tls peap ttls leap"}, {"wlan0_bgscan_mode", "simple"},
           {"wlan0_vifs", "wlan0.1"}, {"wlan0.1_mode", "ap"}, {"wlan1_mode", "mesh"}, {"wlan1_akm", "psk2"},
           {"wlan1_wpa_psk", "mesh passphrase"}, {"wlan1_channelbw", "80"}});
  ASSERT_EQ(nrv::test::run_service({"configurewifi", "start"}, env).status, 0);
  bed.set({{"wlan0_mode", "wdsap"}, {"wlan0_wds1_if", "wds0.1"}, {"wlan0_wds1_enable", "1"},
           {"wlan0_wds1_hwaddr", "02:00:00:00:00:09"}, {"wlan0_br1_enable", "1"}, {"wlan1_mode", "ap"},
           {"wlan1_akm", "wep"}, {"wlan1_key1", "0102030405"}, {"wlan0_akm", "psk3"}, {"wlan0_sae_key", "x"}});
  ASSERT_EQ(nrv::test::run_service({"configurewifi", "start"}, env).status, 0);
  std::string log = bed.root.log(), missing;
  for (size_t at = log.find("read of "); at != std::string::npos; at = log.find("read of ", at + 1))
    missing += log.substr(at, log.find('\n', at) - at) + "\n";
  EXPECT_EQ(missing, "");
}

}  // namespace
