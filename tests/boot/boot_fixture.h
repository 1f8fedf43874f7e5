// Helpers of the boot tests: a board under a temporary root, settings seeded
// through the real nvram command, the call log with the root made "$ROOT".
#pragma once

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/testenv.h"

namespace nrv::test {

// A fixture file of tests/boot/fixtures without its "#" comment lines.
inline std::string fixture(const std::string& name) {
  std::ifstream in(std::string(NRV_SOURCE_DIR) + "/tests/boot/fixtures/" + name);
  std::string line, out;
  while (std::getline(in, line))
    if (!line.starts_with("#")) out += line + "\n";
  return out;
}

inline void seed(const TempRoot& root, const std::vector<std::string>& settings) {
  for (const auto& kv : settings) run_service({"set", kv}, {{"NRV_ROOT", root.path()}}, "nvram");
}

inline std::string setting(const TempRoot& root, const std::string& key) {
  auto r = run_service({"get", key}, {{"NRV_ROOT", root.path()}}, "nvram");
  std::string v = r.out;
  if (!v.empty() && v.back() == '\n') v.pop_back();
  return v;
}

inline std::string with_root_named(std::string text, const std::string& root) {
  for (size_t at; (at = text.find(root)) != std::string::npos;) text.replace(at, root.size(), "$ROOT");
  return text;
}

// Runs rows in record mode with outside commands recorded too.
inline RunResult run_recorded(const TempRoot& root, const std::vector<std::string>& args,
                              std::map<std::string, std::string> env = {}) {
  env["NRV_ROOT"] = root.path();
  env["NRV_SYS"] = "record";
  env["NRV_RECORD_COMMANDS"] = "1";
  return run_service(args, env);
}

}  // namespace nrv::test

namespace nrv::test {
inline std::string read_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}
}  // namespace nrv::test
