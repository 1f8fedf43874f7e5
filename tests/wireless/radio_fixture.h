// A bed for radio set-up tests: a temporary root with a board and radio
// descriptions, settings, and the case files of radio_golden/.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/sys/files.h"
#include "store/nvram.h"
#include "support/testenv.h"

namespace radiotest {

// A case: "[board]" lines of /etc/board, "[radio <name>]" a radio's
// description, "[settings]", "[knobs]" kernel files the board offers (one
// path a line), and the expected "[calls]" (the call log, the root written
// $ROOT) and "[files]" (each file left under /tmp and /var/run with its mode).
struct RadioCase {
  std::string name, path, header;
  std::string board;
  std::vector<std::pair<std::string, std::string>> radios;
  std::vector<std::pair<std::string, std::string>> settings;
  std::vector<std::string> knobs;
  std::string calls, files;
};

inline RadioCase read_case(const std::string& path) {
  RadioCase c;
  c.path = path;
  c.name = std::filesystem::path(path).stem().string();
  std::ifstream in(path);
  std::string line, section;
  while (std::getline(in, line)) {
    if (!line.empty() && line[0] == '[' && line.back() == ']') {
      section = line;
      if (section.rfind("[radio ", 0) == 0) c.radios.emplace_back(section.substr(7, section.size() - 8), "");
      continue;
    }
    if (section.empty()) c.header += line + "\n";
    else if (section == "[board]") c.board += line + "\n";
    else if (section.rfind("[radio ", 0) == 0) c.radios.back().second += line + "\n";
    else if (section == "[calls]") c.calls += line + "\n";
    else if (section == "[files]") c.files += line + "\n";
    else if (section == "[knobs]" && !line.empty()) c.knobs.push_back(line);
    else if (section == "[settings]" && !line.empty() && line[0] != '#') {
      auto eq = line.find('=');
      c.settings.emplace_back(line.substr(0, eq), eq == std::string::npos ? "" : line.substr(eq + 1));
    }
  }
  return c;
}

inline void write_case(const RadioCase& c, const std::string& calls, const std::string& files) {
  std::ofstream out(c.path);
  out << c.header << "[board]\n" << c.board;
  for (const auto& [name, text] : c.radios) out << "[radio " << name << "]\n" << text;
  out << "[settings]\n";
  for (const auto& [k, v] : c.settings) out << k << "=" << v << "\n";
  out << "[knobs]\n";
  for (const auto& k : c.knobs) out << k << "\n";
  out << "[calls]\n" << calls << "[files]\n" << files;
}

// Puts the case's board, radios, settings and kernel knobs under the root.
inline void lay_out(const nrv::test::TempRoot& root, const RadioCase& c) {
  root.write("/etc/board", c.board);
  for (const auto& [name, text] : c.radios) root.write("/etc/radios/" + name, text);
  for (const auto& [k, v] : c.settings) nvram_set(k, v);
  for (const auto& k : c.knobs) root.write(k, "");
  root.write("/tmp/.keep", "");
  root.write("/var/run/.keep", "");
}

// Every file under /tmp and /var/run but the store's, "path mode" a line.
inline std::string files_left(const nrv::test::TempRoot& root) {
  std::string out;
  for (const char* dir : {"/tmp", "/var/run"}) {
    std::vector<std::string> found;
    nrv::walk_files(dir, [&](const std::string& rel) {
      if (rel.rfind("nvram/", 0) != 0 && rel != ".keep") found.push_back(std::string(dir) + "/" + rel);
    });
    std::sort(found.begin(), found.end());
    for (const auto& f : found) {
      struct stat st {};
      stat(root.at(f).c_str(), &st);
      char mode[8];
      snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
      out += f + " " + mode + "\n";
    }
  }
  return out;
}

inline std::string without_root(std::string text, const std::string& root) {
  for (size_t at; (at = text.find(root)) != std::string::npos;) text.replace(at, root.size(), "$ROOT");
  return text;
}

}  // namespace radiotest
