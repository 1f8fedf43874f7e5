// `start_lan` on four ports in a private network namespace, against the same
// number of kernel changes made the way a shell script would make them (one
// `ip` process each). The number of changes is counted from a record-mode
// run of the same start. Needs root; run: lan_bench [iterations]
#include "bench_util.h"
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "lan/lan.h"
#include "platform/sys/files.h"
#include "platform/sys/root.h"
#include "store/nvram.h"

extern char** environ;

namespace {


double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

int run(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  int st = 0;
  waitpid(pid, &st, 0);
  return st;
}

}  // namespace

int main(int argc, char** argv) {
  int n = argc > 1 ? std::atoi(argv[1]) : 20;
  if (unshare(CLONE_NEWNET) < 0) {
    std::printf("lan_bench: needs root (unshare -n), skipped\n");
    return 0;
  }
  std::string root = std::filesystem::temp_directory_path() / "nrv-lan-bench-XXXXXX";
  if (!mkdtemp(root.data())) return 1;
  setenv("NRV_ROOT", root.c_str(), 1);
  std::filesystem::create_directories(root + "/tmp");
  nrv::reset_environment_cache();
  run({"ip", "link", "set", "lo", "up"});
  for (const char* p : {"ixp0", "ixp1", "eth0", "eth1"})
    run({"ip", "link", "add", p, "type", "veth", "peer", "name", std::string(p) + "p"});
  nvram_set("lan_ipaddr", "192.168.1.1");
  nvram_set("lan_netmask", "255.255.255.0");
  nvram_set("router_name", "gw");
  int null = open("/dev/null", O_WRONLY);
  int saved = dup(2);
  dup2(null, 2);

  // How many kernel changes one start makes.
  setenv("NRV_SYS", "record", 1);
  nrv::reset_environment_cache();
  start_lan();
  unsetenv("NRV_SYS");
  nrv::reset_environment_cache();
  int changes = 0;
  for (char c : nrv::read_file("/.calls").value_or(""))
    if (c == '\n') ++changes;

  std::vector<double> lan, ip;
  for (int i = 0; i < n; ++i) {
    double t0 = bench::now_us();
    start_lan();
    lan.push_back(bench::now_us() - t0);
    t0 = bench::now_us();
    for (int k = 0; k < changes; ++k) run({"ip", "link", "set", "dev", "br0", "up"});
    ip.push_back(bench::now_us() - t0);
  }
  dup2(saved, 2);
  std::filesystem::remove_all(root);
  double l = median(lan), r = median(ip);
  std::printf("start_lan (4 ports, %d kernel changes): %.0f us; %d ip processes: %.0f us; ratio %.2f\n", changes, l,
              changes, r, l / r);
  return 0;
}
