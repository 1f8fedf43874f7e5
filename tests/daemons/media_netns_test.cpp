// The media server and the BitTorrent client started briefly for real,
// inside a throwaway network and mount namespace: Debian's minidlna reads
// the generated file and serves its description on the LAN bridge;
// Debian's transmission-daemon takes its settings, asks for the RPC
// password and gets the web folder through its environment, not a shell.
// The media server's database goes to flash only when the flash has room.
//
// Test-only words: the stand-in "minidlna" adds a pid file under the root
// and mounts nothing itself (the test puts tmpfs on the host paths Debian's
// build writes: /var/cache/minidlna, /var/log/minidlna); minidlna 1.3.0 lacks the
// firmware build's words "no_album_art", "keep_metadata" and
// "keep_metadata_with_media", which the stand-in takes out before the
// daemon reads the file. transmission-daemon 3.00 takes every word of the
// file; it reads a quoted "umask" ("022", for the firmware's 4.x) as 0, so
// that value is not checked here.
#include <gtest/gtest.h>
#include <sys/mount.h>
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

// The status of an HTTP request on the router's LAN address ("" when none).
std::string http_get(const std::string& url, const std::string& user = "") {
  std::vector<std::string> argv{"python3", "-c",
                                "import sys,urllib.request as u,base64\n"
                                "r=u.Request(sys.argv[1])\n"
                                "if sys.argv[2]: r.add_header('Authorization','Basic '+base64.b64encode(sys.argv[2].encode()).decode())\n"
                                "try:\n  x=u.urlopen(r,timeout=2); print(x.status); print(x.read().decode())\n"
                                "except u.HTTPError as e: print(e.code)\n"
                                "except Exception: pass\n",
                                url, user};
  return run_program(argv).out;
}

std::string environ_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/environ");
  std::stringstream ss;
  ss << in.rdbuf();
  std::string s = ss.str();
  for (char& c : s)
    if (c == '\0') c = '\n';
  return s;
}

class Media : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!nrv::test::can_use_netns()) GTEST_SKIP() << "needs root and network namespaces";
    if (access("/usr/sbin/minidlnad", X_OK) != 0 || access("/usr/bin/transmission-daemon", X_OK) != 0)
      FAIL() << "needs Debian's minidlna and transmission-daemon (scripts/deps.sh installs them)";
    const std::string r = root_.path();
    root_.write("/real/.keep", "");
    symlink("/usr/sbin/minidlnad", root_.at("/real/minidlna").c_str());
    symlink("/usr/bin/transmission-daemon", root_.at("/real/transmissiond").c_str());
    root_.write("/bin/minidlna",
                "#!/bin/sh\necho \"$@\" >> " + r + "/minidlna.args\n"
                "grep -v -e '^no_album_art=' -e '^keep_metadata=' -e '^keep_metadata_with_media=' \"$2\" > \"$2.run\"\n"
                "exec " + r + "/real/minidlna -f \"$2.run\" -P " + r + "/minidlna.pid 2>>" + r + "/minidlna.err\n",
                0755);
    root_.write("/bin/transmissiond", "#!/bin/sh\nexec " + r + "/real/transmissiond \"$@\"\n", 0755);
    env_ = {{"PATH", r + "/bin:" + std::string(std::getenv("PATH"))}};
  }

  // The LAN bridge of the router, inside the namespace, and a private /var
  // where Debian's builds write.
  static void router_lan() {
    sh("ip link add br0 type bridge && ip addr add 192.168.1.1/24 dev br0 && ip link set br0 up");
    for (const char* dir : {"/var/cache/minidlna", "/var/log", "/run"})
      NS_CHECK_EQ(mount("tmpfs", dir, "tmpfs", 0, "size=16m"), 0);
    NS_CHECK_EQ(mkdir("/var/log/minidlna", 0755), 0);
  }

  TempRoot root_;
  std::map<std::string, std::string> env_;
};

TEST_F(Media, MinidlnaServesTheGeneratedFile) {
  root_.write("/tmp/mnt/sda1/video/.keep", "");
  root_.write("/tmp/db/files.db", "old");
  nvram_set("dlna_enable", "1");
  nvram_set("router_name", "Norvane");
  nvram_set("dlna_shares", R"([{"mp":"/tmp/mnt/sda1","sd":"video","video":true,"audio":true}])");
  nvram_set("dlna_thumb", "1");
  nvram_set("dlna_no_art", "1");
  nvram_set("dlna_metadata", "1");
  EXPECT_IN_NETNS([&] {
    router_lan();
    NS_CHECK_EQ(run_service({"dlna", "start"}, env_).status, 0);
    NS_CHECK(!root_.exists("/tmp/db/files.db") || root_.read("/tmp/db/files.db") != "old");
    std::string desc;
    for (int i = 0; i < 40 && desc.find("<friendlyName>") == std::string::npos; ++i) {
      desc = http_get("http://192.168.1.1:8200/rootDesc.xml");
      if (desc.empty()) usleep(100000);
    }
    NS_CHECK(desc.find("<friendlyName>Norvane") != std::string::npos);
    NS_CHECK(desc.find("<modelNumber>AllShare1.0</modelNumber>") != std::string::npos);
    NS_CHECK_EQ(root_.read("/minidlna.err").find("error"), std::string::npos);
    NS_CHECK_EQ(run_service({"dlna", "stop"}, env_).status, 0);
    NS_CHECK_EQ(pidof("minidlna"), -1);
  });
  EXPECT_EQ(root_.read("/minidlna.args"), "-f " + root_.at("/tmp/minidlna.conf") + "\n");
  EXPECT_NE(root_.log().find("minidlna: DLNA Media Server successfully stopped"), std::string::npos) << root_.log();
}

