// The site survey's decoding and the steering configuration.
//  1. Records from 16, 64 and 256 scan results of a typical access point's
//     elements (about 330 bytes: SSID, rates, DS, TIM, country, RSN, HT,
//     extended capabilities, VHT, WMM and WPS), the 63,488-byte table and
//     the console lines, against writing that table alone (the part a
//     reader of the file waits for): the cost per network shows whether
//     it grows linearly.
//  2. `service usteer start` in record mode with 4, 40 and 400 steered
//     access points (the bus waits recorded, not waited for).
// Run: survey_bench [n]
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_util.h"
#include "platform/sys/files.h"
#include "wireless/survey.h"

namespace {

namespace sv = nrv::wl::survey;

// Times the survey's path from raw scan elements to records, table and console lines, and the
// start of the steering service. el() puts an id byte and a length byte before the data, which
// therefore must not exceed 255 bytes; typical_elements() joins such pieces into the input that
// survey() decodes in this process. steering() seeds settings instead and times a spawned service
// binary. Both work in their own temporary root and remove it afterwards.
std::string el(int id, const std::string& data) { return std::string(1, char(id)) + char(data.size()) + data; }

// Literals that hold zero bytes are given with their length, because a string made from a bare
// literal would end at the first zero. A changed literal needs its count changed too.
std::string typical_elements(int i) {
  std::string rsn("\x01\x00\x00\x0f\xac\x04\x01\x00\x00\x0f\xac\x04\x02\x00\x00\x0f\xac\x02\x00\x0f\xac\x08\x0c\x00", 24);
  std::string ht(26, '\0');
  ht[0] = 0x63, ht[3] = char(0xff), ht[4] = char(0xff);
  std::string htop(22, '\0');
  htop[0] = 36, htop[1] = 5;
  std::string vht("\x22\x00\x00\x00\xfa\xff\x00\x00\xfa\xff\x00\x00", 12);
  std::string wmm("\x00\x50\xf2\x02\x01\x01\x80\x00\x03\xa4\x00\x00\x27\xa4\x00\x00\x42\x43\x5e\x00\x62\x32\x2f\x00", 24);
  std::string wps("\x00\x50\xf2\x04\x10\x4a\x00\x01\x10\x10\x44\x00\x01\x02", 14);
  // The filler brings this element to 14 + 120 = 134 bytes, within what one length byte can tell.
  wps += std::string(120, 'w');
  return el(0, "network-" + std::to_string(i)) + el(1, "\x82\x84\x8b\x96\x0c\x12\x18\x24") + el(3, "\x24") +
         el(5, std::string("\x00\x02\x00\x00", 4)) + el(7, "DE \x01\x0d\x14") + el(48, rsn) + el(45, ht) +
         el(61, htop) + el(127, std::string(8, '\0')) + el(191, vht) + el(192, std::string("\x01\x2a\x00\xfc\xff", 5)) +
         el(221, wmm) + el(221, wps);
}

void survey(int networks, int n) {
  std::vector<nrv::wifi::ScanBss> found(networks);
  std::vector<nrv::wifi::SurveyInfo> info;
  for (int i = 0; i < networks; ++i) {
    // The index fills the last two bytes, so the addresses stay distinct up to 65536 networks;
    // number 255 ends in 0, 255.
    found[i].bssid = {2, 0, 0, 0, uint8_t(i >> 8), uint8_t(i)};
    found[i].freq = 5180;
    found[i].has_ies = true;
    found[i].ies = typical_elements(i);
  }
  // Gives 33 entries, from 5180 to 5820 in steps of 20. The first has the frequency that all the
  // networks above use.
  for (int f = 5180; f <= 5825; f += 20) info.push_back({uint32_t(f), -95, 1000, 100});
  std::string dir = bench::temp_root();
  if (dir.empty()) return;
  std::filesystem::create_directories(dir + "/tmp");
  std::vector<double> all, write_only;
  size_t lines = 0;
  for (int k = 0; k < n; ++k) {
    double t0 = bench::now_us();
    std::vector<sv::Record> records;
    records.reserve(found.size());
    for (const auto& b : found) records.push_back(sv::record_from_scan(b, info));
    std::string table = sv::encode_table(records, true);
    // Adding up the sizes keeps the lines in use, so the work of making them is not dropped as
    // having no effect.
    for (size_t i = 0; i < records.size(); ++i) lines += sv::survey_line(i, records[i], false).size();
    nrv::write_file("/tmp/site_survey", table, 0644);
    all.push_back(bench::now_us() - t0);
    // The clock restarts for a second write of the same table, which gives the cost of the file
    // alone.
    t0 = bench::now_us();
    nrv::write_file("/tmp/site_survey", table, 0644);
    write_only.push_back(bench::now_us() - t0);
  }
  double m = bench::median(all), w = bench::median(write_only);
  // The cost per network leaves the write out, while the ratio keeps it in: with 900 us in all,
  // 100 us for the write and 64 networks, that is 12.5 us each and a ratio of 9.
  std::printf("survey, %d networks (%zu element bytes each): %.0f us (%.2f us per network); writing the table alone "
              "%.0f us; ratio %.2f\n",
              networks, found[0].ies.size(), m, (m - w) / networks, w, m / w);
  (void)lines;
  std::filesystem::remove_all(dir);
}

void steering(int vifs, int n) {
  std::string dir = bench::temp_root();
  if (dir.empty()) return;
  std::filesystem::create_directories(dir + "/etc");
  std::ofstream(dir + "/etc/board") << "radios=1\n";
  std::string list;
  // The radio's own access point is steered as well, which is why the results are divided by vifs
  // + 1.
  for (const char* k : {"wlan0_80211k", "wlan0_80211v", "wlan0_usteer"}) nvram_set(k, "1");
  for (int i = 1; i <= vifs; ++i) {
    std::string v = "wlan0." + std::to_string(i);
    list += v + " ";
    nvram_set(v + "_mode", "ap");
    // The quotation marks belong to the SSID itself, so the name cannot be put between quotes
    // unchanged.
    nvram_set(v + "_ssid", "guest \"" + std::to_string(i) + "\"");
    for (const char* k : {"_80211k", "_80211v", "_usteer"}) nvram_set(v + k, "1");
  }
  nvram_set("wlan0_vifs", list);
  std::vector<std::string> env = {"NRV_ROOT=" + dir, "NRV_SYS=record", "NRV_RECORD_COMMANDS=1"};
  std::vector<double> t;
  for (int i = 0; i < n; ++i) {
    std::filesystem::remove(dir + "/.calls");
    double t0 = bench::now_us();
    bench::spawn_wait({NRV_SERVICE_BIN, "usteer", "start"}, env);
    t.push_back(bench::now_us() - t0);
  }
  double m = bench::median(t);
  std::printf("usteer start, %d steered access points: %.0f us (%.1f us per access point)\n", vifs + 1, m,
              m / (vifs + 1));
  std::filesystem::remove_all(dir);
}

}  // namespace

int main(int argc, char** argv) {
  int n = argc > 1 ? std::atoi(argv[1]) : 15;
  for (int networks : {16, 64, 256}) survey(networks, n);
  // With the radio's own access point these make 4, 40 and 400. The largest runs a fifth of the
  // rounds, but no fewer than 3.
  for (int vifs : {3, 39, 399}) steering(vifs, vifs >= 399 ? std::max(3, n / 5) : n);
  return 0;
}
