// The whole `service dnsmasq start` (a stand-in daemon on PATH) at 10, 250,
// 1,000 and 10,000 static leases (the list, one setting, near 400 KB at
// 10,000), against `dnsmasq --test` reading the file that
// start wrote (and the image files it names). Runs alternate, so machine
// noise hits both alike; medians. Run: dnsmasq_start_bench [rounds]
#include "bench_util.h"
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

#include "store/nvram.h"

namespace {

// For each lease count, fills a fresh root with settings and a daemon script that just exits 0,
// then times service starts against dnsmasq checks. The service is a separate process that finds
// the root through NRV_ROOT, so seed() must finish before the first start. That untimed start
// writes the configuration that slurp() reads and main adapts for the check. run_us() ends the
// benchmark if a start or a check exits with a non-zero status.
void seed(int leases) {
  nvram_set("lan_proto", "dhcp");
  nvram_set("dnsmasq_enable", "1");
  nvram_set("lan_ifname", "br0");
  nvram_set("lan_ipaddr", "10.1.0.1");
  nvram_set("lan_netmask", "255.255.0.0");
  nvram_set("lan_domain", "lan");
  nvram_set("router_name", "gw");
  // The pool begins above the static leases, whose highest address at 10,000 entries is
  // 10.1.40.250.
  nvram_set("dhcp_start", "10.1.200.1");
  nvram_set("dhcp_num", "100");
  nvram_set("dhcp_lease", "1440");
  std::string list;
  // The longest entry at 10,000 leases is 40 characters with its leading space, so 44 each avoids
  // regrowing the string.
  list.reserve(static_cast<size_t>(leases) * 44);
  for (int i = 0; i < leases; ++i) {
    char w[80];
    std::snprintf(w, sizeof w, "%s00:11:22:%02x:%02x:%02x=host%d=10.1.%d.%d=", i ? " " : "", (i >> 16) & 255,
                  (i >> 8) & 255, i & 255, i, i / 250 + 1, i % 250 + 1);
    list += w;
  }
  nvram_set("static_leasenum", std::to_string(leases));
  if (nvram_set("static_leases", list) != 0) {
    std::fprintf(stderr, "cannot set %d leases: %s\n", leases, nrv::nvram_error());
    std::exit(1);
  }
}

// An unreadable file gives an empty string, which main then catches by finding no dhcp-host line.
std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 15;
  std::printf("%8s %10s %12s %14s %8s %12s\n", "leases", "file kB", "start (us)", "--test (us)", "ratio",
              "start us/lease");
  for (int leases : {10, 250, 1000, 10000}) {
    std::string root = bench::temp_root();
    if (root.empty()) return 1;
    seed(leases);
    std::filesystem::create_directories(root + "/bin");
    std::ofstream(root + "/bin/dnsmasq") << "#!/bin/sh\nexit 0\n";
    std::filesystem::permissions(root + "/bin/dnsmasq", std::filesystem::perms(0755));
    // The root's bin comes first, so a lookup on PATH finds the script before an installed
    // dnsmasq. The check names /usr/sbin/dnsmasq in full and so runs the real one.
    const std::vector<std::string> env = {"NRV_ROOT=" + root, "PATH=" + root + "/bin:/usr/sbin:/usr/bin:/sbin:/bin"};
    const std::vector<std::string> start = {NRV_SERVICE_BIN, "dnsmasq", "start"};
    bench::run_us(start, env);  // warm-up; writes the file read below

    // dnsmasq reads the same file, with the image files it names under the root.
    std::string conf = slurp(root + "/tmp/dnsmasq.conf"), moved;
    if (conf.find("dhcp-host=") == std::string::npos) {
      std::fprintf(stderr, "no static leases in the file\n");
      return 1;
    }
    // Replaces the 10 characters of "conf-file=" and leaves the path, so /etc/x becomes root +
    // /etc/x. A changed line no longer matches, since the root lies under /tmp, and so the search
    // can restart from the top and still end.
    for (size_t at = 0; (at = conf.find("conf-file=/etc/")) != std::string::npos;)
      conf.replace(at, 10, "conf-file=" + root);
    std::ofstream(root + "/check.conf") << conf;
    const std::vector<std::string> check = {"/usr/sbin/dnsmasq", "--test", "-C", root + "/check.conf"};

    std::vector<double> s, t;
    // The largest size gets a third of the rounds but at least 5: 15 rounds give 5, 30 give 10.
    const int n = leases >= 10000 ? std::max(5, rounds / 3) : rounds;
    for (int i = 0; i < n; ++i) {
      s.push_back(bench::run_us(start, env));
      t.push_back(bench::run_us(check, env));
    }
    // Despite their names, ms and mt are in microseconds.
    double ms = bench::median(s), mt = bench::median(t);
    std::printf("%8d %10.1f %12.0f %14.0f %8.2f %12.2f\n", leases, conf.size() / 1024.0, ms, mt, ms / mt, ms / leases);
    bench::figure("service dnsmasq start, " + std::to_string(leases) + " static leases", ms,
                  "dnsmasq --test reading its file", mt, "ratio", 2);
    // Each peak comes from one extra run, not a median, and needs the root still in place. The
    // 4096 KiB limit applies to the service alone.
    if (leases == 1000)
      bench::figure("peak memory: service dnsmasq start, 1000 leases", bench::peak_rss_kib(start, env),
                    "dnsmasq --test", bench::peak_rss_kib(check, env), "max", 4096, "KiB");
    std::filesystem::remove_all(root);
  }
  return 0;
}
