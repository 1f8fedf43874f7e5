// Supervision of the wireless daemons with real processes standing in for
// them (named hostapd or wpa_supplicant, carrying this test's root): the
// restart commands run in record mode with outside commands recorded, so
// the restarts show as call lines, while signals go to the real processes.
// Each process a test starts is ended by its pid.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>

#include "platform/sys/proc.h"
#include "platform/sys/root.h"
#include "store/nvram.h"
#include "support/netns.h"
#include "support/testenv.h"
#include "wireless/security.h"

namespace {

using nrv::test::TempRoot;

const char kRadio[] = "chip=ath9k\nhwaddr=00:11:22:33:44:50\nbands=2g\nchannels=2412 2437\n";

class Supervision : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!nrv::test::can_use_netns()) GTEST_SKIP() << "needs root and network namespaces";
    root_.write("/etc/board", "radios=1\n");
    root_.write("/etc/radios/wlan0", kRadio);
    root_.write("/var/run/.keep", "");
    root_.write("/tmp/wlan0_hostap.conf", "interface=wlan0\n", 0600);
    for (const auto& [k, v] : std::map<std::string, std::string>{{"lan_ifname", "br0"}, {"wlan0_mode", "ap"},
                                                                 {"wlan0_akm", "disabled"}, {"wlan0_channel", "2437"}})
      nvram_set(k, v);
  }
  void TearDown() override {
    for (pid_t p : started_) kill(p, SIGKILL);
  }
  // A process whose argv[0] is `name`, running `argv`, carrying this root;
  // a grandchild of this test, so that init reaps it when it ends.
  pid_t start(const std::string& name, std::vector<std::string> argv = {"/bin/sleep", "300"}) {
    argv.insert(argv.begin(), {"/bin/bash", "-c", "exec -a " + name + " \"$0\" \"$@\""});
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    std::string env_root = "NRV_ROOT=" + root_.path();
    char* envp[] = {env_root.data(), nullptr};
    int fds[2];
    if (pipe(fds) != 0) return -1;
    pid_t child = fork();
    if (child == 0) {
      setsid();
      pid_t grandchild = fork();
      if (grandchild == 0) {
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0), dup2(null, 1), dup2(null, 2);
        closefrom(3);  // no pipe of the test stays open in it
        execve(args[0], args.data(), envp);
        _exit(127);
      }
      (void)!write(fds[1], &grandchild, sizeof grandchild);
      _exit(0);
    }
    pid_t pid = -1;
    (void)!read(fds[0], &pid, sizeof pid);
    close(fds[0]), close(fds[1]);
    waitpid(child, nullptr, 0);
    started_.push_back(pid);
    return pid;
  }
  // The pid of a process that has ended.
  pid_t gone() {
    auto r = nrv::test::run_program({"/bin/sh", "-c", "echo $$"});
    return static_cast<pid_t>(std::atoi(r.out.c_str()));
  }
  void pidfile(const std::string& daemon, pid_t pid) {
    root_.write("/var/run/wlan0_" + daemon + ".pid", std::to_string(pid) + "\n");
  }
  nrv::test::RunResult service(const std::string& row) {
    return nrv::test::run_service(
        {row, "start"}, {{"NRV_ROOT", root_.path()}, {"NRV_SYS", "record"}, {"NRV_RECORD_COMMANDS", "1"}});
  }
  // Running, and not a zombie.
  static bool alive(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t paren = stat.rfind(')');
    return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] != 'Z';
  }
  // Waits up to 2 s for a process to end.
  static bool ends(pid_t pid) {
    for (int i = 0; i < 100 && alive(pid); ++i) usleep(20000);
    return !alive(pid);
  }
  bool launched() const { return root_.calls().find("exec hostapd -B -P /var/run/wlan0_hostapd.pid /tmp/wlan0_hostap.conf") != std::string::npos; }

  TempRoot root_;
  std::vector<pid_t> started_;
};

