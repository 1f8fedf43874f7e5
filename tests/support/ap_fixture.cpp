/*
 * Moves access point cases between disk and ApCase, in one fixed section order, so that a case can
 * be read, run and written back with a new expected file.
 */
#include "support/ap_fixture.h"

#include <filesystem>

namespace nrv::test::wl {

ApCase read_case(const std::string& path) {
  ApCase c;
  c.path = path;
  c.name = std::filesystem::path(path).stem().string();
  std::ifstream in(path);
  std::string line, section;
  while (std::getline(in, line)) {
    if (line == "[settings]" || line == "[radio]" || line == "[env]" || line == "[log]" || line == "[file]") {
      section = line;
      continue;
    }
    // Text before the first heading is kept verbatim, so write_case can put it back on top.
    if (section.empty()) {
      c.header += line + "\n";
    } else if (section == "[file]") {
      c.file += line + "\n";
    } else if (section == "[radio]") {
      c.radio += line + "\n";
    } else if (section == "[log]") {
      if (!line.empty()) c.log.push_back(line);
    } else if (!line.empty() && line[0] != '#') {
      // Only the first "=" splits: "a=b=c" gives key "a" and value "b=c". Without "=", the whole
      // line is the key and the value is empty.
      auto eq = line.find('=');
      auto k = line.substr(0, eq), v = eq == std::string::npos ? "" : line.substr(eq + 1);
      if (section == "[settings]") c.settings.emplace_back(k, v);
      else c.env[k] = v;
    }
  }
  return c;
}

void write_case(const ApCase& c, const std::string& file) {
  std::ofstream out(c.path);
  out << c.header << "[settings]\n";
  for (const auto& [k, v] : c.settings) out << k << "=" << v << "\n";
  out << "[radio]\n" << c.radio;
  out << "[env]\n";
  for (const auto& [k, v] : c.env) out << k << "=" << v << "\n";
  if (!c.log.empty()) {
    out << "[log]\n";
    for (const auto& l : c.log) out << l << "\n";
  }
  // The caller's text goes out here, not c.file.
  out << "[file]\n" << file;
}

}  // namespace nrv::test::wl
