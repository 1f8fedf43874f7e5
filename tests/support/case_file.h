// Golden case files: a description, then sections headed "# <name>" that
// hold settings (key=value with C escapes \n \t \\ in values), environment
// lines, expected log lines or an expected file.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace nrv::test {

// "\n", "\t" and "\\" (any other escaped character stands for itself).
std::string c_unescape(const std::string& s);

struct CaseFile {
  std::string name;                               // the file's base name
  std::map<std::string, std::string> sections;    // name -> text, lines ending in '\n'
  bool has(const std::string& section) const { return sections.count(section) > 0; }
  // The section's non-empty lines.
  std::vector<std::string> lines(const std::string& section) const;
  // The section's lines as key=value pairs, values unescaped.
  std::vector<std::pair<std::string, std::string>> pairs(const std::string& section) const;
};

// Reads a case file; a line "# <name>" starts a section when <name> is one
// of `names`; other lines belong to the section before them.
CaseFile read_case_file(const std::string& path, const std::vector<std::string>& names);
// The "*.case" files of a folder of the source tree, sorted.
std::vector<std::string> case_files_in(const std::string& source_rel_dir);

}  // namespace nrv::test
