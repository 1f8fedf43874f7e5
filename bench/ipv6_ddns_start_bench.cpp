// The whole `service radvd start` and `service ddns start` (stand-in daemons
// on PATH) against the daemons' own checks reading the files those starts
// wrote (`radvd --configtest`, `inadyn --check-config`), and `service dhcp6c
// start` (wide-dhcpv6 has no check mode) alone; at 1, 10 and 100 host names
// (DDNS) or LAN interfaces (prefix delegation). Runs alternate, so machine
// noise hits both alike. Then the files alone, built in this process (the
// starts' fixed cost under a test root is mostly the process scans of the
// daemon stops and start watches). Run: ipv6_ddns_start_bench [rounds]
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_util.h"
#include "netservices/ddns.h"
#include "netservices/ipv6_conf.h"
#include "store/nvram.h"

namespace {


struct Root {
  std::string path;
  std::vector<std::string> env;
};

// A fresh root with stand-ins that go to the background as daemons do (the
// starts watch for them) and end a moment later.
Root make_root() {
  Root r{bench::temp_root(), {}};
  std::filesystem::create_directories(r.path + "/bin");
  for (const char* d : {"radvd", "inadyn", "dhcp6c"}) {
    std::ofstream(r.path + "/bin/" + d)
        << "#!/bin/sh\nexec >/dev/null 2>&1 </dev/null\n[ \"$1\" = bg ] && exec sleep 0.2\n\"$0\" bg &\n";
    std::filesystem::permissions(r.path + "/bin/" + d, std::filesystem::perms(0755));
  }
  r.env = {"NRV_ROOT=" + r.path, "PATH=" + r.path + "/bin:/usr/sbin:/usr/bin:/sbin:/bin"};
  return r;
}

void compare(const char* what, int size, const Root& r, const std::vector<std::string>& start,
             const std::vector<std::string>& check, int rounds) {
  bench::run_us(start, r.env);  // warm-up; writes the file the check reads
  std::vector<double> s, t;
  for (int i = 0; i < rounds; ++i) {
    s.push_back(bench::run_us(start, r.env));
    if (!check.empty()) t.push_back(bench::run_us(check, r.env));
  }
  double ms = bench::median(s), mt = bench::median(t);
  const std::string figure = std::string("service ") + what + " start, size " + std::to_string(size);
  if (check.empty()) {
    std::printf("%-14s %6d %12.0f %12s %8s\n", what, size, ms, "-", "-");
    bench::figure(figure, ms, "(the daemon has no check mode)", -1);
  } else {
    std::printf("%-14s %6d %12.0f %12.0f %8.2f\n", what, size, ms, mt, ms / mt);
    bench::figure(figure, ms, check[0].substr(check[0].rfind('/') + 1) + " " + check[1] + " reading its file", mt,
                  "ratio", 2);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 9;
  std::printf("%-14s %6s %12s %12s %8s\n", "start", "size", "start (us)", "check (us)", "ratio");
  {
    Root r = make_root();
    for (auto [k, v] : {std::pair{"ipv6_enable", "1"}, {"radvd_enable", "1"}, {"lan_ifname", "br0"},
                        {"ipv6_typ", "ipv6native"}, {"ipv6_prefix", "2001:db8:1::"}, {"ipv6_dns", "2001:db8::53"}})
      nvram_set(k, v);
    compare("radvd", 1, r, {NRV_SERVICE_BIN, "radvd", "start"},
            {"/usr/sbin/radvd", "--configtest", "-C", r.path + "/tmp/radvd.conf"}, rounds);
    std::filesystem::remove_all(r.path);
  }
  for (int n : {1, 10, 100}) {
    Root r = make_root();
    std::string hosts, lans;
    for (int i = 0; i < n; ++i) {
      hosts += (i ? " h" : "h") + std::to_string(i) + ".example.com";
      lans += (i ? " br" : "br") + std::to_string(i);
    }
    for (auto [k, v] : {std::pair<const char*, std::string>{"ddns_enable", "2"}, {"ddns_username_2", "user"},
                        {"ddns_passwd_2", "pw"}, {"ddns_hostname_2", hosts}, {"ddns_once", "1"},
                        {"ipv6_enable", "1"}, {"ddns_ipv6", "1"}, {"ipv6_typ", "ipv6pd"}, {"ipv6_pf_len", "48"},
                        {"dhcp6c_custom", ""}, {"dnsipv6_interfaces", lans}, {"wan_proto", "dhcp"},
                        {"wan_ifname", "eth0"}, {"et0macaddr", "02:00:00:00:00:01"}})
      nvram_set(k, v);
    compare("ddns", n, r, {NRV_SERVICE_BIN, "ddns", "start"},
            {"/usr/sbin/inadyn", "--check-config", "--cache-dir=" + r.path + "/tmp", "-f",
             r.path + "/tmp/ddns/inadyn.conf"},
            rounds);
    compare("dhcp6c", n, r, {NRV_SERVICE_BIN, "dhcp6c", "start"}, {}, rounds);
    // The files alone.
    auto p = nrv::ddns::current_provider();
    nrv::ipv6::Ipv6Env env;
    env.wan_face = "eth0";
    double t0 = bench::now_us();
    size_t bytes = 0;
    for (int i = 0; i < 200; ++i) bytes += nrv::ddns::build_inadyn_conf(*p).value_or("").size();
    double t1 = bench::now_us();
    for (int i = 0; i < 200; ++i) bytes += nrv::ipv6::build_dhcp6c_conf(env).value_or("").size();
    double t2 = bench::now_us();
    std::printf("%-14s %6d %12.1f   (file built in-process, %zu bytes)\n", "inadyn.conf", n, (t1 - t0) / 200,
                bytes / 400);
    std::printf("%-14s %6d %12.1f\n", "dhcp6c.conf", n, (t2 - t1) / 200);
    std::filesystem::remove_all(r.path);
  }
  return 0;
}
