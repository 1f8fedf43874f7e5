// Firewall ruleset: generation time against load time for 10, 100, 1,000
// and 10,000 port forwards (a list setting of about 390 KB). Generation is the in-process build of the whole restore
// file from the settings; the load is the iptables-restore command (both
// backends) reading that file inside a throwaway network namespace, less
// the cost of making the namespace and its shell. Medians.
// Needs root for the loads; generation is measured without.
// Run: firewall_bench [repetitions]
#include "bench_util.h"
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "firewall/rules.h"
#include "platform/sys/root.h"
#include "store/nvram.h"

namespace {


std::string forwards(int n) {
  std::string list;
  for (int i = 0; i < n; ++i) {
    int port = 1024 + i;
    list += "f" + std::to_string(i) + ">on>tcp>" + std::to_string(port) + ">192.168." + std::to_string(1 + i / 250) + "." +
            std::to_string(2 + i % 250) + ">" + std::to_string(port) + " ";
  }
  return list;
}

// Wall time of one load in a fresh namespace; -1 when it fails.
double load_ms(const std::string& backend, const std::string& file) {
  std::string cmd = "unshare -n sh -c 'iptables-" + backend + "-restore < " + file + "'";
  double t0 = bench::now_ms();
  int rc = std::system(cmd.c_str());
  double t = bench::now_ms() - t0;
  return rc == 0 ? t : -1;
}

double median_of(int reps, const std::function<double()>& f) {
  std::vector<double> t;
  for (int i = 0; i < reps; ++i) t.push_back(f());
  return bench::median(t);
}

// Wall time of a shell in a fresh namespace doing nothing.
double netns_ms() {
  double t0 = bench::now_ms();
  int rc = std::system("unshare -n sh -c true");
  return rc == 0 ? bench::now_ms() - t0 : -1;
}

}  // namespace

int main(int argc, char** argv) {
  int reps = argc > 1 ? std::atoi(argv[1]) : 9;
  char tmpl[] = "/tmp/nrvfwbench.XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  std::string root = tmpl;
  setenv("NRV_ROOT", root.c_str(), 1);
  setenv("NRV_LOG", (root + "/.log").c_str(), 1);
  nrv::reset_environment_cache();
  nrv::nvram_reset_for_tests();
  for (auto [k, v] : {std::pair{"wan_proto", "dhcp"}, {"wan_ipaddr", "203.0.113.2"}, {"lan_ifname", "br0"},
                      {"lan_ipaddr", "192.168.1.1"}, {"lan_netmask", "255.255.255.0"}})
    nvram_set(k, v);
  nrv::fw::Env env;
  env.ifaces = {"lo", "eth0", "br0"};
  env.bridges = {"br0"};
  env.wan = "eth0";
  env.wan_addr = "203.0.113.2";

  bool root_user = geteuid() == 0;
  const char* backends[2] = {"legacy", "nft"};
  double base = root_user ? median_of(reps, netns_ms) : 0;
  if (root_user) std::printf("a namespace and its shell (subtracted below): %.2f ms\n", base);
  std::printf("%8s %8s %12s %14s %14s %10s %10s %12s\n", "forwards", "rules", "generate_ms", "load_legacy_ms",
              "load_nft_ms", "gen/legacy", "gen/nft", "gen_us/rule");
  for (int n : {10, 100, 1000, 10000}) {
    if (nvram_set("forward_spec", forwards(n)) != 0) {
      std::fprintf(stderr, "cannot set %d forwards: %s\n", n, nrv::nvram_error());
      return 1;
    }
    size_t rules = 0;
    std::string text;
    double gen = median_of(reps, [&] {
      double t0 = bench::now_ms();
      nrv::fw::Rules r = nrv::fw::generate(env);
      double t = bench::now_ms() - t0;
      rules = r.rules;
      text = std::move(r.text);
      return t;
    });
    std::string file = root + "/rules.ipt";
    std::ofstream(file) << text;
    double load[2] = {-1, -1};
    if (root_user)
      for (int b = 0; b < 2; ++b) load[b] = median_of(reps, [&] { return load_ms(backends[b], file); }) - base;
    std::printf("%8d %8zu %12.3f %14.2f %14.2f %10.4f %10.4f %12.3f\n", n, rules, gen, load[0], load[1],
                load[0] > 0 ? gen / load[0] : 0, load[1] > 0 ? gen / load[1] : 0, gen * 1000 / rules);
    std::string what = "firewall: generate " + std::to_string(n) + " forwards (" + std::to_string(rules) + " rules)";
    if (!root_user) {
      bench::not_measured(what, "loads need root");
      continue;
    }
    bench::figure(what, gen * 1000, "iptables-restore (legacy) loading it", load[0] * 1000, "ratio", 0.05);
    bench::figure(what, gen * 1000, "iptables-restore (nft) loading it", load[1] * 1000);
  }
  if (!root_user) std::printf("(not root: loads not measured)\n");
  std::filesystem::remove_all(root);
  return 0;
}
