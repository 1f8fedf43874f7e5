/*
 * Runs service starts from case files under a temporary root and compares what they leave behind
 * with the sections of the same file. golden_cases lists the files, and run_golden_case takes one
 * through a fixed sequence: settings store, given files, row lookup, starts, then a walk over the
 * sections in file order. The settings and the environment variables belong to the whole process,
 * so they are set up again for each case before a start runs. In update mode the same walk
 * collects a new text for the file where it would otherwise compare.
 */
#include "support/golden_cases.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/sys/board.h"
#include "platform/sys/root.h"
#include "platform/sys/scripts.h"
#include "service/dispatcher.h"
#include "service/service_table.h"
#include "store/defaults.h"
#include "store/nvram.h"
#include "support/netns.h"
#include "support/testenv.h"

namespace nrv::test {
namespace {

namespace fs = std::filesystem;

struct Section {
  std::string head;
  std::string body;
};

// Lines before the first "== " line are dropped here; preamble_of reads them for the rewrite. Each
// body line gets a newline, so a body is either empty or ends in one, even when the file's last
// line does not.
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

// The root prefix shown as "", and the directory of the running program
// (which generated scripts call back) as "<program>/".
std::string unroot(std::string text, const std::string& root) {
  const std::string program = nrv::program_command("");
  // Both loops search from the start again after each replacement, so they end only because the
  // text searched for is gone; an empty root would match at 0 forever.
  for (size_t at; (at = text.find(program)) != std::string::npos;) text.replace(at, program.size(), "<program>/");
  for (size_t at; (at = text.find(root)) != std::string::npos;) text.erase(at, root.size());
  return text;
}

}  // namespace

std::vector<fs::path> golden_cases(const std::string& folder) {
  std::vector<fs::path> out;
  for (auto& e : fs::directory_iterator(std::string(NRV_SOURCE_DIR) + "/" + folder))
    if (e.path().extension() == ".case") out.push_back(e.path());
  // Directory iteration has no defined order; sorting keeps the order of the cases stable between
  // runs.
  std::sort(out.begin(), out.end());
  return out;
}

void run_golden_case(const fs::path& file, const std::function<void(const TempRoot&)>& check) {
  TempRoot root;
  setenv("NRV_SYS", "record", 1);
  setenv("NRV_RECORD_COMMANDS", "1", 1);
  nrv::reset_environment_cache();
  const bool update = std::getenv("NRV_UPDATE_GOLDEN") != nullptr;
  auto sections = read_case(file);
  for (const Section& s : sections)
    if (s.head == "kernel" && nrv::test::emulated())
      GTEST_SKIP() << "the start reads the kernel's state, which the emulator does not translate";
  // A case holds every setting it depends on, or starts from the built-in
  // defaults (a fresh router) when it has a section "defaults".
  nvram_clear();
  // Defaults go in before the settings wherever the two sections stand in the file, so a case's
  // own values win.
  for (const Section& s : sections)
    if (s.head == "defaults") {
      nrv::NvramBatch batch;
      for (unsigned i = 0; i < nrv_builtin_defaults_count; ++i)
        nvram_set(nrv_builtin_defaults[i].key, nrv_builtin_defaults[i].value);
    }
  for (const Section& s : sections) {
    if (s.head == "settings") {
      std::istringstream in(s.body);
      std::string line;
      while (std::getline(in, line)) {
        auto eq = line.find('=');
        // The split is at the first '=', so a value may hold more of them: "a=b=c" sets a to
        // "b=c". Lines without '=' are ignored.
        if (eq != std::string::npos) nvram_set(line.substr(0, eq), unescape(line.substr(eq + 1)));
      }
    }
  }
  root.write("/tmp/.keep", "");
  for (const Section& s : sections)
    if (s.head.rfind("given ", 0) == 0) root.write(s.head.substr(6), s.body);
  nrv::board_reset_for_tests();  // a case may give its own board description
  std::vector<const ServiceEntry*> rows;
  const Section* netns = nullptr;
  for (const Section& s : sections) {
    if (s.head == "netns") netns = &s;
    if (s.head.rfind("start ", 0) != 0) continue;
    rows.push_back(nrv::find_service(service_table(), s.head.substr(6)));
    // Every row is looked up before the first start runs, so a misspelt row ends the case with
    // nothing started.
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
      // The added newline matches the form read_case gives a body, so the two strings can be
      // compared directly.
      got = v ? std::string(v) + "\n" : "(unset)\n";
    } else if (s.head.rfind("unset ", 0) == 0) {
      // A null result means that the key is gone; a key set to an empty value fails here.
      EXPECT_EQ(nvram_get(s.head.substr(6)), nullptr) << s.head;
      compare = false;
    } else if (s.head.rfind("mode ", 0) == 0) {
      std::istringstream w(s.head.substr(5));
      std::string path, mode;
      w >> path >> mode;
      struct stat st {};
      ASSERT_EQ(stat(root.at(path).c_str(), &st), 0) << path;
      // The mask drops the file type bits and keeps setuid, setgid and sticky. The wanted mode is
      // read as octal, so "600" becomes 384.
      EXPECT_EQ(st.st_mode & 07777, std::stoul(mode, nullptr, 8)) << path;
      compare = false;
    } else {
      compare = false;
    }
    if (!compare) {
      // Sections that are input, or were checked in place above, go back into the text unchanged.
      rewritten += "== " + s.head + "\n" + s.body;
      continue;
    }
    rewritten += "== " + s.head + "\n" + got;
    if (!update) {
      EXPECT_EQ(got, s.body) << file.filename() << ": " << s.head;
    }
  }
  if (update) {
    // The text, with the preamble read from the old file, must be complete before the stream below
    // truncates that file. An ASSERT that failed above has already returned, which leaves the file
    // as it was.
    std::string text = preamble_of(file) + rewritten;
    std::ofstream(file, std::ios::trunc) << text;
  }
  if (check) check(root);
}

}  // namespace nrv::test
