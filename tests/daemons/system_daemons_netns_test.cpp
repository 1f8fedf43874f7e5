// The scheduler and the system log with busybox's crond and syslogd, inside
// a throwaway network and mount namespace.
//
// busybox's crond reads one crontab per user, not the job files of
// "/tmp/cron.d" (each job names its user): the stand-in "cron" moves each
// job's user into the name of a crontab, then runs crond in the foreground
// at its most verbose, so that every job it parses and every field it
// refuses is in its log. It stays the "cron" process the row stops.
//
// Debian's busybox syslogd lacks the firmware build's "-Z" and log rotation
// ("-b N"): the stand-in "syslogd" takes them out and runs busybox's
// syslogd under its own name; without "-O" it writes under the root, not
// the host's /var/log. /dev is a tmpfs of the namespace, so the log socket
// /dev/log is the test's. "klogd" is a stand-in that stays up: a real one
// would take the host's kernel messages.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <string>

#include "platform/sys/proc.h"
#include "store/nvram.h"
#include "support/netns.h"
#include "support/testenv.h"

namespace {

using nrv::test::run_program;
using nrv::test::run_service;
using nrv::test::TempRoot;

bool busybox_has(const char* applet) {
  return run_program({"busybox", applet, "--help"}).err.find("Usage: " + std::string(applet)) != std::string::npos;
}

bool wait_for(const std::function<bool()>& cond) {
  for (int i = 0; i < 50; ++i) {
    if (cond()) return true;
    usleep(100000);
  }
  return cond();
}

class SystemDaemons : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!nrv::test::can_use_netns()) GTEST_SKIP() << "needs root and network namespaces";
    if (!busybox_has("crond") || !busybox_has("syslogd"))
      FAIL() << "needs busybox with crond and syslogd (busybox-static; scripts/deps.sh installs it)";
    const std::string r = root_.path();
    root_.write("/real/.keep", "");
    symlink("/bin/busybox", root_.at("/real/syslogd").c_str());
    symlink("/bin/sleep", root_.at("/real/klogd").c_str());
    root_.write("/bin/cron",
                "#!/bin/sh\nexec </dev/null >/dev/null 2>&1\nR=" + r + "\nrm -rf $R/crontabs; mkdir -p $R/crontabs\n"
                "for f in $R/tmp/cron.d/*; do\n"
                "  awk '{ u=$6; $6=\"\"; print >> (\"" + r + "/crontabs/\" u) }' \"$f\"\n"
                "done\n"
                "trap 'kill $child; exit 0' TERM\n"
                "busybox crond -f -l 0 -L $R/crond.log -c $R/crontabs & child=$!\nwait\n",
                0755);
    root_.write("/bin/syslogd",
                "#!/bin/sh\necho \"$@\" >> " + r + "/syslogd.args\nargs=\"\"; out=\"-O " + r + "/var/log/messages\"\n"
                "while [ $# -gt 0 ]; do case \"$1\" in\n"
                "  -Z) shift ;; -b) shift 2 ;; -O) out=\"-O $2\"; shift 2 ;; *) args=\"$args $1\"; shift ;;\n"
                "esac; done\nexec " + r + "/real/syslogd $args $out\n",
                0755);
    root_.write("/bin/klogd", "#!/bin/sh\nexec " + r + "/real/klogd 1000 </dev/null >/dev/null 2>&1\n", 0755);
    root_.write("/var/log/.keep", "");
    env_ = {{"PATH", r + "/bin:" + std::string(std::getenv("PATH"))}};
  }

  TempRoot root_;
  std::map<std::string, std::string> env_;
};

