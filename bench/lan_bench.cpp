// `start_lan` on four ports against the equivalent `ip` script: the kernel
// changes the same start records in record mode, one `ip` process each
// (and `echo` for the /proc writes), as a shell script would make them.
// Each run gets a fresh network namespace with the same four veth ports.
// Needs root. Run: lan_bench [runs]
#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "bench_util.h"
#include "lan/lan.h"
#include "platform/sys/files.h"
#include "platform/sys/root.h"
#include "store/nvram.h"

namespace {

// Runs `work` in a child with a fresh network namespace holding the ports
// and returns the time `work` took there (-1 when it could not run).
double in_fresh_netns(const std::function<void()>& work) {
  int p[2];
  if (pipe(p) != 0) return -1;
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    close(p[0]);
    if (unshare(CLONE_NEWNET) != 0) _exit(1);
    if (std::system("ip link set lo down; for p in ixp0 ixp1 eth0 eth1; do ip link add $p type veth peer name ${p}p; "
                    "done") != 0)
      _exit(1);
    int null = open("/dev/null", O_WRONLY);  // the start's progress lines
    dup2(null, 2);
    double t0 = bench::now_us();
    work();
    double t = bench::now_us() - t0;
    ssize_t w = write(p[1], &t, sizeof t);
    _exit(w == sizeof t ? 0 : 1);
  }
  close(p[1]);
  double t = -1;
  if (pid < 0 || read(p[0], &t, sizeof t) != sizeof t) t = -1;
  close(p[0]);
  if (pid > 0) waitpid(pid, nullptr, 0);
  return t;
}

// The recorded calls as a shell script: `ip` lines as they are, /proc
// writes as echo; other lines (notes of the record backend) left out.
std::string script_of(const std::string& calls, int* changes) {
  std::istringstream in(calls);
  std::string out;
  *changes = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("ip ", 0) == 0) {
      out += line + " 2>/dev/null\n";
      ++*changes;
    } else if (line.rfind("write ", 0) == 0) {
      size_t sp = line.find(' ', 6);
      out += "echo " + line.substr(sp + 1) + " > " + line.substr(6, sp - 6) + " 2>/dev/null\n";
      ++*changes;
    }
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  int n = argc > 1 ? std::atoi(argv[1]) : 21;
  if (geteuid() != 0) {
    std::printf("lan_bench: needs root (network namespaces), skipped\n");
    bench::not_measured("LAN start, 4 ports", "needs root");
    return 0;
  }
  std::string root = bench::temp_root();
  if (root.empty()) return 1;
  std::filesystem::create_directories(root + "/tmp");
  nvram_set("lan_ipaddr", "192.168.1.1");
  nvram_set("lan_netmask", "255.255.255.0");
  nvram_set("router_name", "gw");

  // What one start changes, in record mode.
  setenv("NRV_SYS", "record", 1);
  nrv::reset_environment_cache();
  if (in_fresh_netns([] { start_lan(); }) < 0) return 1;
  unsetenv("NRV_SYS");
  nrv::reset_environment_cache();
  int changes = 0;
  std::string script = root + "/lan.sh";
  std::ofstream(script) << script_of(nrv::read_file("/.calls").value_or(""), &changes);

  std::vector<double> lan, ip;
  for (int i = 0; i < n; ++i) {
    lan.push_back(in_fresh_netns([] { start_lan(); }));
    ip.push_back(in_fresh_netns([&] { std::system(("sh " + script).c_str()); }));
  }
  std::filesystem::remove_all(root);
  double l = bench::median(lan), r = bench::median(ip);
  std::printf("start_lan (4 ports, %d kernel changes): %.0f us; the same as an ip script: %.0f us; ratio %.3f\n",
              changes, l, r, l / r);
  bench::figure("LAN start, 4 ports (" + std::to_string(changes) + " kernel changes)", l,
                "the same changes as an ip script", r);
  return 0;
}
