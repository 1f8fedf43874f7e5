// "site_survey [ifname]": a fresh scan, the channel survey and the scan
// results turned into "/tmp/site_survey" (written whole) and one line per
// network on standard error.
#include <cstdio>

#include "platform/net/net.h"
#include "platform/sys/exec.h"
#include "platform/sys/files.h"
#include "platform/sys/log.h"
#include "platform/wifi/nl80211.h"
#include "platform/wifi/radio.h"
#include "store/nvram.h"
#include "text/validate.h"
#include "wireless/survey.h"
#include "wireless/wireless.h"

namespace {

namespace sv = nrv::wl::survey;

constexpr const char* kTable = "/tmp/site_survey";
constexpr size_t kLegacyResults = 24576;

// A name the settings or the caller gave, usable only when it is a valid
// interface name of an interface that exists.
bool usable_interface(const std::string& ifname) {
  bool valid = nrv::valid_ifname(ifname);
  if (valid && ifexists(ifname)) return true;
  // A name that is no interface name is not echoed.
  std::fprintf(stderr, "site_survey: %s is not an existing interface\n", valid ? ifname.c_str() : "the name given");
  return false;
}

int write_and_print(const std::vector<sv::Record>& records, bool legacy) {
  if (nrv::write_file(kTable, sv::encode_table(records, !legacy), 0644) != 0) {
    nrv_loginfo("site_survey", "cannot write %s", kTable);
    return -1;
  }
  for (size_t i = 0; i < records.size(); ++i) {
    const sv::Record& r = records[i];
    if (r.frequency == 0 || (legacy && (r.channel & 0xff) == 0)) break;
    std::fputs(sv::survey_line(i, r, legacy).c_str(), stderr);
  }
  return 0;
}

int survey_mac80211(const std::string& ifname) {
  nrv::remove_file(kTable);
  // A fresh scan into the kernel's cache.
  eval_va_silence("iw", "dev", ifname, "scan");
  std::vector<nrv::wifi::SurveyInfo> survey;
  std::vector<nrv::wifi::ScanBss> found;
  // A failed dump leaves its part empty: the table is written all the same.
  nrv::wifi::nl80211_survey(ifname, survey);
  nrv::wifi::nl80211_scan_results(ifname, sv::kRecords, found);
  std::vector<sv::Record> records;
  records.reserve(found.size());
  for (const auto& bss : found) records.push_back(sv::record_from_scan(bss, survey));
  return write_and_print(records, false);
}

int survey_legacy(const std::string& ifname) {
  eval_va_silence("iwlist", ifname, "scan");
  auto results = nrv::wifi::legacy_scan_results(ifname, kLegacyResults);
  if (!results) {
    std::fputs("unable to get scan results\n", stderr);
    return -1;
  }
  return write_and_print(sv::decode_legacy_results(*results), true);
}

}  // namespace

int site_survey_main(int argc, char** argv) {
  std::string display = nvram_default_get("wifi_display", "wlan0");
  if (!is_mac80211(display)) return usable_interface(display) ? survey_legacy(display) : -1;
  std::string ifname = argc > 1 ? argv[1] : display;
  return usable_interface(ifname) ? survey_mac80211(ifname) : -1;
}
