// Building "/tmp/dnsmasq.conf" with everything on (both block lists, 250
// static leases, 8 extra scopes) against dnsmasq reading the same file
// (`dnsmasq --test`), both timed in this run. Run: dnsmasq_conf_bench [n]
#include "bench_util.h"
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "netservices/dnsmasq_conf.h"
#include "platform/sys/root.h"
#include "store/nvram.h"

// Fills a settings store under a temporary root and times repeated in-process builds of the
// dnsmasq file. It then writes a reduced copy of the last text and times dnsmasq processes that
// check it. The root must be in place before seed() runs, and seed() before the builds. The
// dnsmasq samples include starting and reaping a process, while the build samples do not.
extern char** environ;

namespace {


// Takes a copy, so sorting leaves the caller's samples in run order. An even count gives the upper
// of the two middle values: 50 samples give index 25. The list must not be empty.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void seed() {
  nvram_set("lan_proto", "dhcp");
  nvram_set("lan_ifname", "br0");
  nvram_set("lan_ipaddr", "192.168.1.1");
  nvram_set("lan_netmask", "255.255.255.0");
  nvram_set("dhcp_start", "192.168.1.100");
  nvram_set("dhcp_num", "100");
  nvram_set("dhcp_lease", "1440");
  std::string leases, scopes;
  for (int i = 0; i < 250; ++i) {
    char w[96];
    std::snprintf(w, sizeof w, "00:11:22:33:%02x:%02x=host%d=10.%d.%d.%d= ", i / 256, i % 256, i, 1, i / 250, i % 250 + 1);
    leases += w;
  }
  for (int i = 0; i < 8; ++i) {
    std::string ifname = "eth" + std::to_string(i + 2);
    scopes += ifname + ">On>50>20>60 ";
    nvram_set(ifname + "_ipaddr", "192.168." + std::to_string(10 + i) + ".1");
    nvram_set(ifname + "_netmask", "255.255.255.0");
  }
  // This count and mdhcpd_count below repeat the bounds of the two loops, so change them together.
  nvram_set("static_leasenum", "250");
  nvram_set("static_leases", leases);
  nvram_set("mdhcpd_count", "8");
  nvram_set("mdhcpd", scopes);
  nvram_set("dnsmasq_ms_telemetry", "1");
  nvram_set("dnsmasq_ubnt_telemetry", "1");
  nvram_set("dnssec", "1");
}

}  // namespace

int main(int argc, char** argv) {
  int n = argc > 1 ? std::atoi(argv[1]) : 50;
  std::string dir = (std::filesystem::temp_directory_path() / "nrvbench.XXXXXX").string();
  // mkdtemp rewrites the X's inside dir itself, so dir holds the real path from here on.
  if (!mkdtemp(dir.data())) return 1;
  setenv("NRV_ROOT", dir.c_str(), 1);
  nrv::reset_environment_cache();
  seed();
  nrv::dns::DnsmasqEnv env;
  env.interfaces = {"lo", "eth0", "br0"};
  env.wan_face = "eth0";

  std::vector<double> gen;
  std::string text;
  for (int i = 0; i < n; ++i) {
    double t0 = bench::now_us();
    text = nrv::dns::build_dnsmasq_conf(env).text;
    gen.push_back(bench::now_us() - t0);
  }
  // dnsmasq reads the file without the image's conf-files.
  std::string file = dir + "/dnsmasq.conf", stripped;
  // Each step resumes one past the newline it found, so the walk relies on text ending in a
  // newline.
  for (size_t at = 0, nl; at < text.size(); at = nl + 1) {
    nl = text.find('\n', at);
    std::string line = text.substr(at, nl - at);
    // rfind with position 0 matches at the start of the line alone, so the key appearing later in
    // a line does not drop it.
    if (line.rfind("conf-file=", 0) != 0) stripped += line + "\n";
  }
  // The unnamed stream closes at the end of this statement, so the file is complete before dnsmasq
  // opens it.
  std::ofstream(file) << stripped;
  std::vector<double> check;
  const char* args[] = {"/usr/sbin/dnsmasq", "--test", "-C", file.c_str(), nullptr};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  for (int i = 0; i < n; ++i) {
    double t0 = bench::now_us();
    pid_t pid;
    // A failed spawn ends the sampling. If it was the first one, check stays empty, and the ratio
    // and the table figure are skipped below.
    if (posix_spawn(&pid, args[0], &fa, nullptr, const_cast<char* const*>(args), environ) != 0) break;
    waitpid(pid, nullptr, 0);
    check.push_back(bench::now_us() - t0);
  }
  std::filesystem::remove_all(dir);
  std::printf("file: %zu bytes, %zu lines\n", text.size(), static_cast<size_t>(std::count(text.begin(), text.end(), '\n')));
  std::printf("build (median of %d): %.0f us\n", n, median(gen));
  if (!check.empty()) {
    std::printf("dnsmasq --test (median): %.0f us\n", median(check));
    std::printf("ratio build / dnsmasq --test: %.3f\n", median(gen) / median(check));
    bench::figure("dnsmasq file, 250 leases and both block lists: build", median(gen),
                  "dnsmasq --test reading it", median(check));
  }
  return 0;
}
