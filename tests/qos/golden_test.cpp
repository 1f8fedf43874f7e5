// Settings cases with the shaping setup they give: each case file under
// golden/ holds the settings, what the system reports, the expected tc batch
// and the expected mangle chains (IPv4, and IPv6 when enabled), and log
// lines. The output must match; then, in a throwaway namespace holding the
// case's devices, the batch must run through `tc -batch` and the chains
// must load with both iptables backends, iptables-save holding as many rules
// as were written. NRV_UPDATE_GOLDEN=1 rewrites the expected output.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "qos/classify.h"
#include "store/nvram.h"
#include "support/netns.h"
#include "support/testenv.h"
#include "text/text.h"

namespace {

namespace q = nrv::qos;

const char* const kSections[] = {"[settings]", "[env]", "[log]", "[tc]", "[mangle]", "[mangle6]"};

struct Case {
  std::string name, path, header;
  std::vector<std::pair<std::string, std::string>> settings;
  std::map<std::string, std::string> env;
  std::vector<std::string> log;
  std::map<std::string, std::string> out;  // "[tc]", "[mangle]", "[mangle6]"
};

Case read_case(const std::string& path) {
  Case c;
  c.path = path;
  c.name = std::filesystem::path(path).stem().string();
  std::ifstream in(path);
  std::string line, section;
  while (std::getline(in, line)) {
    if (std::find(std::begin(kSections), std::end(kSections), line) != std::end(kSections)) {
      section = line;
      continue;
    }
    if (section.empty()) {
      c.header += line + "\n";
    } else if (section == "[log]") {
      if (!line.empty()) c.log.push_back(line);
    } else if (section == "[settings]" || section == "[env]") {
      if (line.empty() || line[0] == '#') continue;
      auto eq = line.find('=');
      auto k = line.substr(0, eq), v = eq == std::string::npos ? "" : line.substr(eq + 1);
      if (section == "[settings]")
        c.settings.emplace_back(k, v);
      else
        c.env[k] = v;
    } else {
      c.out[section] += line + "\n";
    }
  }
  return c;
}

void write_case(const Case& c, const std::map<std::string, std::string>& out) {
  std::ofstream f(c.path);
  f << c.header << "[settings]\n";
  for (auto& [k, v] : c.settings) f << k << "=" << v << "\n";
  f << "[env]\n";
  for (auto& [k, v] : c.env) f << k << "=" << v << "\n";
  if (!c.log.empty()) {
    f << "[log]\n";
    for (auto& l : c.log) f << l << "\n";
  }
  for (const char* s : {"[tc]", "[mangle]", "[mangle6]"})
    if (out.count(s)) f << s << "\n" << out.at(s);
}

std::string get(const Case& c, const char* key, const char* def = "") {
  auto it = c.env.find(key);
  return it == c.env.end() ? def : it->second;
}

q::Env env_of(const Case& c) {
  q::Env e;
  e.wan = get(c, "wan");
  e.wan_addr = get(c, "wan_addr");
  e.wan_phys = get(c, "wan_phys");
  std::string ifaces = get(c, "ifaces"), bridges = get(c, "bridges"), names = get(c, "caps"), caps;
  for (auto w : nrv::split_words(ifaces)) e.ifaces.emplace_back(w);
  for (auto w : nrv::split_words(bridges)) e.bridges.emplace(w);
  for (auto w : nrv::split_words(names)) caps += std::string(w) + "=1\n";
  e.caps = q::parse_caps(caps);
  return e;
}

std::vector<std::string> case_files() {
  std::vector<std::string> out;
  for (auto& e : std::filesystem::directory_iterator(std::string(NRV_SOURCE_DIR) + "/tests/qos/golden"))
    if (e.path().extension() == ".txt") out.push_back(e.path().string());
  std::sort(out.begin(), out.end());
  return out;
}

size_t rule_lines(const std::string& text) {
  size_t n = 0;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) n += line.rfind("-A ", 0) == 0 || line.rfind("-I ", 0) == 0;
  return n;
}

