// Access restrictions and the IPv6 table.
// 1. Twenty restrictions of 5, 50 and 500 LAN hosts each: generation of the
//    whole ruleset against iptables-legacy-restore loading it (empty load
//    subtracted), linear in the number of rules.
// 2. The IPv6 table: one ip6tables-restore run against the same rules as one
//    ip6tables command each (the way without a restore file), both in a
//    throwaway namespace.
// Needs root for the loads. Run: restrictions_bench [repetitions]
#include "bench_util.h"
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "firewall/rules.h"
#include "text/text.h"

namespace {

// Times the making of the firewall text in this process against shell commands that load it.
// run_ms() times one command and best() keeps the lowest of several runs; the load lambda in
// main() joins them, with a fresh network namespace for each load. The load of an empty table is
// measured first, since the later IPv4 loads subtract it. The settings of the last round, 500
// hosts a rule, are still in place when the IPv6 part generates its rules.
double run_ms(const std::string& cmd) {
  double t0 = bench::now_ms();
  int rc = std::system(cmd.c_str());
  return rc == 0 ? bench::now_ms() - t0 : -1;
}

// The minimum is kept because other work on the machine can only add time. The -1 of a failed run
// is below any real time, so one failure decides the result.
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
  for (auto [k, v] : {std::pair{"wan_proto", "dhcp"}, {"wan_ipaddr", "203.0.113.2"}, {"lan_ifname", "br0"},
                      {"lan_ipaddr", "192.168.1.1"}, {"lan_netmask", "255.255.255.0"}, {"sshd_port", "22"}})
    nvram_set(k, v);
  nrv::fw::Env env;
  env.ifaces = {"lo", "eth0", "br0"};
  env.bridges = {"br0"};
  env.wan = env.phys_wan = "eth0";
  env.wan_addr = "203.0.113.2";
  const bool root_user = geteuid() == 0;
  const std::string file = root + "/rules", empty = root + "/empty";
  // A table with a single chain and no rules, so that loading it costs little more than starting
  // the namespace, the shell and the restore program.
  std::ofstream(empty) << "*filter\n:INPUT ACCEPT [0:0]\nCOMMIT\n";
  // The rules go into a new network namespace and vanish with it, so the host's own tables stay
  // untouched.
  auto load = [&](const char* restore, const std::string& f) {
    return run_ms("unshare -n sh -c '" + std::string(restore) + " < " + f + "'");
  };
  const double base = root_user ? best(reps, [&] { return load("iptables-legacy-restore", empty); }) : 0;

  std::printf("%10s %8s %12s %14s %10s\n", "hosts/rule", "rules", "generate_ms", "load_legacy_ms", "gen/load");
  for (int hosts : {5, 50, 500}) {
    for (int n = 1; n <= 20; ++n) {
      std::string list;
      for (int h = 0; h < hosts; ++h) list += nrv::format("10.%d.%d.%d-10.%d.%d.%d ", n, h / 200, h % 200 + 1, n,
                                                         h / 200, h % 200 + 3);
      nvram_set(nrv::format("filter_rule%d", n), "$STAT:1$$");
      nvram_set(nrv::format("filter_ip_grp%d", n), list);
    }
    size_t rules = 0;
    std::string text;
    double gen = best(reps, [&] {
      double t0 = bench::now_ms();
      nrv::fw::Rules r = nrv::fw::generate(env);
      // The clock stops before the text is moved out, so only the generation counts.
      double t = bench::now_ms() - t0;
      rules = r.rules;
      text = std::move(r.text);
      return t;
    });
    std::ofstream(file) << text;
    double l = root_user ? best(reps, [&] { return load("iptables-legacy-restore", file); }) - base : -1;
    std::printf("%10d %8zu %12.3f %14.2f %10.4f\n", hosts, rules, gen, l, l > 0 ? gen / l : 0);
    std::string what = "firewall with access restrictions, " + std::to_string(hosts) + " hosts a rule (" +
                       std::to_string(rules) + " rules)";
    if (root_user)
      bench::figure(what, gen * 1000, "iptables-restore (legacy) loading it", l * 1000, "ratio", 0.05);
    else
      bench::not_measured(what, "loads need root");
  }

  if (root_user) {
    nrv::fw::Rules r = nrv::fw::generate(env);
    std::ofstream(file) << r.v6.text();
    std::string script = root + "/one_by_one.sh";
    {
      // The enclosing block closes the stream, so the script is fully written before a shell reads
      // it.
      std::ofstream sh(script);
      sh << "ip6tables-legacy -P INPUT DROP && ip6tables-legacy -P FORWARD DROP\n";
      // The chains come before the rules, since a rule can only jump to a chain that exists.
      for (const auto& ch : r.v6.chains) sh << "ip6tables-legacy -N " << ch << "\n";
      for (const auto& line : r.v6.lines) sh << "ip6tables-legacy " << line << "\n";
    }
    double restore = best(reps, [&] { return load("ip6tables-legacy-restore", file); });
    // With -e a failing chain or rule command ends the script with an error, so run_ms() returns
    // -1 instead of the time of a partial table.
    double each = best(reps, [&] { return run_ms("unshare -n sh -e " + script); });
    std::printf("IPv6 table, %zu rules: one ip6tables-restore %.2f ms, one command each %.2f ms (%.1fx)\n",
                r.v6.lines.size(), restore, each, restore > 0 ? each / restore : 0);
  } else {
    std::printf("(not root: loads not measured)\n");
  }
  std::filesystem::remove_all(root);
  return 0;
}
