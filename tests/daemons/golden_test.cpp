// Each member's generated files, command line and log lines for a table of
// settings, kept as readable case files in golden/: the settings, the row
// started, and what must come out. Commands are recorded, not run.
//
// A case file holds sections, each opened by a line "== <what>":
//   == settings          key=value lines (\n and \\ escapes in the value)
//   == given <path>      a file put under the root before the start
//   == start <row>       the row whose start runs (once per line, in order)
//   == netns             shell lines run in a network namespace of its own
//                        (the interfaces the start walks), where the starts
//                        then run; the case is skipped where none can be made
//   == file <path>       the exact content of a file under the root
//   == absent <path>     a file that must not exist
//   == mode <path> <oct> the permission bits of a file
//   == unset <key>       a setting the start removed
//   == value <key>       the exact value of a setting afterwards
//   == calls             the exact recorded commands and system actions
//   == log               the exact log lines
// The root prefix is shown as "" in paths. NRV_UPDATE_GOLDEN=1 prints the
// actual output of each case back into its file instead of comparing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/sys/board.h"
#include "platform/sys/root.h"
#include "service/dispatcher.h"
#include "service/service_table.h"
#include "store/nvram.h"
#include "support/netns.h"
#include "support/testenv.h"

namespace {

namespace fs = std::filesystem;
using nrv::test::TempRoot;

struct Section {
  std::string head;
  std::string body;
};

std::vector<Section> read_case(const fs::path& p) {
  std::ifstream in(p);
  std::vector<Section> out;
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("== ", 0) == 0) {
      out.push_back({line.substr(3), ""});
    } else if (!out.empty()) {
      out.back().body += line + "\n";
    }
  }
  return out;
}

// The comment lines before the first section.
std::string preamble_of(const fs::path& p) {
  std::ifstream in(p);
  std::string out, line;
  while (std::getline(in, line) && line.rfind("== ", 0) != 0) out += line + "\n";
  return out;
}

std::string unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size()) {
      char c = s[++i];
      out.push_back(c == 'n' ? '\n' : c == 'r' ? '\r' : c == 't' ? '\t' : c);
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

std::string unroot(std::string text, const std::string& root) {
  for (size_t at; (at = text.find(root)) != std::string::npos;) text.erase(at, root.size());
  return text;
}

std::vector<fs::path> cases() {
  std::vector<fs::path> out;
  for (auto& e : fs::directory_iterator(std::string(NRV_SOURCE_DIR) + "/tests/daemons/golden"))
    if (e.path().extension() == ".case") out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

class DaemonGolden : public ::testing::TestWithParam<fs::path> {};

TEST_P(DaemonGolden, FilesCommandsAndLog) {
  TempRoot root;
  setenv("NRV_SYS", "record", 1);
  setenv("NRV_RECORD_COMMANDS", "1", 1);
  nrv::reset_environment_cache();
  const bool update = std::getenv("NRV_UPDATE_GOLDEN") != nullptr;
  auto sections = read_case(GetParam());
  // A case holds every setting it depends on: the built-in defaults go first.
  nvram_clear();
  for (const Section& s : sections) {
    if (s.head == "settings") {
      std::istringstream in(s.body);
      std::string line;
      while (std::getline(in, line)) {
        auto eq = line.find('=');
        if (eq != std::string::npos) nvram_set(line.substr(0, eq), unescape(line.substr(eq + 1)));
      }
    }
  }
  root.write("/tmp/.keep", "");
  for (const Section& s : sections)
    if (s.head.rfind("given ", 0) == 0) root.write(s.head.substr(6), s.body);
  nrv::board_reset_for_tests();  // a case may give its own board description
  const Section* netns = nullptr;
  for (const Section& s : sections)
    if (s.head == "netns") netns = &s;
  std::vector<const ServiceEntry*> rows;
  for (const Section& s : sections) {
    if (s.head.rfind("start ", 0) != 0) continue;
    rows.push_back(nrv::find_service(service_table(), s.head.substr(6)));
    ASSERT_TRUE(rows.back() && rows.back()->start) << s.head;
  }
  auto starts = [&] {
    for (const ServiceEntry* e : rows) e->start();
  };
  if (netns) {
    if (!nrv::test::can_use_netns()) GTEST_SKIP() << "needs root and network namespaces";
    EXPECT_IN_NETNS([&] {
      std::istringstream in(netns->body);
      for (std::string line; std::getline(in, line);)
        if (!line.empty()) nrv::test::sh(line);
      starts();
    });
  } else {
    starts();
  }
  std::string rootp = root.path();
  std::string rewritten;
  for (const Section& s : sections) {
    std::string got;
    bool compare = true;
    if (s.head.rfind("file ", 0) == 0) {
      ASSERT_TRUE(root.exists(s.head.substr(5))) << s.head;
      got = unroot(root.read(s.head.substr(5)), rootp);
    } else if (s.head == "calls") {
      got = unroot(root.calls(), rootp);
    } else if (s.head == "log") {
      got = unroot(root.log(), rootp);
    } else if (s.head.rfind("absent ", 0) == 0) {
      EXPECT_FALSE(root.exists(s.head.substr(7))) << s.head;
      compare = false;
    } else if (s.head.rfind("value ", 0) == 0) {
      const char* v = nvram_get(s.head.substr(6));
      got = v ? std::string(v) + "\n" : "(unset)\n";
    } else if (s.head.rfind("unset ", 0) == 0) {
      EXPECT_EQ(nvram_get(s.head.substr(6)), nullptr) << s.head;
      compare = false;
    } else if (s.head.rfind("mode ", 0) == 0) {
      std::istringstream w(s.head.substr(5));
      std::string path, mode;
      w >> path >> mode;
      struct stat st {};
      ASSERT_EQ(stat(root.at(path).c_str(), &st), 0) << path;
      EXPECT_EQ(st.st_mode & 07777, std::stoul(mode, nullptr, 8)) << path;
      compare = false;
    } else {
      compare = false;
    }
    if (!compare) {
      rewritten += "== " + s.head + "\n" + s.body;
      continue;
    }
    rewritten += "== " + s.head + "\n" + got;
    if (!update) {
      EXPECT_EQ(got, s.body) << GetParam().filename() << ": " << s.head;
    }
  }
  if (update) {
    std::string text = preamble_of(GetParam()) + rewritten;
    std::ofstream(GetParam(), std::ios::trunc) << text;
  }
}

INSTANTIATE_TEST_SUITE_P(Daemons, DaemonGolden, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return info.param.stem().string(); });

}  // namespace