// Runs the batch and loads the chains in a namespace holding the case's
// devices: ifb for imq0/imq1, bridges, veth pairs for the rest.
std::string load_for_real(const Case& c, const q::Env& env, const std::string& tc, const std::string& m4,
                          const std::string& m6) {
  std::string dir = std::filesystem::temp_directory_path() / ("nrvqos-golden." + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir + "/tc") << tc;
  std::ofstream(dir + "/m4") << m4;
  std::ofstream(dir + "/m6") << m6;
  bool run_tc = get(c, "load_tc", "1") == "1";
  std::string failures = nrv::test::run_in_netns([&] {
    int peer = 0;
    for (const auto& i : env.ifaces) {
      if (i == "lo") continue;
      if (i == "imq0" || i == "imq1")
        nrv::test::sh("ip link add " + i + " type ifb");
      else if (env.bridges.count(i))
        nrv::test::sh("ip link add " + i + " type bridge");
      else
        nrv::test::sh("ip link add " + i + " type veth peer name peer" + std::to_string(peer++));
      nrv::test::sh("ip link set " + i + " up");
    }
    if (run_tc) nrv::test::sh("tc -batch " + dir + "/tc");
    for (const char* backend : {"legacy", "nft"}) {
      std::string b = backend;
      nrv::test::sh("iptables-" + b + "-restore " + dir + "/m4");
      std::string saved = nrv::test::sh("iptables-" + b + "-save -t mangle");
      NS_CHECK_EQ(rule_lines(saved), rule_lines(m4));
      if (!m6.empty()) {
        nrv::test::sh("ip6tables-" + b + "-restore " + dir + "/m6");
        NS_CHECK_EQ(rule_lines(nrv::test::sh("ip6tables-" + b + "-save -t mangle")), rule_lines(m6));
      }
    }
  });
  std::filesystem::remove_all(dir);
  return failures;
}

class QosGolden : public ::testing::TestWithParam<std::string> {};

TEST_P(QosGolden, SetupMatchesAndLoads) {
  Case c = read_case(GetParam());
  nrv::test::TempRoot root;
  nvram_set("mtu_enable", "1");  // the MTU from the settings, not from a device of the test machine
  nvram_set("wan_mtu", "1500");
  for (auto& [k, v] : c.settings) nvram_set(k, v);
  q::Env env = env_of(c);
  auto link = q::read_link(env.wan);
  ASSERT_TRUE(link) << c.name << ": the case needs link rates\n" << root.log();
  q::Plan p = q::build_qos(env, *link);
  std::map<std::string, std::string> out = {{"[tc]", p.tc.text}, {"[mangle]", p.v4.restore_text("", true)}};
  if (p.ipv6) out["[mangle6]"] = p.v6.restore_text("", true);
  if (std::getenv("NRV_UPDATE_GOLDEN"))
    write_case(c, out);
  else
    for (auto& [section, text] : out) EXPECT_EQ(text, c.out[section]) << c.name << " " << section;
  for (const auto& line : c.log) EXPECT_NE(root.log().find(line), std::string::npos) << c.name << ": " << line;
  if (!env.wan.empty()) {
    for (auto& [section, text] : out) EXPECT_EQ(text.find("!" + env.wan), std::string::npos) << c.name << section;
  }

  if (!nrv::test::can_use_netns()) GTEST_SKIP() << "needs root and network namespaces to load the setup";
  // This kernel has neither ndpi nor ipp2p: those rules are loaded the way
  // start_qos loads them on such a kernel, without.
  std::string m6 = p.ipv6 ? p.v6.restore_text("", false) : "";
  std::string failures = load_for_real(c, env, p.tc.text, p.v4.restore_text("", false), m6);
  EXPECT_TRUE(failures.empty()) << c.name << ":\n" << failures;
}

INSTANTIATE_TEST_SUITE_P(Cases, QosGolden, ::testing::ValuesIn(case_files()), [](const auto& info) {
  return std::filesystem::path(info.param).stem().string();
});

}  // namespace
