// Traffic shaping: building the whole setup (tc batch and mangle chains)
// against loading it, for 4, 40 and 380 MAC clients (380 is about all the
// class numbers the mark has room for). The load is one `tc -batch` and one
// iptables-restore in a throwaway namespace holding the devices; beside it
// the same tc lines run one process each, as a shaper issuing single
// commands would (only for the two smaller sizes). Needs root for the loads.
// Run: qos_bench [repetitions]
#include "bench_util.h"
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "qos/classify.h"
#include "store/nvram.h"

namespace {

std::string macs(int n) {
  std::string list;
  char mac[32];
  for (int i = 0; i < n; ++i) {
    std::snprintf(mac, sizeof mac, "02:00:00:00:%02x:%02x", i / 256, i % 256);
    list += std::string(mac) + " 1000 4000 pc 0 10 | ";
  }
  return list;
}

// Wall time of `script` run by sh in a fresh namespace with the devices.
double in_netns_ms(const std::string& script) {
  std::string cmd = "unshare -n sh -c 'ip link add eth1 type veth peer name p0; ip link add imq0 type ifb; " + script +
                    "' >/dev/null 2>&1";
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
  std::string root = bench::temp_root();
  if (root.empty()) return 1;
  for (auto [k, v] : {std::pair{"wshaper_dev", "WAN"}, {"wshaper_uplink", "10000"}, {"wshaper_downlink", "50000"},
                      {"svqos_svcs", "web tcp 80 10 | dns both 53 100 | game udp 27000:27100 20 |"},
                      {"svqos_pkts", "ACK |ICMP |"}})
    nvram_set(k, v);
  nrv::qos::Env env;
  env.wan = "eth1";
  env.ifaces = {"lo", "eth1", "imq0"};
  nrv::qos::Link link;
  link.up = 10000;
  link.down = 50000;

  bool root_user = geteuid() == 0;
  double base = root_user ? best(reps, [] { return in_netns_ms("true"); }) : 0;
  if (root_user) std::printf("namespace with the devices, nothing loaded (subtracted below): %.2f ms\n", base);
  std::printf("%8s %8s %8s %12s %12s %12s %14s %10s\n", "clients", "tc_lines", "rules", "generate_ms", "tc_batch_ms",
              "restore_ms", "tc_single_ms", "gen/load");
  for (int n : {4, 40, 380}) {
    nvram_set("svqos_macs", macs(n));
    nrv::qos::Plan plan;
    double gen = best(reps, [&] {
      double t0 = bench::now_ms();
      plan = nrv::qos::build_qos(env, link);
      return bench::now_ms() - t0;
    });
    std::string tc = root + "/tc", m4 = root + "/m4", single = root + "/single.sh";
    std::ofstream(tc) << plan.tc.text;
    std::string restore = plan.v4.restore_text("", false);
    std::ofstream(m4) << restore;
    size_t lines = 0, rules = 0;
    std::ostringstream sh;
    std::istringstream in(plan.tc.text);
    for (std::string l; std::getline(in, l); ++lines) sh << "tc " << l << "\n";
    std::ofstream(single) << sh.str();
    std::istringstream rin(restore);
    for (std::string l; std::getline(rin, l);) rules += l.rfind("-A ", 0) == 0 || l.rfind("-I ", 0) == 0;
    double batch = -1, rest = -1, one = -1;
    if (root_user) {
      batch = best(reps, [&] { return in_netns_ms("tc -batch " + tc); }) - base;
      rest = best(reps, [&] { return in_netns_ms("iptables-restore " + m4); }) - base;
      if (n <= 40) one = best(std::min(reps, 3), [&] { return in_netns_ms("sh -e " + single); }) - base;
    }
    std::printf("%8d %8zu %8zu %12.3f %12.2f %12.2f %14.2f %10.4f\n", n, lines, rules, gen, batch, rest, one,
                batch > 0 ? gen / (batch + rest) : 0);
    std::string what = "traffic shaping: build for " + std::to_string(n) + " MAC clients";
    if (root_user)
      bench::figure(what, gen * 1000, "tc -batch + iptables-restore loading it", (batch + rest) * 1000);
    else
      bench::not_measured(what, "loads need root");
  }
  if (!root_user) std::printf("(not root: loads not measured)\n");
  std::filesystem::remove_all(root);
  return 0;
}
