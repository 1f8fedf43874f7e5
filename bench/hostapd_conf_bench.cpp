// Building "/tmp/wlan0_hostap.conf" with 16 WPA2/WPA3 BSSes (and 10x that,
// to see the cost grow linearly) against the stock hostapd parsing the same
// file (`hostapd -dd`, which stops at the missing radio), both timed in this
// run. Run: hostapd_conf_bench [n]
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_util.h"
#include "platform/wifi/radio.h"
#include "wireless/ap_conf.h"

// For 16 and then 160 BSSes, prepares a root with a described radio and matching settings, then
// times the configuration builder and hostapd reading a reduced copy of the result. build() covers
// the whole path including commit, gen_only_us() stops before it, and parse_us() covers the
// hostapd process. The radio file and the settings must exist before ap_env_from_system() is
// called, and the ApEnv it returns serves all the builds of that size.
extern char** environ;

namespace {

void seed(int vifs) {
  nvram_set("wlan0_akm", "psk2 psk3");
  nvram_set("wlan0_wpa_psk", "a benchmark passphrase");
  // A frequency in MHz, one of the three in the radio file that main writes.
  nvram_set("wlan0_channel", "2437");
  nvram_set("wlan0_macmode", "allow");
  nvram_set("wlan0_maclist", "00:11:22:33:44:55 00:11:22:33:44:56");
  std::string list;
  for (int i = 1; i <= vifs; ++i) {
    std::string v = "wlan0." + std::to_string(i);
    list += v + " ";
    nvram_set(v + "_mode", "ap");
    nvram_set(v + "_ssid", "guest" + std::to_string(i));
    nvram_set(v + "_akm", "psk2");
    nvram_set(v + "_ccmp", "1");
    nvram_set(v + "_wpa_psk", "guest passphrase " + std::to_string(i));
  }
  nvram_set("wlan0_vifs", list);
}

// The environment comes in by value, so the caller can pass the same one each round. That copy
// falls inside main's timed span.
std::string build(nrv::wl::ApEnv env) {
  nrv::wl::ApRun run(std::move(env));
  // The calls share one run, so commit has to wait until the last of them is done.
  for (auto [first, pos] : nrv::wl::ap_calls("wlan0")) nrv::wl::write_hostapd_conf(run, first, pos);
  nrv::wl::commit(run);
  return run.out.text;
}

// Takes the same steps as build() without the commit. The clock is read before run is destroyed,
// so freeing it is not counted.
double gen_only_us(const nrv::wl::ApEnv& env) {
  double t0 = bench::now_us();
  nrv::wl::ApRun run(env);
  for (auto [first, pos] : nrv::wl::ap_calls("wlan0")) nrv::wl::write_hostapd_conf(run, first, pos);
  return bench::now_us() - t0;
}

double parse_us(const std::string& file, int n) {
  const char* args[] = {"/usr/sbin/hostapd", "-dd", file.c_str(), nullptr};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  std::vector<double> t;
  for (int i = 0; i < n; ++i) {
    double t0 = bench::now_us();
    pid_t pid;
    // Returning 0 tells main that there is no hostapd time, even if earlier rounds gave samples.
    if (posix_spawn(&pid, args[0], &fa, nullptr, const_cast<char* const*>(args), environ) != 0) return 0;
    waitpid(pid, nullptr, 0);
    t.push_back(bench::now_us() - t0);
  }
  return bench::median(t);
}

}  // namespace

int main(int argc, char** argv) {
  int n = argc > 1 ? std::atoi(argv[1]) : 30;
  for (int bsses : {16, 160}) {
    std::string dir = bench::temp_root();
    if (dir.empty()) return 1;
    setenv("NRV_SYS", "record", 1);  // modules and LEDs go to the call log
    // temp_root() reset the cache before NRV_SYS was set, so it needs a second reset here.
    nrv::reset_environment_cache();
    std::filesystem::create_directories(dir + "/etc/radios");
    std::ofstream(dir + "/etc/radios/wlan0")
        << "chip=ath9k\nhwaddr=00:11:22:33:44:50\nbands=2g\nht_capab=LDPC SHORT-GI-20\nchannels=2412 2437 2462\n";
    // Runs once the new radio file is written, so that the second size does not keep radio state
    // from the first root.
    nrv::wifi::radios_reset_for_tests();
    // wlan0 itself counts as one BSS: 16 means wlan0 plus wlan0.1 to wlan0.15.
    seed(bsses - 1);
    nrv::wl::ApEnv env = nrv::wl::ap_env_from_system("wlan0");
    std::vector<double> gen;
    std::string text;
    for (int i = 0; i < n; ++i) {
      double t0 = bench::now_us();
      text = build(env);
      gen.push_back(bench::now_us() - t0);
    }
    // The stock parser: vendor-only keys dropped, the list path under the root.
    std::string stock;
    for (size_t at = 0, nl; at < text.size(); at = nl + 1) {
      nl = text.find('\n', at);
      std::string line = text.substr(at, nl - at);
      // The first four tests include the equals sign and match one exact key. The last drops any
      // key that begins with signal_.
      if (line.rfind("noscan=", 0) == 0 || line.rfind("dynamic_ht40=", 0) == 0 ||
          line.rfind("no_country_ie=", 0) == 0 || line.rfind("frequency=", 0) == 0 ||
          line.rfind("signal_", 0) == 0)
        continue;
      // The prefix is 16 characters long, so substr(16) is the bare path. hostapd knows nothing of
      // NRV_ROOT and needs the root put in front.
      if (line.rfind("accept_mac_file=", 0) == 0) line = "accept_mac_file=" + dir + line.substr(16);
      stock += line + "\n";
    }
    std::string file = dir + "/stock.conf";
    std::ofstream(file) << stock;
    double check = parse_us(file, n);
    std::vector<double> mem;
    for (int i = 0; i < n; ++i) mem.push_back(gen_only_us(env));
    std::printf("%d BSSes: in memory %.0f us; ", bsses, bench::median(mem));
    std::fflush(stdout);
    std::printf("file %zu bytes; build and write (median of %d): %.0f us", text.size(), n,
                bench::median(gen));
    if (check > 0) std::printf("; hostapd -dd: %.0f us; ratio %.3f", check, bench::median(gen) / check);
    std::printf("\n");
    // Without a hostapd time the peer value is -1, the same mark that not_measured() writes.
    bench::figure("hostapd file, " + std::to_string(bsses) + " BSSes: build and write", bench::median(gen),
                  check > 0 ? "hostapd -dd reading it" : "(hostapd not installed)", check > 0 ? check : -1, "ratio", 2);
    std::filesystem::remove_all(dir);
  }
  return 0;
}
