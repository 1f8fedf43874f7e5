// One `service` invocation against /bin/true: both spawned the same way, many
// times, alternating, so machine noise hits both alike.
#include "bench_util.h"
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace {


double run_once(std::vector<std::string> argv) {
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  double t0 = bench::now_us();
  pid_t pid;
  if (posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ) != 0) std::exit(1);
  int st;
  waitpid(pid, &st, 0);
  double t1 = bench::now_us();
  posix_spawn_file_actions_destroy(&fa);
  return t1 - t0;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 2000;
  std::string root = "/tmp/nrv-bench-startup";
  std::system(("mkdir -p " + root).c_str());
  setenv("NRV_ROOT", root.c_str(), 1);
  struct Case {
    const char* label;
    std::vector<std::string> argv;
    double total = 0;
  } cases[] = {
      {"/bin/true", {"/bin/true"}},
      {"service getmask main 255.255.255.0", {NRV_SERVICE_BIN, "getmask", "main", "255.255.255.0"}},
      {"service <row> main (not found)", {NRV_SERVICE_BIN, "nfs", "main", "x"}},
      {"service <row> stop (empty slot)", {NRV_SERVICE_BIN, "crashtest", "stop"}},
      // An empty start: the dispatcher's row lock is all it does.
      {"service <row> start (row lock)", {NRV_SERVICE_BIN, "devinit_arch", "start"}},
  };
  for (int i = 0; i < rounds; ++i)
    for (auto& c : cases) c.total += run_once(c.argv);
  std::printf("%-34s %10s %8s\n", "command", "us/run", "ratio");
  for (auto& c : cases)
    std::printf("%-34s %10.1f %8.2f\n", c.label, c.total / rounds, c.total / cases[0].total);
  std::system(("rm -rf " + root).c_str());
  return 0;
}
