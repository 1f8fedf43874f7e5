/*
 * Checks access point files against the installed hostapd in two ways. stock first reduces a text
 * to what that program knows; parse then starts hostapd on it and judges the configuration by the
 * messages, while run_wired rewrites the driver, runs the daemon in a network namespace and asks
 * it for the configuration it took. Both work in a scratch directory of their own and remove it
 * before they return.
 */
#include "support/hostapd_check.h"

#include <signal.h>
#include <unistd.h>

#include <cstring>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/netns.h"
#include "support/testenv.h"

namespace nrv::test::hostapd {
namespace fs = std::filesystem;

const std::vector<std::string> kVendorOnly = {
    "noscan",          "dynamic_ht40",     "require_he",     "no_country_ie",
    "frequency",       "apup",             "signal_connect", "signal_stay",
    "signal_poll_time", "signal_strikes",
    "vht_oper_centr_freq_seg0_idx_freq", "vht_oper_centr_freq_seg1_idx_freq",
    "he_oper_centr_freq_seg0_idx_freq",  "he_oper_centr_freq_seg1_idx_freq",
};
const char* const kNewerTokens[1] = {"WPA-EAP-SHA384"};

namespace {

std::string slurp(const std::string& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The process id keeps parallel test programs apart and the counter keeps calls within one program
// apart, as in "nrvhostapd.4321.parse.1".
std::string scratch(const char* what) {
  static int n = 0;
  std::string dir = fs::temp_directory_path() / ("nrvhostapd." + std::to_string(getpid()) + "." + what + "." +
                                                 std::to_string(++n));
  fs::create_directories(dir);
  return dir;
}

}  // namespace

bool available() { return access("/usr/sbin/hostapd", X_OK) == 0 && access("/usr/sbin/hostapd_cli", X_OK) == 0; }

std::string stock(const std::string& text, const std::string& root) {
  std::istringstream in(text);
  std::string line, out;
  while (std::getline(in, line)) {
    auto eq = line.find('=');
    // Comments and other lines without '=' get an empty key, match nothing below and pass through.
    std::string key = eq == std::string::npos ? "" : line.substr(0, eq);
    bool vendor = false;
    for (const auto& k : kVendorOnly) vendor = vendor || key == k;
    if (vendor) continue;
    // A non-empty key implies that '=' was found, so eq is valid here. With root "/tmp/r", the
    // path "/etc/deny" becomes "/tmp/r/etc/deny".
    if (key == "deny_mac_file" || key == "accept_mac_file") line = key + "=" + root + line.substr(eq + 1);
    // The token goes together with the blank after it: "WPA-EAP-SHA384 WPA-EAP" becomes "WPA-EAP".
    if (key == "wpa_key_mgmt")
      for (const char* t : kNewerTokens)
        for (size_t p; (p = line.find(std::string(t) + " ")) != std::string::npos;) line.erase(p, std::strlen(t) + 1);
    out += line + "\n";
  }
  return out;
}

Parse parse(const std::string& text) {
  std::string dir = scratch("parse");
  std::ofstream(dir + "/hostapd.conf") << text;
  RunResult r = run_program({"timeout", "10", "/usr/sbin/hostapd", "-dd", dir + "/hostapd.conf"});
  Parse p;
  p.out = r.out + r.err;
  // Success is a particular failure: hostapd has to get as far as starting the nl80211 driver,
  // which it does after reading the file. The exit status says nothing here, since the run is
  // expected to fail either way.
  p.clean = p.out.find("Failed to initialize driver 'nl80211'") != std::string::npos &&
            p.out.find("errors found in configuration file") == std::string::npos &&
            p.out.find("Interface name not specified") == std::string::npos;
  fs::remove_all(dir);
  return p;
}

Wired run_wired(const std::string& text) {
  Wired w;
  std::string dir = scratch("wired");
  std::string conf;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("bss=", 0) == 0) break;  // the wired driver runs one BSS
    if (line.rfind("driver=", 0) == 0) line = "driver=wired";
    // The '=' in the prefix keeps keys such as ctrl_interface_group out of this replacement.
    if (line.rfind("ctrl_interface=", 0) == 0) line = "ctrl_interface=" + dir + "/ctrl";
    conf += line + "\n";
  }
  std::ofstream(dir + "/hostapd.conf") << conf;
  // The body hands its results back through files in the scratch directory, which are read once
  // the namespace run is over.
  std::string failures = run_in_netns([&] {
    sh("ip link add wlan0 type veth peer name wlan0p && ip link set wlan0p up && ip link add br0 type bridge && "
       "ip link set br0 up");
    RunResult r = run_program({"/usr/sbin/hostapd", "-B", "-P", dir + "/pid", dir + "/hostapd.conf"});
    std::ofstream(dir + "/start") << r.out << r.err;
    std::string cfg;
    // The daemon goes to the background before its control socket need answer, so it is asked up
    // to 50 times, 100 ms apart, about five seconds in all.
    for (int i = 0; i < 50 && cfg.find("ssid=") == std::string::npos; ++i) {
      usleep(100 * 1000);
      cfg = run_program({"/usr/sbin/hostapd_cli", "-p", dir + "/ctrl", "-i", "wlan0", "get_config"}).out;
    }
    std::ofstream(dir + "/config") << cfg;
    std::string pid = slurp(dir + "/pid");
    if (!pid.empty()) {
      pid_t p = std::stoi(pid);
      kill(p, SIGTERM);
      // Signal 0 only tests whether the process still exists. The wait, at most about 2.5 seconds,
      // lets the daemon finish before its directory is removed.
      for (int i = 0; i < 50 && kill(p, 0) == 0; ++i) usleep(50 * 1000);
    }
  });
  std::istringstream cfg(slurp(dir + "/config"));
  while (std::getline(cfg, line)) {
    auto eq = line.find('=');
    if (eq != std::string::npos) w.config[line.substr(0, eq)] = line.substr(eq + 1);
  }
  // An empty map means that the daemon gave no configuration; its start messages and the namespace
  // failures then tell why.
  if (w.config.empty()) w.err = slurp(dir + "/start") + failures;
  fs::remove_all(dir);
  return w;
}

std::string ssid_txt(const std::string& ssid) {
  std::string out;
  // The unsigned type keeps bytes from 128 up positive, so 0xc3 is written as \xc3 and not
  // sign-extended.
  for (unsigned char c : ssid) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\033': out += "\\e"; break;
      default:
        if (c >= 32 && c < 127) out += static_cast<char>(c);
        else {
          char buf[8];
          snprintf(buf, sizeof buf, "\\x%02x", c);
          out += buf;
        }
    }
  }
  return out;
}

}  // namespace nrv::test::hostapd
