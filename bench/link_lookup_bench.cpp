// One interface lookup (ifexists, isbridge, getBridge...) asks the kernel for
// that link alone; this compares it with a dump of every link, which is what
// a lookup cost when it walked the whole list. Runs in a private network
// namespace with `links` bridges. Needs root; run: link_lookup_bench [links] [iterations]
#include "bench_util.h"

#include <sched.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/net/net.h"

int main(int argc, char** argv) {
  int links = argc > 1 ? std::atoi(argv[1]) : 100;
  int iterations = argc > 2 ? std::atoi(argv[2]) : 2000;
  if (unshare(CLONE_NEWNET) != 0) {
    std::perror("unshare(CLONE_NEWNET) (needs root)");
    return 1;
  }
  for (int i = 0; i < links; ++i) br_add_bridge("bb" + std::to_string(i));
  std::string last = "bb" + std::to_string(links - 1);
  for (int i = 0; i < 200; ++i) (void)getIfLists();  // warm up


  double t0 = bench::now_us();
  int found = 0;
  for (int i = 0; i < iterations; ++i) found += ifexists(last) ? 1 : 0;
  double lookup = (bench::now_us() - t0) / iterations;

  t0 = bench::now_us();
  size_t total = 0;
  for (int i = 0; i < iterations; ++i) total += getIfLists().size();
  double dump = (bench::now_us() - t0) / iterations;

  std::printf("%d links: one lookup %.1f us, a dump of all links %.1f us (found %d/%d, %zu bytes of names)\n",
              links + 1, lookup, dump, found, iterations, total / iterations);
  bench::figure("one link lookup among " + std::to_string(links + 1) + " links", lookup, "a dump of all links", dump);
  return 0;
}
