/*
 * Splits golden case files into named sections of raw text, which are cut up only on request.
 * read_case_file gathers the text under each known heading, lines() breaks one section into lines,
 * and pairs() builds on lines() and unescapes the values. Escapes therefore stay as written until
 * pairs() is called.
 */
#include "support/case_file.h"

#include <dirent.h>

#include <algorithm>
#include <fstream>

namespace nrv::test {

std::string c_unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // A backslash at the very end has nothing to escape and is kept.
    if (s[i] != '\\' || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    char c = s[++i];
    out += c == 'n' ? '\n' : c == 't' ? '\t' : c;
  }
  return out;
}

std::vector<std::string> CaseFile::lines(const std::string& section) const {
  std::vector<std::string> out;
  auto it = sections.find(section);
  if (it == sections.end()) return out;
  size_t pos = 0;
  const std::string& text = it->second;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    if (end > pos) out.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> CaseFile::pairs(const std::string& section) const {
  std::vector<std::pair<std::string, std::string>> out;
  for (const std::string& line : lines(section)) {
    size_t eq = line.find('=');
    out.emplace_back(line.substr(0, eq), eq == std::string::npos ? "" : c_unescape(line.substr(eq + 1)));
  }
  return out;
}

CaseFile read_case_file(const std::string& path, const std::vector<std::string>& names) {
  CaseFile c;
  c.name = path.substr(path.rfind('/') + 1);
  std::ifstream in(path);
  std::string line, section;
  while (std::getline(in, line)) {
    // A "# " line with a name outside `names` is ordinary text, so an expected file may hold its
    // own comments.
    if (line.rfind("# ", 0) == 0 && std::find(names.begin(), names.end(), line.substr(2)) != names.end()) {
      section = line.substr(2);
      // Creates the entry at once, so has() is true even for a section without lines.
      c.sections[section];
      continue;
    }
    if (!section.empty()) c.sections[section] += line + "\n";
  }
  return c;
}

std::vector<std::string> case_files_in(const std::string& source_rel_dir) {
  std::string dir = std::string(NRV_SOURCE_DIR) + "/" + source_rel_dir;
  std::vector<std::string> out;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n.size() > 5 && n.substr(n.size() - 5) == ".case") out.push_back(dir + "/" + n);
    }
    closedir(d);
  }
  // readdir promises no order; sorting keeps runs alike.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace nrv::test
