// Firewall ruleset: generation time against load time for 10, 100, 1,000
// and 10,000 port forwards. Generation is the in-process build of the whole
// restore file from the settings; the load is iptables-restore (both
// backends) reading that file inside a throwaway network namespace, minus
// the same command loading an empty ruleset (process and namespace start).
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

double best(int reps, const std::function<double()>& f) {
  double b = 1e18;
  for (int i = 0; i < reps; ++i) b = std::min(b, f());
  return b;
}

}  // namespace

int main(int argc, char** argv) {
  int reps = argc > 1 ? std::atoi(argv[1]) : 5;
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
  std::string empty = root + "/empty.ipt";
  std::ofstream(empty) << "*filter\n:INPUT ACCEPT [0:0]\nCOMMIT\n";
  double base[2] = {0, 0};
  const char* backends[2] = {"legacy", "nft"};
  if (root_user)
    for (int b = 0; b < 2; ++b) base[b] = best(reps, [&] { return load_ms(backends[b], empty); });

  if (root_user)
    std::printf("empty ruleset load (subtracted below): legacy %.2f ms, nft %.2f ms; small sizes are within its noise\n",
                base[0], base[1]);
  std::printf("%8s %8s %12s %14s %14s %10s %10s\n", "forwards", "rules", "generate_ms", "load_legacy_ms",
              "load_nft_ms", "gen/legacy", "gen/nft");
  for (int n : {10, 100, 1000, 10000}) {
    nvram_set("forward_spec", forwards(n));
    size_t rules = 0;
    std::string text;
    double gen = best(reps, [&] {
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
      for (int b = 0; b < 2; ++b) load[b] = best(reps, [&] { return load_ms(backends[b], file); }) - base[b];
    std::printf("%8d %8zu %12.3f %14.2f %14.2f %10.4f %10.4f\n", n, rules, gen, load[0], load[1],
                load[0] > 0 ? gen / load[0] : 0, load[1] > 0 ? gen / load[1] : 0);
  }
  if (!root_user) std::printf("(not root: loads not measured)\n");
  std::filesystem::remove_all(root);
  return 0;
}