// checkhostapd: a live hostapd is left alone; a dead one, or a pid that now
// belongs to another program, is restarted; no pid file means never
// started, and nothing is done.
TEST_F(Supervision, CheckRestartsOnlyADeadDaemon) {
  EXPECT_IN_NETNS([&] {
    NS_CHECK_EQ(service("checkhostapd").status, 0);
    NS_CHECK(!launched());

    pid_t live = start("hostapd");
    pidfile("hostapd", live);
    NS_CHECK_EQ(service("checkhostapd").status, 0);
    NS_CHECK(!launched());
    NS_CHECK(alive(live));

    pid_t dead = gone();
    pidfile("hostapd", dead);
    NS_CHECK_EQ(service("checkhostapd").status, 0);
    NS_CHECK(launched());
    NS_CHECK(root_.log().find("hostapd: daemon on wlan0 with pid " + std::to_string(dead) + " died, restarting....") !=
             std::string::npos);

    // The pid-safety case: the file names an unrelated process.
    root_.write("/.calls", "");
    pid_t other = start("sleep");
    pidfile("hostapd", other);
    NS_CHECK_EQ(service("checkhostapd").status, 0);
    NS_CHECK(launched());
    NS_CHECK(alive(other));
  });
}

// restarthostapd: our hostapd is killed and started again, with the own
// address of an unbridged interface; a pid file naming an unrelated process
// never gets that process signalled.
TEST_F(Supervision, RestartKillsOnlyOurDaemon) {
  nvram_set("wlan0_bridged", "0");
  nvram_set("wlan0_ipaddr", "192.168.50.1");
  nvram_set("wlan0_netmask", "255.255.255.0");
  EXPECT_IN_NETNS([&] {
    pid_t live = start("hostapd");
    pidfile("hostapd", live);
    NS_CHECK_EQ(service("restarthostapd").status, 0);
    NS_CHECK(ends(live));
    NS_CHECK(launched());
    NS_CHECK(root_.log().find("daemon on wlan0 with pid " + std::to_string(live) + " is forced to be restarted") !=
             std::string::npos);
    std::string calls = root_.calls();
    size_t hostapd = calls.find("exec hostapd"), addr = calls.find("ip addr add 192.168.50.1/24");
    NS_CHECK(addr != std::string::npos && hostapd < addr);

    root_.write("/.calls", "");
    pid_t other = start("sleep");
    pidfile("hostapd", other);
    NS_CHECK_EQ(service("restarthostapd").status, 0);
    usleep(200000);
    NS_CHECK(alive(other));
    NS_CHECK(launched());
  });
}

// restarthostapd_ifneeded: no pid file counts as dead (the "forced" line
// with pid 0, no signal); a radio switched off is skipped by all three.
TEST_F(Supervision, IfNeededStartsANeverStartedDaemonAndSkipsADisabledRadio) {
  EXPECT_IN_NETNS([&] {
    NS_CHECK_EQ(service("restarthostapd_ifneeded").status, 0);
    NS_CHECK(launched());
    NS_CHECK(root_.log().find("hostapd: daemon on wlan0 with pid 0 is forced to be restarted....") !=
             std::string::npos);

    // A TDMA station without a supplicant (none is started but for a
    // repeater) is not set up again and again.
    root_.write("/.calls", "");
    nvram_set("wlan0_mode", "tdma");
    NS_CHECK_EQ(service("restarthostapd_ifneeded").status, 0);
    NS_CHECK_EQ(root_.calls(), "");

    // Nor is an access point without its file (open on the older family,
    // or its keys refused): there is no hostapd to start.
    nvram_set("wlan0_mode", "ap");
    std::string conf = root_.read("/tmp/wlan0_hostap.conf");
    std::remove(root_.at("/tmp/wlan0_hostap.conf").c_str());
    NS_CHECK_EQ(service("restarthostapd_ifneeded").status, 0);
    NS_CHECK_EQ(root_.calls(), "");
    root_.write("/tmp/wlan0_hostap.conf", conf, 0600);

    nvram_set("wlan0_net_mode", "disabled");
    pidfile("hostapd", gone());
    for (const char* row : {"checkhostapd", "restarthostapd", "restarthostapd_ifneeded"})
      NS_CHECK_EQ(service(row).status, 0);
    NS_CHECK_EQ(root_.calls(), "");
  });
}