TEST_F(SystemDaemons, CrondReadsEveryJob) {
  nvram_set("cron_enable", "1");
  nvram_set("reconnect_enable", "1");
  nvram_set("reconnect_minutes", "30");
  nvram_set("reconnect_hours", "4");
  nvram_set("schedule_enable", "1");
  nvram_set("schedule_hour_time", "2");
  nvram_set("schedule_minutes", "*/15");
  nvram_set("schedule_hours", "1-5");
  nvram_set("schedule_weekdays", "1,3,5");
  nvram_set("hotss_enable", "1");
  nvram_set("hotss_operatorid", "op");
  nvram_set("hotss_locationid", "loc 1");
  nvram_set("hotss_checkin_url", "https://checkin.example/up.php");
  nvram_set("lan_hwaddr", "00:11:22:33:44:55");
  nvram_set("cron_jobs", "0 3 * * 0 root echo weekly");
  EXPECT_IN_NETNS([&] {
    NS_CHECK_EQ(run_service({"cron", "start"}, env_).status, 0);
    // crond logs each job of a crontab as it loads it ("user:root entry"),
    // and "parse error" for a field it refuses.
    auto entries = [&] {
      std::string log = root_.read("/crond.log");
      size_t n = 0;
      for (size_t at = log.find("user:root entry"); at != std::string::npos; at = log.find("user:root entry", at + 1)) ++n;
      return n;
    };
    NS_CHECK(wait_for([&] { return entries() == 5; }));
    NS_CHECK_EQ(entries(), 5u);
    const std::string log = root_.read("/crond.log");
    NS_CHECK_EQ(log.find("parse error"), std::string::npos);
    NS_CHECK_EQ(log.find("ignoring file"), std::string::npos);
    const std::string checkin = root_.read("/tmp/cron.d/hotss_checkalive");
    NS_CHECK(checkin.find("\"https://checkin.example/up.php?mac=00-11-22-33-44-55&nasid=op_loc%201&") != std::string::npos);
    NS_CHECK(pidof("cron") > 0);
    NS_CHECK_EQ(run_service({"cron", "stop"}, env_).status, 0);
    NS_CHECK_EQ(pidof("cron"), -1);
  });
  EXPECT_NE(root_.log().find("cron: daemon successfully stopped"), std::string::npos) << root_.log();
}

TEST_F(SystemDaemons, SyslogdLogsToFlashAndToTheLogHost) {
  root_.write("/jffs/log/messages", "before\n");
  nvram_set("syslogd_enable", "1");
  nvram_set("klogd_enable", "1");
  nvram_set("syslogd_jffs2", "1");
  nvram_set("syslogd_rem_ip", "127.0.0.1:5514");
  EXPECT_IN_NETNS([&] {
    NS_CHECK_EQ(mount("tmpfs", "/dev", "tmpfs", 0, "mode=0755"), 0);
    NS_CHECK_EQ(mknod("/dev/null", S_IFCHR | 0666, makedev(1, 3)), 0);
    // The log host: one datagram, written to a file.
    const std::string got = root_.at("/remote.txt");
    pid_t host = fork();
    if (host == 0) {
      execlp("python3", "python3", "-c",
             "import socket,sys\ns=socket.socket(socket.AF_INET,socket.SOCK_DGRAM)\ns.bind(('127.0.0.1',5514))\n"
             "s.settimeout(10)\nopen(sys.argv[1],'wb').write(s.recv(4096))\n",
             got.c_str(), nullptr);
      _exit(127);
    }
    usleep(300000);
    NS_CHECK_EQ(run_service({"syslog", "start"}, env_).status, 0);
    NS_CHECK(wait_for([] { return access("/dev/log", F_OK) == 0; }));
    run_program({"busybox", "logger", "-t", "nrvtest", "hello from the router"});
    NS_CHECK(wait_for([&] { return root_.read("/jffs/log/messages").find("hello from the router") != std::string::npos; }));
    NS_CHECK(wait_for([&] { return root_.read("/remote.txt").find("hello from the router") != std::string::npos; }));
    NS_CHECK_EQ(root_.read("/jffs/log/messages.old"), "before\n");
    NS_CHECK(pidof("syslogd") > 0);
    NS_CHECK(pidof("klogd") > 0);
    NS_CHECK_EQ(run_service({"syslog", "stop"}, env_).status, 0);
    NS_CHECK_EQ(pidof("syslogd"), -1);
    NS_CHECK_EQ(pidof("klogd"), -1);
    kill(host, SIGKILL);
    waitpid(host, nullptr, 0);
  });
  EXPECT_EQ(root_.read("/syslogd.args"), "-Z -b 5 -L -R 127.0.0.1:5514 -O " + root_.at("/jffs/log/messages") + "\n");
  const std::string log = root_.log();
  EXPECT_NE(log.find("klogd: kernel log daemon successfully stopped"), std::string::npos) << log;
  EXPECT_NE(log.find("syslogd: syslog daemon successfully stopped"), std::string::npos) << log;
}

}  // namespace
