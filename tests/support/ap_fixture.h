// A bed for access point file tests: a temporary root in record mode with
// radio descriptions and settings, and the case files of golden/.
#pragma once

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/sys/root.h"
#include "platform/wifi/radio.h"
#include "store/nvram.h"
#include "support/testenv.h"
#include "wireless/ap_conf.h"

namespace nrv::test::wl {

// A dual-band radio that can do everything, and a plain 2.4 GHz one.
inline const char kFullRadio[] =
    "chip=mt76\nhwaddr=00:11:22:33:44:50\nbands=2g 5g\n"
    "caps=ac ax qam256 uapsd static_smps dynamic_smps beacon_limit\n"
    "ht_capab=LDPC SHORT-GI-20 SHORT-GI-40 TX-STBC RX-STBC1 MAX-AMSDU-7935 DSSS_CCK-40\n"
    "vht_capab=RXLDPC SHORT-GI-80 SHORT-GI-160 TX-STBC-2BY1 SU-BEAMFORMER SU-BEAMFORMEE MU-BEAMFORMER "
    "MAX-MPDU-11454 VHT160\n"
    "channels=2412 2417 2422 2427 2432 2437 2442 2447 2452 2457 2462 5180 5200 5220 5240 5260 5280 5300 5320 "
    "5500 5520 5540 5560 5580 5600 5620 5640 5745 5765 5785 5805 5825/20\n";
inline const char kPlainRadio[] =
    "chip=ath9k\nhwaddr=00:11:22:33:44:50\nbands=2g\n"
    "ht_capab=LDPC SHORT-GI-20 SHORT-GI-40 TX-STBC RX-STBC1 DSSS_CCK-40\n"
    "channels=2412 2417 2422 2427 2432 2437 2442 2447 2452 2457 2462\n";

class ApBed {
 public:
  explicit ApBed(const std::string& radio = kPlainRadio) {
    setenv("NRV_SYS", "record", 1);
    nrv::reset_environment_cache();
    describe("wlan0", radio);
  }
  ~ApBed() { nrv::wifi::radios_reset_for_tests(); }
  void describe(const std::string& name, const std::string& text) {
    root.write("/etc/radios/" + name, text);
    nrv::wifi::radios_reset_for_tests();
  }
  void set(const std::vector<std::pair<std::string, std::string>>& settings) {
    for (const auto& [k, v] : settings) nvram_set(k, v);
  }
  // The environment the system reports, with the survey answered from the
  // description (no interface is brought up).
  nrv::wl::ApEnv env(const std::string& radio = "wlan0") {
    nrv::wl::ApEnv e = nrv::wl::ap_env_from_system(radio);
    const nrv::wifi::RadioInfo info = e.info;
    e.autochannel = [info](int code) { return nrv::wifi::autochannel(info, code); };
    return e;
  }
  // Every call the radio setup makes for wlan0, in order.
  nrv::wl::ApRun run(nrv::wl::ApEnv e) {
    nrv::wl::ApRun r(std::move(e));
    for (auto [first, pos] : nrv::wl::ap_calls(r.env.radio)) nrv::wl::write_hostapd_conf(r, first, pos);
    return r;
  }
  nrv::wl::ApRun run() { return run(env()); }

  nrv::test::TempRoot root;
};

// A case file: "[settings]" key=value lines, "[radio]" the description of
// wlan0, "[env]" brand= and wan_addr=, "[log]" lines the log must hold,
// "[file]" the expected access point file.
struct ApCase {
  std::string name, path, header;
  std::vector<std::pair<std::string, std::string>> settings;
  std::string radio;
  std::map<std::string, std::string> env;
  std::vector<std::string> log;
  std::string file;
};
ApCase read_case(const std::string& path);
void write_case(const ApCase& c, const std::string& file);

}  // namespace nrv::test::wl
