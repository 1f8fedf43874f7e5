/*
 * Checks station files against the stock wpa_supplicant: the text is first adapted, then loaded by
 * a real daemon on "lo", and its view of the fields is read back. Values come from wpa_cli where
 * it shows them and from the file the daemon saves where it does not. Each run has its own scratch
 * folder for the config, control socket and pid file, and the daemon is killed before that folder
 * is removed.
 */
#include "support/supplicant_check.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/testenv.h"

namespace nrv::test::supplicant {
namespace fs = std::filesystem;

const std::vector<std::string> kVendorOnly = {"smps", "disable_he", "he", "noscan", "htmode"};

namespace {

std::string slurp(const std::string& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The pid separates parallel test processes and the counter separates calls within one process.
std::string scratch() {
  static int n = 0;
  std::string dir = fs::temp_directory_path() / ("nrvsupplicant." + std::to_string(getpid()) + "." +
                                                 std::to_string(++n));
  fs::create_directories(dir);
  return dir;
}

// Strips leading blanks only; trailing ones stay part of the value.
std::string trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t");
  return a == std::string::npos ? "" : s.substr(a);
}

}  // namespace

bool available() {
  // Under qemu-user the supplicant's packet socket is refused in the
  // emulator's user namespace: it cannot run there.
  if (emulated()) {
    std::fprintf(stderr, "the stock supplicant cannot run under the emulator (no packet socket)\n");
    return false;
  }
  return access("/usr/sbin/wpa_supplicant", X_OK) == 0 && access("/usr/sbin/wpa_cli", X_OK) == 0;
}

std::string stock(const std::string& text, const std::string& root) {
  std::istringstream in(text);
  std::string line, out;
  while (std::getline(in, line)) {
    std::string t = trim(line);
    // A line without "=", such as the closing brace, gets an empty key and passes through
    // unchanged.
    auto eq = t.find('=');
    std::string key = eq == std::string::npos ? "" : t.substr(0, eq);
    bool vendor = false;
    for (const auto& k : kVendorOnly) vendor = vendor || key == k;
    if (vendor) continue;
    // Only quoted paths move. With root "/tmp/r", ca_cert="/etc/ca.pem" becomes
    // ca_cert="/tmp/r/etc/ca.pem"; the substring starts after the opening quote and keeps the
    // closing one.
    if ((key == "ca_cert" || key == "client_cert" || key == "private_key") && t.size() > eq + 2 && t[eq + 1] == '"')
      line = "\t" + key + "=\"" + root + t.substr(eq + 2);
    out += line + "\n";
  }
  return out;
}

// Values follow the order of the queries, but stay empty when the supplicant did not start, so
// check `parsed` before indexing them.
Run run(const std::string& text, const std::vector<Query>& queries) {
  Run r;
  std::string dir = scratch();
  std::string conf;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // The text needs an unindented ctrl_interface line: it is replaced by the socket folder
    // wpa_cli is pointed at, and update_config=1 lets save_config write the file.
    if (line.rfind("ctrl_interface=", 0) == 0) line = "ctrl_interface=" + dir + "/ctrl\nupdate_config=1";
    conf += line + "\n";
  }
  std::ofstream(dir + "/wpa.conf") << conf;
  RunResult start = run_program({"/usr/sbin/wpa_supplicant", "-B", "-P", dir + "/pid", "-D", "none", "-i", "lo",
                                 "-c", dir + "/wpa.conf"});
  r.out = start.out + start.err;
  r.parsed = start.status == 0;
  if (r.parsed) {
    auto cli = [&](std::vector<std::string> args) {
      std::vector<std::string> argv = {"/usr/sbin/wpa_cli", "-p", dir + "/ctrl", "-i", "lo"};
      argv.insert(argv.end(), args.begin(), args.end());
      std::string out = run_program(argv).out;
      while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
      return out;
    };
    // This rewrites wpa.conf from the daemon's own state, so the parse below sees what it
    // understood.
    r.out += cli({"save_config"});
    std::vector<std::map<std::string, std::string>> saved;
    std::map<std::string, std::string> global;
    std::istringstream file(slurp(dir + "/wpa.conf"));
    // Null outside a network block, where fields go to `global`. It is set again after every
    // emplace_back(), which may move the older maps.
    std::map<std::string, std::string>* net = nullptr;
    for (std::string line; std::getline(file, line);) {
      if (line == "network={") {
        saved.emplace_back();
        net = &saved.back();
      } else if (line == "}") {
        net = nullptr;
      } else if (auto t = trim(line); t.find('=') != std::string::npos) {
        (net ? *net : global)[t.substr(0, t.find('='))] = t.substr(t.find('=') + 1);
      }
    }
    r.networks = static_cast<int>(saved.size());
    for (const auto& q : queries) {
      if (q.network < 0) {
        r.values.push_back(global[q.field]);
        continue;
      }
      std::string v = cli({"get_network", std::to_string(q.network), q.field});
      // "*" stands for a hidden secret and FAIL for a refused read; both fall back to the saved
      // file, where an absent field gives "". A network index past the end keeps the FAIL text.
      if ((v == "*" || v.rfind("FAIL", 0) == 0) && q.network < r.networks) v = saved[q.network][q.field];
      r.values.push_back(v);
    }
  }
  std::string pid = slurp(dir + "/pid");
  if (!pid.empty()) {
    pid_t p = std::stoi(pid);
    // Ours (its pid file is in our folder); a TERM costs it 1.5 s to wind down.
    kill(p, SIGKILL);
    // The daemon is not our child, so waitpid() cannot be used. The state letter is two places
    // after the last ")", as in "412 (wpa_supplicant) Z"; a zombie counts as gone.
    auto gone = [p] {
      std::string st = slurp("/proc/" + std::to_string(p) + "/stat");
      auto close = st.rfind(')');
      return st.empty() || (close != std::string::npos && st.size() > close + 2 && st[close + 2] == 'Z');
    };
    // Polls for about one second at most, 100 times 10 ms.
    for (int i = 0; i < 100 && !gone(); ++i) usleep(10 * 1000);
  }
  fs::remove_all(dir);
  return r;
}

}  // namespace nrv::test::supplicant
