// Policy rules through the platform (each add compares with the kernel's
// rules first) against the same rules as `ip rule add` processes, in a
// private network namespace. Needs root; prints ratios, asserts nothing.
#include "bench_util.h"
#include <arpa/inet.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/net/rules.h"
#include "platform/sys/root.h"

extern char** environ;

namespace {


int spawn(std::vector<std::string> argv) {
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  int st;
  waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

nrv::PolicyRule rule(int i) {
  nrv::PolicyRule r;
  in_addr a{};
  a.s_addr = htonl(0x0a000000u | static_cast<uint32_t>(i) << 8);
  r.from = nrv::Cidr{a, 24};
  r.table = 100 + static_cast<uint32_t>(i % 50);
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  int n = argc > 1 ? std::atoi(argv[1]) : 200;
  if (unshare(CLONE_NEWNET) < 0) {
    std::perror("unshare(CLONE_NEWNET) (needs root)");
    return 1;
  }
  char dir[] = "/tmp/nrvbench.XXXXXX";
  if (!mkdtemp(dir)) return 1;
  setenv("NRV_ROOT", dir, 1);  // keeps log lines off the host's syslog
  nrv::reset_environment_cache();

  double t0 = bench::now_ms();
  for (int i = 0; i < n; ++i) nrv::rule_add(rule(i));
  double add = bench::now_ms() - t0;
  t0 = bench::now_ms();
  for (int i = 0; i < n; ++i) nrv::rule_add(rule(i));  // a second run: all present
  double again = bench::now_ms() - t0;
  t0 = bench::now_ms();
  for (int i = 0; i < n; ++i) nrv::rule_del(rule(i));
  double del = bench::now_ms() - t0;

  t0 = bench::now_ms();
  for (int i = 0; i < n; ++i) {
    std::string from = nrv::cidr_text(*rule(i).from);
    spawn({"ip", "rule", "add", "from", from, "lookup", std::to_string(rule(i).table)});
  }
  double ip_add = bench::now_ms() - t0;
  spawn({"ip", "rule", "flush"});

  std::printf("%d rules: add %.1f ms, re-apply %.1f ms, delete %.1f ms; `ip rule add` x%d %.1f ms\n", n, add, again,
              del, n, ip_add);
  std::printf("add / ip: %.2f, re-apply / ip: %.2f\n", add / ip_add, again / ip_add);
  bench::figure(std::to_string(n) + " policy rules added", add * 1000, "`ip rule add` processes", ip_add * 1000);
  std::string rm = std::string("rm -rf ") + dir;
  return std::system(rm.c_str()) == 0 ? 0 : 1;
}
