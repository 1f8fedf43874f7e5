// Station cases with their files: each file under station_golden/ holds the
// settings, the radio's description, the interface, what the stock
// supplicant must read back, and the expected file. The file must match, be
// written 0600, and be read by the stock wpa_supplicant (vendor-only fields
// dropped, see support/supplicant_check.h). NRV_UPDATE_GOLDEN=1 rewrites
// the expected files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/ap_fixture.h"
#include "support/supplicant_check.h"
#include "wireless/station.h"

namespace {

namespace twl = nrv::test::wl;
namespace sup = nrv::test::supplicant;

// "[settings]", "[radio]" (wlan0's description), "[env]" (ifname=, ibss=1,
// legacy=1, ssid=), "[readback]" ("<network> <field>=<value>" or
// "global <field>=<value>") and "[file]".
struct StaCase {
  std::string name, path, header;
  std::vector<std::pair<std::string, std::string>> settings;
  std::string radio;
  std::map<std::string, std::string> env;
  // One line per value to read back. The test body splits it, and its index ties query, expected
  // value and failure message together.
  std::vector<std::string> readback;
  std::string file;
};

// Splits the file on lines that are exactly a section name. Every kept text line gets its newline
// back, so the expected file compares equal only if the written one also ends in a newline.
StaCase read_case(const std::string& path) {
  StaCase c;
  c.path = path;
  c.name = std::filesystem::path(path).stem().string();
  std::ifstream in(path);
  std::string line, section;
  while (std::getline(in, line)) {
    if (line == "[settings]" || line == "[radio]" || line == "[env]" || line == "[readback]" || line == "[file]") {
      section = line;
      continue;
    }
    // Lines before the first section are kept as they stand, since write_case puts them back on
    // top of a rewritten file.
    if (section.empty()) c.header += line + "\n";
    else if (section == "[file]") c.file += line + "\n";
    else if (section == "[radio]") c.radio += line + "\n";
    else if (section == "[readback]" && !line.empty()) c.readback.push_back(line);
    else if (!line.empty() && line[0] != '#') {
      // Splits at the first '=' only, so a value may hold more of them: "a=b=c" gives key "a" and
      // value "b=c". A line without '=' is a key with an empty value.
      auto eq = line.find('=');
      auto k = line.substr(0, eq), v = eq == std::string::npos ? "" : line.substr(eq + 1);
      if (section == "[settings]") c.settings.emplace_back(k, v);
      else if (section == "[env]") c.env[k] = v;
    }
  }
  return c;
}

// Rewrites the whole case with only the expected file replaced. Settings keep their order, [env]
// comes out sorted by key, and blank or '#' lines inside those two sections are not carried over.
// [file] goes last.
void write_case(const StaCase& c, const std::string& file) {
  std::ofstream out(c.path);
  out << c.header << "[settings]\n";
  for (const auto& [k, v] : c.settings) out << k << "=" << v << "\n";
  out << "[radio]\n" << c.radio << "[env]\n";
  for (const auto& [k, v] : c.env) out << k << "=" << v << "\n";
  out << "[readback]\n";
  for (const auto& l : c.readback) out << l << "\n";
  out << "[file]\n" << file;
}

std::vector<std::string> case_files() {
  std::vector<std::string> out;
  for (auto& e :
       std::filesystem::directory_iterator(std::string(NRV_SOURCE_DIR) + "/tests/wireless/station_golden"))
    if (e.path().extension() == ".txt") out.push_back(e.path().string());
  // A directory iterator gives no fixed order, so sorting keeps the order of the cases stable.
  std::sort(out.begin(), out.end());
  return out;
}

int mode_of(const std::string& path) {
  struct stat st {};
  // Keeps the permission bits with setuid, setgid and sticky, so an extra bit fails the 0600 check
  // too. A missing file gives -1, which equals no mode.
  return stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

class StaGolden : public ::testing::TestWithParam<std::string> {};

TEST_P(StaGolden, FileMatchesAndTheStockSupplicantReadsIt) {
  StaCase c = read_case(GetParam());
  twl::ApBed bed(c.radio.empty() ? std::string(twl::kPlainRadio) : c.radio);
  bed.set(c.settings);
  std::string ifname = c.env.count("ifname") ? c.env["ifname"] : "wlan0";
  nrv::wl::StaEnv env = nrv::wl::sta_env_from_system(ifname, c.env["ibss"] == "1");
  // Only switches the older family on; without the entry, what was found for the radio stands.
  if (c.env["legacy"] == "1") env.legacy = true;
  env.ssid = c.env["ssid"];
  // The environment is moved into the run, so the overrides from [env] have to be made before
  // this.
  nrv::wl::StaRun run(std::move(env));
  nrv::wl::build_supplicant_conf(run);
  ASSERT_EQ(nrv::wl::commit(run), 0) << bed.root.log();
  const std::string& text = run.out.text;
  // An update run replaces only this comparison; the checks on the written file and the readback
  // still follow.
  if (std::getenv("NRV_UPDATE_GOLDEN")) write_case(c, text);
  else EXPECT_EQ(text, c.file) << c.name;
  std::string path = "/tmp/" + ifname + "_wpa_supplicant.conf";
  EXPECT_EQ(bed.root.read(path), text);
  EXPECT_EQ(mode_of(bed.root.at(path)), 0600);

  // Comes after the file checks, so these count even where the stock supplicant is not installed.
  if (!sup::available()) GTEST_SKIP() << "needs Debian's wpasupplicant (scripts/deps.sh)";
  std::vector<sup::Query> queries;
  std::vector<std::string> expected;
  for (const auto& want : c.readback) {
    std::istringstream in(want);
    std::string where, field;
    in >> where;
    // Takes the rest of the line, so a value may hold spaces: '0 ssid="my net"' gives where "0"
    // and field 'ssid="my net"'. The next find splits that at its first '='.
    std::getline(in >> std::ws, field);
    auto eq = field.find('=');
    // -1 asks for a global field, any other number for the network of that index.
    queries.push_back({where == "global" ? -1 : std::stoi(where), field.substr(0, eq)});
    expected.push_back(field.substr(eq + 1));
  }
  sup::Run r = sup::run(sup::stock(text, bed.root.path()), queries);
  ASSERT_TRUE(r.parsed) << c.name << "\n" << r.out;
  for (size_t i = 0; i < queries.size(); ++i) EXPECT_EQ(r.values[i], expected[i]) << c.name << ": " << c.readback[i];
}

INSTANTIATE_TEST_SUITE_P(Cases, StaGolden, ::testing::ValuesIn(case_files()), [](const auto& info) {
  return std::filesystem::path(info.param).stem().string();
});

}  // namespace
