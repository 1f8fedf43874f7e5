// The station file and the whole radio set-up.
//  1. Building and writing "/tmp/wlan0_wpa_supplicant.conf" for a station
//     with four EAP methods against the stock wpa_supplicant reading it
//     (`wpa_supplicant -B -D none -i lo`, stopped once it runs).
//  2. `service configurewifi start` in record mode (commands and network
//     changes written to the call log) for one radio with 4, 40 and 400
//     access point vifs: the cost per vif shows whether it grows linearly.
// Run: radio_setup_bench [n]
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench_util.h"
#include "platform/wifi/radio.h"
#include "wireless/station.h"

namespace {

// Times two radio set-up paths on settings seeded with nvram_set. station() builds the supplicant
// file inside this process and then lets the installed wpa_supplicant start from a copy of it.
// configure() instead spawns the service binary once per round and times the whole process. Both
// make their own temporary root, leave early when they get none and remove it at the end. main()
// must run configure() with 4 vifs first, because that run leaves the baseline the larger ones are
// compared with.
void seed_station() {
  nvram_set("wlan0_mode", "sta");
  nvram_set("wlan0_ssid", "campus");
  nvram_set("wlan0_akm", "wpa2 tls peap ttls leap");
  nvram_set("wlan0_ccmp", "1");
  for (const char* m : {"tls", "peap", "ttls", "leap"}) {
    std::string p = std::string("wlan0_") + m + "8021x";
    nvram_set(p + "user", "user");
    nvram_set(p + "passwd", "a password");
    nvram_set(p + "phase2", "auth=MSCHAPV2");
    nvram_set(p + "anon", "anonymous");
    nvram_set(p + "ca", "-----BEGIN CERTIFICATE-----\nCA\n-----END CERTIFICATE-----\n");
  }
}

void station(int n) {
  std::string dir = bench::temp_root();
  if (dir.empty()) return;
  // The variable is set before the cache is reset, so that a value cached earlier does not outlive
  // the change.
  setenv("NRV_SYS", "record", 1);
  nrv::reset_environment_cache();
  std::filesystem::create_directories(dir + "/tmp");
  seed_station();
  std::vector<double> gen;
  std::string text;
  for (int i = 0; i < n; ++i) {
    // The timed span covers reading the settings, building the text and committing it; copying the
    // text out comes after the clock has stopped.
    double t0 = bench::now_us();
    nrv::wl::StaRun run(nrv::wl::sta_env_from_system("wlan0", false));
    nrv::wl::build_supplicant_conf(run);
    nrv::wl::commit(run);
    gen.push_back(bench::now_us() - t0);
    text = run.out.text;
  }
  std::string conf;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // The control directory moves under the temporary root, so the stock daemon puts its socket
    // there. Matching at position 0 leaves lines alone that merely contain the words.
    if (line.rfind("ctrl_interface=", 0) == 0) line = "ctrl_interface=" + dir + "/ctrl";
    conf += line + "\n";
  }
  std::string file = dir + "/stock.conf", pidfile = dir + "/pid";
  std::ofstream(file) << conf;
  std::vector<double> check;
  // Without an installed binary the loop never runs and "check" stays empty, which the output
  // below tests before taking its median.
  for (int i = 0; i < n && access("/usr/sbin/wpa_supplicant", X_OK) == 0; ++i) {
    double t0 = bench::now_us();
    int rc = bench::spawn_wait({"/usr/sbin/wpa_supplicant", "-B", "-P", pidfile, "-D", "none", "-i", "lo", "-c", file}, {});
    check.push_back(bench::now_us() - t0);
    std::ifstream p(pidfile);
    pid_t pid = 0;
    // A pid of 0 or below would make kill() signal a whole group of processes, hence the check on
    // what was read.
    if (rc == 0 && (p >> pid) && pid > 0) kill(pid, SIGKILL);
    // Gives the killed daemon 20 ms to go before the next one starts, outside the timed span.
    usleep(20000);
  }
  std::printf("station file, 4 EAP networks (%zu bytes): build and write %.0f us", text.size(), bench::median(gen));
  if (!check.empty())
    std::printf("; wpa_supplicant reading it %.0f us; ratio %.3f", bench::median(check),
                bench::median(gen) / bench::median(check));
  std::printf("\n");
  bench::figure("station file, 4 EAP networks: build and write", bench::median(gen),
                check.empty() ? "(wpa_supplicant not installed)" : "wpa_supplicant reading it",
                check.empty() ? -1 : bench::median(check), "ratio", 2);
  std::filesystem::remove_all(dir);
}

double per_bss_at_4 = -1;  // the smallest set-up's cost per BSS

void configure(int vifs, int n) {
  std::string dir = bench::temp_root();
  if (dir.empty()) return;
  std::filesystem::create_directories(dir + "/etc/radios");
  std::filesystem::create_directories(dir + "/var/run");
  std::filesystem::create_directories(dir + "/tmp");
  std::ofstream(dir + "/etc/board") << "radios=1\n";
  std::ofstream(dir + "/etc/radios/wlan0")
      << "chip=ath9k\nhwaddr=00:11:22:33:44:50\nbands=2g\nchannels=2412 2437 2462\n";
  nvram_set("wlan0_channel", "2437");
  nvram_set("wlan0_akm", "psk2");
  nvram_set("wlan0_ccmp", "1");
  nvram_set("wlan0_wpa_psk", "a benchmark passphrase");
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
  std::vector<std::string> env = {"NRV_ROOT=" + dir, "NRV_SYS=record", "NRV_RECORD_COMMANDS=1"};
  std::vector<double> t;
  for (int i = 0; i < n; ++i) {
    // Done before the clock starts, so no round begins with the file the previous one left.
    std::filesystem::remove(dir + "/.calls");
    double t0 = bench::now_us();
    bench::spawn_wait({NRV_SERVICE_BIN, "configurewifi", "start"}, env);
    t.push_back(bench::now_us() - t0);
  }
  double m = bench::median(t);
  // The radio's own interface counts too: 4 vifs are 5 BSSs, so 1000 us would print as 200 us
  // each.
  std::printf("configurewifi, 1 radio with %d vifs: %.0f us (%.1f us per vif)\n", vifs, m, m / (vifs + 1));
  // Against the smallest set-up grown in proportion: a ratio of 1 or less
  // is linear growth or better.
  if (vifs == 4) per_bss_at_4 = m / (vifs + 1);
  bench::figure("service configurewifi start (record mode), " + std::to_string(vifs) + " vifs", m,
                "the 4-vif start x " + std::to_string(vifs + 1) + "/5", per_bss_at_4 * (vifs + 1));
  std::filesystem::remove_all(dir);
}

}  // namespace

int main(int argc, char** argv) {
  int n = argc > 1 ? std::atoi(argv[1]) : 15;
  station(n);
  // The largest set-up gets a fifth of the rounds but at least 3: the default 15 gives 3, and 50
  // gives 10.
  for (int vifs : {4, 40, 400}) configure(vifs, vifs >= 400 ? std::max(3, n / 5) : n);
  return 0;
}