// A station's supplicant (client bridge here, a mode read literally as
// hostapd's): a dead one is found through its own pid file; forced, it is
// killed, then every radio is torn down and set up again and the uplink
// started, since the station may carry it.
TEST_F(Supervision, StationRestartReconfiguresTheRadiosAndTheUplink) {
  nvram_set("wlan0_mode", "wet");
  nvram_set("wlan0_ssid", "upstream");
  nvram_set("wlan0_akm", "psk2");
  nvram_set("wlan0_wpa_psk", "upstream passphrase");
  EXPECT_IN_NETNS([&] {
    pid_t dead = gone();
    pidfile("wpa_supplicant", dead);
    NS_CHECK_EQ(service("checkhostapd").status, 0);
    NS_CHECK(root_.log().find("wpa_supplicant: daemon on wlan0 with pid " + std::to_string(dead) +
                              " died, restarting....") != std::string::npos);

    root_.write("/.calls", "");
    pid_t live = start("wpa_supplicant");
    pidfile("wpa_supplicant", live);
    NS_CHECK_EQ(service("restarthostapd").status, 0);
    NS_CHECK(ends(live));
    std::string calls = root_.calls();
    size_t create = calls.find("exec iw phy phy0 interface add wlan0 type managed");
    size_t supplicant = calls.find("exec wpa_supplicant -P /var/run/wlan0_wpa_supplicant.pid");
    size_t uplink = calls.find("exec startservice wan_boot");
    NS_CHECK(create != std::string::npos && supplicant != std::string::npos && uplink != std::string::npos);
    NS_CHECK(create < supplicant && supplicant < uplink);
    NS_CHECK(calls.find("exec hostapd") == std::string::npos);
  });
}

// A hostapd restart waits for the old daemon to be gone before the new one
// starts (the new one needs the control sockets the old one holds).
TEST_F(Supervision, LaunchWaitsForTheOldHostapd) {
  pid_t old = start("hostapd", {"/bin/bash", "-c", "trap 'sleep 0.5; exit 0' TERM; while :; do sleep 0.05; done"});
  pidfile("hostapd", old);
  usleep(100000);  // its trap is set
  root_.write("/bin/hostapd",
              // Gone: no process, or one that has ended (a zombie holds no socket).
              "#!/bin/sh\nstate=$(sed 's/.*) //' /proc/" + std::to_string(old) +
                  "/stat 2>/dev/null | cut -c1)\n"
                  "case \"$state\" in ''|Z) echo old gone;; *) echo old running;; esac > \"$NRV_ROOT/start.log\"\n",
              0755);
  std::string path = std::getenv("PATH");
  setenv("PATH", (root_.path() + "/bin:" + path).c_str(), 1);
  EXPECT_EQ(nrv::wl::launch_hostapd("/tmp/wlan0_hostap.conf", "wlan0"), 0);
  setenv("PATH", path.c_str(), 1);
  EXPECT_EQ(root_.read("/start.log"), "old gone\n");
  EXPECT_TRUE(ends(old));
}

// An access point of the older family beacons open without its hostapd: a
// restart that fails takes the interface down instead of giving it its
// address again.
TEST(SupervisionOlderRadio, AFailedRestartTakesTheAccessPointDown) {
  if (!nrv::test::can_use_netns()) GTEST_SKIP() << "needs root and network namespaces";
  TempRoot root;
  root.write("/etc/board", "radios=1\n");
  root.write("/etc/radios/wlan0", "chip=legacy\n");
  root.write("/bin/hostapd", "#!/bin/sh\nexit 1\n", 0755);
  root.write("/tmp/wlan0_hostap.conf", "interface=wlan0\n", 0600);
  root.write("/var/run/.keep", "");
  for (const auto& [k, v] : std::map<std::string, std::string>{{"wlan0_mode", "ap"},
                                                               {"wlan0_bridged", "0"},
                                                               {"wlan0_ipaddr", "192.168.50.1"},
                                                               {"wlan0_netmask", "255.255.255.0"}})
    nvram_set(k, v);
  std::map<std::string, std::string> env{{"NRV_ROOT", root.path()},
                                         {"PATH", root.path() + "/bin:" + std::string(std::getenv("PATH"))}};
  EXPECT_IN_NETNS([&] {
    nrv::test::sh("ip link add wlan0 type veth peer name wlan0p && ip link set wlan0 up");
    NS_CHECK_EQ(nrv::test::run_service({"restarthostapd_ifneeded", "start"}, env).status, 0);
    NS_CHECK(root.log().find("hostapd: failed to start on wlan0 (exit 1)") != std::string::npos);
    NS_CHECK_EQ(std::strtol(nrv::test::sh("cat /sys/class/net/wlan0/flags").c_str(), nullptr, 0) & 1, 0);
    NS_CHECK_EQ(nrv::test::sh("ip -4 -o addr show dev wlan0"), "");
  });
}

}  // namespace