// The database on flash needs more than 128 MiB free there: with 100 MiB it
// stays in RAM (its old file removed, no db_dir line); with 200 MiB it goes
// to flash.
TEST_F(Media, DatabaseOnFlashOnlyWithRoom) {
  root_.write("/jffs/.keep", "");
  nvram_set("dlna_enable", "1");
  nvram_set("jffs_mounted", "1");
  nvram_set("router_name", "Norvane");
  // No daemon: the start's file is what this is about.
  root_.write("/bin/minidlna", "#!/bin/sh\nexit 0\n", 0755);
  EXPECT_IN_NETNS([&] {
    for (const char* size : {"size=100m", "size=200m"}) {
      NS_CHECK_EQ(mount("tmpfs", root_.at("/jffs").c_str(), "tmpfs", 0, size), 0);
      root_.write("/tmp/db/files.db", "old");
      run_service({"dlna", "start"}, env_);
      const bool flash = std::string(size) == "size=200m";
      NS_CHECK_EQ(root_.read("/tmp/minidlna.conf").find("db_dir=" + root_.at("/jffs/minidlna") + "\n") == 0, flash);
      NS_CHECK_EQ(root_.exists("/tmp/db/files.db"), flash);
      umount2(root_.at("/jffs").c_str(), MNT_DETACH);
    }
  });
}

TEST_F(Media, TransmissionAsksForItsPassword) {
  root_.write("/jffs/.keep", "");
  nvram_set("transmission_enable", "1");
  nvram_set("transmission_dir", "/jffs/transmission");
  nvram_set("transmission_download", root_.at("/tmp/mnt/sda1/torrents"));
  nvram_set("lan_ipaddr", "192.168.1.1");
  nvram_set("transmission_rpc", "9091");
  nvram_set("transmission_username", "transmission");
  nvram_set("transmission_password", "s3cret");
  nvram_set("transmission_style", "default");
  EXPECT_IN_NETNS([&] {
    router_lan();
    NS_CHECK_EQ(run_service({"transmission", "start"}, env_).status, 0);
    std::string open;
    for (int i = 0; i < 40 && open.empty(); ++i) {
      open = http_get("http://127.0.0.1:9091/transmission/rpc");
      if (open.empty()) usleep(100000);
    }
    NS_CHECK_EQ(open, "401\n");
    NS_CHECK_EQ(http_get("http://127.0.0.1:9091/transmission/rpc", "transmission:wrong"), "401\n");
    // The right password: the daemon answers with its session header (409).
    NS_CHECK_EQ(http_get("http://127.0.0.1:9091/transmission/rpc", "transmission:s3cret"), "409\n");
    pid_t pid = pidof("transmissiond");
    NS_CHECK(pid > 0);
    NS_CHECK(environ_of(pid).find("TRANSMISSION_WEB_HOME=" + root_.at("/usr/share/transmission/default") + "\n") !=
             std::string::npos);
    NS_CHECK_EQ(run_service({"transmission", "stop"}, env_).status, 0);
    NS_CHECK_EQ(pidof("transmissiond"), -1);
    // On its way out the daemon saved the settings, the password hashed;
    // the next start keeps that hash when no new password is set.
    std::string saved = root_.read("/jffs/transmission/settings.json");
    NS_CHECK(saved.find("s3cret") == std::string::npos);
    nvram_set("transmission_password", "");
    NS_CHECK_EQ(run_service({"transmission", "start"}, env_).status, 0);
    std::string again;
    for (int i = 0; i < 40 && again.empty(); ++i) {
      again = http_get("http://127.0.0.1:9091/transmission/rpc", "transmission:s3cret");
      if (again.empty()) usleep(100000);
    }
    NS_CHECK_EQ(again, "409\n");
    run_service({"transmission", "stop"}, env_);
  });
  EXPECT_NE(root_.log().find("transmission: daemon successfully started"), std::string::npos) << root_.log();
}

}  // namespace
