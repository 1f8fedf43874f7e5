// The FTP server with Debian's proftpd inside a throwaway network and mount
// namespace, logged into from Python's ftplib: each user sees only the
// shares it may use, writes only where the share is writable, and its files
// belong to its own uid, never root's; a reload binds each share once; the
// stop leaves nothing mounted under the users' homes. proftpd reads the
// generated file as it is.
//
// proftpd writes its status over its environment, where a test's processes
// carry the root prefix by which the row finds them: the stand-in
// "proftpd" runs it in the foreground (the test-only word "-n") and passes
// the row's signals on, so the stand-in is the process the row reloads and
// stops.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "platform/sys/proc.h"
#include "store/nvram.h"
#include "support/netns.h"
#include "support/testenv.h"

namespace {

using nrv::test::run_program;
using nrv::test::run_service;
using nrv::test::sh;
using nrv::test::TempRoot;

// Logs in and runs `script` (Python, with `f` the open session); prints
// what the script prints, or "login failed".
std::string ftp(const std::string& user, const std::string& pass, const std::string& script) {
  return run_program({"python3", "-c",
                      "import ftplib,sys,io\n"
                      "f=ftplib.FTP()\nf.connect('192.168.1.1',21,timeout=5)\n"
                      "try: f.login(sys.argv[1],sys.argv[2])\n"
                      "except ftplib.all_errors: print('login failed'); sys.exit(0)\n" +
                          script,
                      user, pass})
      .out;
}

// The mounts of this namespace below `dir`, one target a line.
std::string mounts_under(const std::string& dir) {
  std::ifstream in("/proc/self/mountinfo");
  std::string line, out;
  while (std::getline(in, line)) {
    std::istringstream w(line);
    std::string id, parent, dev, root, target;
    w >> id >> parent >> dev >> root >> target;
    if (target.rfind(dir, 0) == 0) out += target + "\n";
  }
  return out;
}

TEST(FtpNetns, UsersSeeTheirSharesAndNeverRunAsRoot) {
  if (!nrv::test::can_use_netns()) GTEST_SKIP() << "needs root and network namespaces";
  if (access("/usr/sbin/proftpd", X_OK) != 0) FAIL() << "needs Debian's proftpd-basic (scripts/deps.sh installs it)";
  TempRoot root;
  const std::string r = root.path();
  // The disk: a read-only share with a file, and a writable one any user
  // may write to (the disk's own permissions).
  root.write("/tmp/mnt/sda1/media/song.mp3", "la la la");
  root.write("/tmp/mnt/sda1/home/alice/.keep", "");
  chmod(root.at("/tmp/mnt/sda1/home/alice").c_str(), 0777);
  chmod(r.c_str(), 0755);
  root.write("/bin/service", "#!/bin/sh\nexit 0\n", 0755);  // the USB script's run
  root.write("/bin/proftpd",
             "#!/bin/sh\nexec </dev/null >>" + r + "/proftpd.log 2>&1\n"
             "/usr/sbin/proftpd -n \"$@\" & child=$!\n"
             "trap 'kill -HUP $child' HUP\ntrap 'kill -TERM $child; wait $child; exit 0' TERM\n"
             "while kill -0 $child 2>/dev/null; do wait $child; done\n",
             0755);
  const std::map<std::string, std::string> env{{"PATH", r + "/bin:" + std::string(std::getenv("PATH"))}};
  nvram_set("proftpd_enable", "1");
  nvram_set("lan_ipaddr", "192.168.1.1");
  nvram_set("proftpd_port", "21");
  nvram_set("samba3_users",
            R"([{"user":"alice","password":"pass one","ftp":true},{"user":"bob","password":"two","ftp":true},)"
            R"({"user":"carol","password":"smb only","samba":true}])");
  nvram_set("samba3_shares",
            R"([{"label":"Media","mp":"/tmp/mnt/sda1","sd":"media","access":"ro","users":["alice","bob"],"ftp":true},)"
            R"({"label":"Private","mp":"/tmp/mnt/sda1","sd":"home/alice","users":["alice"],"ftp":true}])");
  EXPECT_IN_NETNS([&] {
    sh("ip link add br0 type bridge && ip addr add 192.168.1.1/24 dev br0 && ip link set br0 up");
    NS_CHECK_EQ(run_service({"ftpsrv", "start"}, env).status, 0);
    std::string list;
    for (int i = 0; i < 30 && list.empty(); ++i) {
      list = ftp("alice", "pass one", "print(sorted(f.nlst()))\n");
      if (list.empty()) usleep(100000);
    }
    NS_CHECK_EQ(list, "['Media', 'Private']\n");
    NS_CHECK_EQ(ftp("bob", "two", "print(sorted(f.nlst()))\n"), "['Media']\n");
    NS_CHECK_EQ(ftp("alice", "wrong", "print('in')\n"), "login failed\n");
    NS_CHECK_EQ(ftp("carol", "smb only", "print('in')\n"), "login failed\n");
    NS_CHECK_EQ(ftp("root", "admin", "print('in')\n"), "login failed\n");
    // Reads everywhere it may, writes only in the writable share.
    const std::string rw =
        "b=io.BytesIO(); f.retrbinary('RETR Media/song.mp3', b.write); print(b.getvalue().decode())\n"
        "f.storbinary('STOR Private/new.txt', io.BytesIO(b'mine'))\n"
        "try: f.storbinary('STOR Media/x.txt', io.BytesIO(b'no')); print('wrote')\n"
        "except ftplib.error_perm: print('refused')\n";
    NS_CHECK_EQ(ftp("alice", "pass one", rw), "la la la\nrefused\n");
    struct stat st {};
    NS_CHECK_EQ(stat(root.at("/tmp/mnt/sda1/home/alice/new.txt").c_str(), &st), 0);
    NS_CHECK_EQ(st.st_uid, 1000u);
    NS_CHECK(!root.exists("/tmp/mnt/sda1/media/x.txt"));

    // A reload (the row's restart) binds each share once, on top of nothing.
    const std::string users = root.at("/tmp/proftpd/users");
    pid_t server = pidof("proftpd");
    NS_CHECK(server > 0);
    NS_CHECK_EQ(run_service({"ftpsrv", "restart"}, env).status, 0);
    NS_CHECK_EQ(pidof("proftpd"), server);
    NS_CHECK_EQ(mounts_under(users), users + "/alice/Media\n" + users + "/alice/Private\n" + users + "/bob/Media\n");
    NS_CHECK_EQ(ftp("bob", "two", "print(sorted(f.nlst()))\n"), "['Media']\n");

    NS_CHECK_EQ(run_service({"ftpsrv", "stop"}, env).status, 0);
    NS_CHECK_EQ(pidof("proftpd"), -1);
    NS_CHECK_EQ(mounts_under(users), "");
    NS_CHECK(!root.exists("/tmp/proftpd/users/alice"));
    // The disk keeps what was on it.
    NS_CHECK_EQ(root.read("/tmp/mnt/sda1/media/song.mp3"), "la la la");
    NS_CHECK_EQ(root.read("/tmp/mnt/sda1/home/alice/new.txt"), "mine");
  });
  EXPECT_NE(root.log().find("proftpd: config reloaded"), std::string::npos) << root.log();
  EXPECT_NE(root.log().find("proftpd: FTP Server successfully stopped"), std::string::npos) << root.log();
}

}  // namespace
