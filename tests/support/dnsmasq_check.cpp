/*
 * Loads the DNS golden cases and puts generated configurations through the real dnsmasq. load_case
 * turns one file into settings, an environment, log lines and the exact expected text.
 * dnsmasq_test takes a configuration, has under_root move its paths into the test root, and
 * returns what the program printed.
 */
#include "support/dnsmasq_check.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "router/image_files.h"
#include "support/case_file.h"
#include "support/testenv.h"

namespace nrv::test {

GoldenCase load_case(const std::string& path) {
  GoldenCase c;
  c.name = path.substr(path.rfind('/') + 1);
  std::ifstream in(path);
  std::string line, section;
  std::map<std::string, std::string> v6;
  while (std::getline(in, line)) {
    // Once "expect" is open no heading is looked for, so the comment lines of the expected file
    // survive. That section must therefore come last.
    if (section != "expect" && line.rfind("# ", 0) == 0) {
      section = line.substr(2);
      continue;
    }
    if (section == "expect") {
      c.expect += line + "\n";
      continue;
    }
    if (line.empty()) continue;
    auto eq = line.find('=');
    std::string key = line.substr(0, eq), value = eq == std::string::npos ? "" : line.substr(eq + 1);
    if (section == "settings") {
      c.settings.emplace_back(key, c_unescape(value));
    } else if (section == "log") {
      c.log.push_back(line);
    } else if (section == "env") {
      std::istringstream words(value);
      std::string w;
      if (key == "interfaces")
        while (words >> w) c.env.interfaces.push_back(w);
      else if (key == "dns")
        while (words >> w) c.env.dns_servers.push_back(w);
      else if (key == "wan")
        c.env.wan_face = value;
      else if (key == "client_bridge")
        c.env.client_bridge = value == "1";
      else if (key == "jffs")
        c.env.jffs_leases = value == "1";
      else if (key.rfind("ipv6.", 0) == 0)
        v6[key.substr(5)] = value;
    }
  }
  // The map is captured by value because the callback outlives this function. An interface without
  // an "ipv6." line gets an empty string.
  c.env.ipv6_of = [v6](const std::string& ifname) {
    auto it = v6.find(ifname);
    return it == v6.end() ? std::string() : it->second;
  };
  return c;
}

std::vector<std::string> case_files() { return case_files_in("tests/netservices/golden"); }

bool have_dnsmasq() { return access("/usr/sbin/dnsmasq", X_OK) == 0; }

std::string under_root(const std::string& conf, const TempRoot& root) {
  // One pass, so that a root under /tmp is not moved twice.
  std::string out;
  // Only a path directly after "=" is moved: with the root /tmp/r, "x=/etc/y" becomes
  // "x=/tmp/r/etc/y", while a path after a comma stays as it is.
  for (size_t i = 0; i < conf.size(); ++i) {
    out += conf[i];
    if (conf[i] != '=') continue;
    for (const char* dir : {"/etc/", "/tmp/", "/jffs/"})
      if (conf.compare(i + 1, std::string_view(dir).size(), dir) == 0) {
        out += root.path();
        break;
      }
  }
  return out;
}

std::string dnsmasq_test(const std::string& conf, const TempRoot& root) {
  if (!have_dnsmasq()) return "";
  nrv::install_image_file("/etc/rfc6761.conf", 0644);
  nrv::install_image_file("/etc/trust-anchors.conf", 0644);
  nrv::install_image_file("/etc/lease_update.sh", 0700);
  root.write("/tmp/dnsmasq.test.conf", under_root(conf, root));
  auto r = run_program({"/usr/sbin/dnsmasq", "--test", "-C", root.at("/tmp/dnsmasq.test.conf")});
  // dnsmasq reports its syntax verdict on stderr, success included, so both streams are returned.
  // The exit status is not, and callers have to judge by the text.
  return r.out + r.err;
}

}  // namespace nrv::test
