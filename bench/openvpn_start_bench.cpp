// The whole `service openvpn start` with a policy list of 10, 100 and 1,000
// lines (each a rule of table 10, installed for real in a network namespace
// of its own), against OpenVPN reading the configuration that start wrote
// (it stops at the placeholder certificate). /bin/true on PATH takes the
// daemon's place and that of the module tools. Needs root (unshare -n).
// Run: openvpn_start_bench [rounds]
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench_util.h"
#include "store/nvram.h"

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 11;
  if (geteuid() != 0 || access("/usr/sbin/openvpn", X_OK) != 0) {
    std::fprintf(stderr, "needs root and /usr/sbin/openvpn\n");
    bench::not_measured("service openvpn start", "needs root and /usr/sbin/openvpn");
    return 0;
  }
  std::printf("%8s %12s %16s %8s %14s\n", "lines", "start (us)", "openvpn (us)", "ratio", "start us/line");
  for (int lines : {10, 100, 1000}) {
    std::string root = bench::temp_root();
    if (root.empty()) return 1;
    std::string list;
    for (int i = 0; i < lines; ++i)
      list += "from 10." + std::to_string(i / 250) + "." + std::to_string(i % 250) + ".0/24\n";
    for (auto [k, v] : {std::pair{"openvpncl_enable", "1"}, {"openvpncl_tuntap", "tun"}, {"openvpncl_proto", "udp4"},
                        {"openvpncl_remoteip", "203.0.113.1"}, {"openvpncl_remoteport", "1194"},
                        {"openvpncl_ca", "CA"}, {"openvpncl_client", "CERT"}, {"openvpncl_key", "KEY"},
                        {"openvpncl_spbr", "1"}, {"wan_gateway", "0.0.0.0"}})
      nvram_set(k, v);
    nvram_set("openvpncl_route", list);
    std::filesystem::create_directories(root + "/bin");
    for (const char* tool : {"openvpn", "modprobe", "insmod", "rmmod"})
      std::filesystem::create_symlink("/bin/true", root + "/bin/" + tool);
    const std::vector<std::string> env = {"NRV_ROOT=" + root, "PATH=" + root + "/bin:/usr/sbin:/usr/bin:/sbin:/bin"};
    // Each start in a fresh namespace: the rules of one run are not the next's.
    const std::vector<std::string> start = {"unshare", "-n", NRV_SERVICE_BIN, "openvpn", "start"};
    bench::run(start, env);
    std::ifstream in(root + "/tmp/openvpncl/openvpn.conf");
    std::stringstream ss;
    ss << in.rdbuf();
    std::string conf = ss.str();
    if (conf.empty()) {
      std::fprintf(stderr, "no configuration written\n");
      return 1;
    }
    conf.replace(conf.find("syslog\n"), 7, "");
    std::ofstream(root + "/check.conf") << conf;
    const std::vector<std::string> check = {"unshare", "-n", "/usr/sbin/openvpn", "--config", root + "/check.conf"};
    std::vector<double> s, t;
    for (int i = 0; i < rounds; ++i) {
      // A first start: no scripts of an earlier one to run for a daemon
      // that "died" (the stand-in ends at once).
      std::filesystem::remove_all(root + "/tmp/openvpncl");
      s.push_back(bench::run(start, env).us);
      t.push_back(bench::run(check, env).us);
    }
    const double ms = bench::median(s), mt = bench::median(t);
    std::printf("%8d %12.0f %16.0f %8.2f %14.1f\n", lines, ms, mt, ms / mt, ms / lines);
    bench::figure("service openvpn start, " + std::to_string(lines) + " config lines", ms,
                  "openvpn reading its config", mt, "ratio", 2);
    std::filesystem::remove_all(root);
  }
  return 0;
}
