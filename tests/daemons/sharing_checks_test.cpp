// The file-sharing members' files read by the real programs: "proftpd -t
// -c" for the FTP server's configuration; Debian's ksmbd.adduser, which
// works without the kernel's share server, fills the user database and
// parses the share server's configuration as ksmbd.mountd would. A table of
// hostile user and share names: they add no passwd line and no uid-0
// account, and every file still passes its reader.
//
// System actions (modules, mounts, /proc) are recorded; commands run, with
// stand-ins for the daemons that need the kernel's share server or a
// network (wsdd2, ksmbd.mountd, proftpd's launch). Debian's proftpd loads
// mod_radius as a module, which a firmware build links in: the RADIUS case
// gets "LoadModule mod_radius.c" (and its module path) before the check.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/sys/crypt.h"
#include "platform/sys/root.h"
#include "service/dispatcher.h"
#include "service/service_table.h"
#include "store/nvram.h"
#include "support/testenv.h"

namespace {

using nrv::test::run_program;
using nrv::test::TempRoot;

using Settings = std::vector<std::pair<std::string, std::string>>;

std::vector<std::vector<std::string>> passwd_lines(const std::string& text) {
  std::vector<std::vector<std::string>> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> fields;
    std::istringstream f(line);
    for (std::string field; std::getline(f, field, ':');) fields.push_back(field);
    out.push_back(fields);
  }
  return out;
}

// The names of the accounts of a passwd text whose uid is 0.
std::vector<std::string> uid0(const std::string& text) {
  std::vector<std::string> out;
  for (const auto& f : passwd_lines(text))
    if (f.size() > 2 && f[2] == "0") out.push_back(f[0]);
  return out;
}

std::vector<std::string> sorted_lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  std::sort(out.begin(), out.end());
  return out;
}

class Sharing : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("NRV_SYS", "record", 1);
    nrv::reset_environment_cache();
    const std::string r = root_.path();
    // Daemons that need the kernel's share server or a network: they record
    // their words and stay up until stopped.
    // (a link to sleep under the daemon's name, so that the process has it).
    root_.write("/idle/.keep", "");
    for (const char* d : {"wsdd2", "ksmbd.mountd", "proftpd"}) {
      symlink("/bin/sleep", root_.at(std::string("/idle/") + d).c_str());
      root_.write(std::string("/bin/") + d,
                  "#!/bin/sh\necho \"$@\" >> " + r + "/" + d + ".args\nexec " + r + "/idle/" + d + " 1000\n", 0755);
    }
    root_.write("/bin/service", "#!/bin/sh\nexit 0\n", 0755);
    path_ = std::getenv("PATH");
    setenv("PATH", (r + "/bin:" + path_).c_str(), 1);
    root_.write("/tmp/etc/.keep", "");
    chmod(root_.at("/tmp/etc").c_str(), 0700);
  }
  void TearDown() override {
    for (const char* row : {"samba3", "ftpsrv"}) start_or_stop(row, false);
    setenv("PATH", path_.c_str(), 1);
  }

  void settings(const Settings& s) {
    nvram_clear();
    for (const auto& [k, v] : s) nvram_set(k, v);
  }
  void start_or_stop(const char* row, bool start) {
    const ServiceEntry* e = nrv::find_service(service_table(), row);
    ASSERT_TRUE(e);
    (start ? e->start : e->stop)();
  }

  // proftpd's verdict on the FTP server's file: "" when it takes it.
  std::string proftpd_check() {
    std::string conf = root_.read("/tmp/proftpd/etc/proftpd.conf");
    if (conf.find("RadiusEngine") != std::string::npos)
      conf = "ModulePath /usr/lib/proftpd\nLoadModule mod_radius.c\n" + conf;
    root_.write("/check.conf", conf);
    auto r = run_program({"/usr/sbin/proftpd", "-t", "-c", root_.at("/check.conf")});
    return r.status == 0 ? "" : r.out + r.err;
  }

  // ksmbd.adduser's verdict on the share server's file: it parses it
  // whole before it touches a user ("" when it takes it).
  std::string ksmbd_check() {
    unlink(root_.at("/probe.db").c_str());
    auto r = run_program({"/usr/sbin/ksmbd.adduser", "-v", "-a", "probe", "-p", "probe", "-i", root_.at("/probe.db"),
                          "-c", root_.at("/tmp/smb.conf")});
    return r.status == 0 && r.err.find("ERROR") == std::string::npos ? "" : r.out + r.err;
  }

  TempRoot root_;
  std::string path_;
};

const std::string kUsers =
    R"([{"user":"alice","password":"pass one","samba":true,"ftp":true},{"user":"bob","password":"two","ftp":true},)"
    R"({"user":"carol","password":"th:ree","samba":true},{"user":"erin","password":"päss wörd","samba":true}])";
const std::string kShares =
    R"([{"label":"Media","mp":"/tmp/mnt/sda1","sd":"media","access":"ro","public":true,"users":["alice","bob"],"samba":true,"ftp":true},)"
    R"({"label":"My Files","mp":"/tmp/mnt/sda1","sd":"/home/alice","users":["alice","carol"],"samba":true,"ftp":true}])";

TEST_F(Sharing, ShareServerUsersAndFileWithTheRealAdduser) {
  if (access("/usr/sbin/ksmbd.adduser", X_OK) != 0) FAIL() << "needs Debian's ksmbd-tools (scripts/deps.sh installs it)";
  settings({{"samba3_enable", "1"}, {"router_name", "Norvane"}, {"samba3_workgrp", "HOME"}, {"samba3_guest", "Bad User"},
            {"samba3_min_proto", "SMB2_10"}, {"samba3_max_proto", "SMB3_11"}, {"samba3_encrypt", "auto"},
            {"http_passwd", "$1$abcdefgh$notthefactorypass00000"}, {"samba3_users", kUsers}, {"samba3_shares", kShares}});
  start_or_stop("samba3", true);
  EXPECT_EQ(ksmbd_check(), "");
  // The users allowed SMB are in the database, each line as ksmbd.adduser
  // itself writes it for that password (erin's, beyond ASCII, it wrote); the
  // database is private; no password reached a command line or the log.
  std::string want;
  for (const auto& [user, pass] : std::vector<std::pair<std::string, std::string>>{
           {"alice", "pass one"}, {"carol", "th:ree"}, {"erin", "p\u00e4ss w\u00f6rd"}}) {
    unlink(root_.at("/own.db").c_str());
    auto r = run_program({"/usr/sbin/ksmbd.adduser", "-a", user, "-i", root_.at("/own.db")}, {}, pass + "\n" + pass + "\n");
    ASSERT_EQ(r.status, 0) << r.err;
    want += root_.read("/own.db");
  }
  const std::string db = root_.read("/tmp/smb.db");
  EXPECT_EQ(sorted_lines(db), sorted_lines(want)) << db;
  EXPECT_EQ(db.find("bob:"), std::string::npos) << db;
  struct stat st {};
  ASSERT_EQ(stat(root_.at("/tmp/smb.db").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 077, 0u);
  for (const std::string& where : {root_.log(), root_.calls(), root_.read("/ksmbd.mountd.args")})
    for (const char* secret : {"pass one", "th:ree", "w\u00f6rd"}) EXPECT_EQ(where.find(secret), std::string::npos) << where;
  EXPECT_EQ(root_.read("/ksmbd.mountd.args"), "-c " + root_.at("/tmp/smb.conf") + " -u " + root_.at("/tmp/smb.db") + "\n");
  // A second start reloads the running server and does not start another.
  start_or_stop("samba3", true);
  EXPECT_EQ(root_.read("/ksmbd.mountd.args"), "-c " + root_.at("/tmp/smb.conf") + " -u " + root_.at("/tmp/smb.db") + "\n");
  EXPECT_NE(root_.log().find("ksmbd.mountd: config reloaded"), std::string::npos) << root_.log();
  // The guest account is the server's own, without a password.
  EXPECT_EQ(root_.read("/tmp/smb.db").find("nobody:"), std::string::npos);
}

TEST_F(Sharing, FtpServerFilesPassProftpdAndNoUserIsRoot) {
  if (access("/usr/sbin/proftpd", X_OK) != 0) FAIL() << "needs Debian's proftpd-basic (scripts/deps.sh installs it)";
  const Settings base{{"proftpd_enable", "1"}, {"lan_ipaddr", "192.168.1.1"}, {"proftpd_port", "21"},
                      {"samba3_users", kUsers}, {"samba3_shares", kShares}};
  struct Case {
    const char* name;
    Settings more;
  };
  const Case cases[] = {
      {"users from the file", {}},
      {"anonymous access",
       {{"proftpd_anon", "1"}, {"proftpd_anon_dir", "/tmp/mnt/sda1"}, {"proftpd_anon_subdir", "public"}}},
      {"users from a RADIUS server",
       {{"proftpd_rad", "1"}, {"proftpd_authserverip", "192.168.1.5"}, {"proftpd_authserverport", "1812"},
        {"proftpd_acctserverport", "1813"}, {"proftpd_sharedkey", "s3cr3t"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Settings s = base;
    s.insert(s.end(), c.more.begin(), c.more.end());
    settings(s);
    start_or_stop("ftpsrv", true);
    EXPECT_EQ(proftpd_check(), "");
    const std::string passwd = root_.read("/tmp/proftpd/etc/passwd");
    EXPECT_EQ(uid0(passwd), std::vector<std::string>{}) << passwd;
    start_or_stop("ftpsrv", false);
  }
  // Each FTP user's line: its own uid, the home the shares are bound in, the
  // password as a hash that the login takes.
  settings(base);
  start_or_stop("ftpsrv", true);
  auto lines = passwd_lines(root_.read("/tmp/proftpd/etc/passwd"));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0][0], "alice");
  EXPECT_TRUE(nrv::crypt_matches("pass one", lines[0][1]));
  EXPECT_EQ(lines[0][2], "1000");
  EXPECT_EQ(lines[0][5], root_.at("/tmp/proftpd/users/alice"));
  EXPECT_EQ(lines[1][0], "bob");
  EXPECT_TRUE(nrv::crypt_matches("two", lines[1][1]));
  EXPECT_EQ(lines[1][2], "1001");
  EXPECT_EQ(root_.log().find("pass one"), std::string::npos);
}

// A start keeps each FTP user's hash while its password stands (hashing
// every password again made a start cost a thousand MD5 rounds per user),
// hashes anew a changed password or a hash it did not make itself, and
// keeps the homes' directories in step with the lists.
TEST_F(Sharing, FtpHashesKeptWhileThePasswordStandsAndHomesFollowTheLists) {
  const std::string two_shares =
      R"([{"label":"Media","mp":"/tmp/mnt/sda1","sd":"media","users":["alice","bob"],"ftp":true},)"
      R"({"label":"Mine","mp":"/tmp/mnt/sda1","sd":"alice","users":["alice"],"ftp":true}])";
  auto users = [](const char* bob_password, bool bob_ftp) {
    return std::string(R"([{"user":"alice","password":"pass one","ftp":true},{"user":"bob","password":")") +
           bob_password + R"(","ftp":)" + (bob_ftp ? "true" : "false") + "}]";
  };
  auto hash_of = [this](const std::string& user) {
    for (const auto& f : passwd_lines(root_.read("/tmp/proftpd/etc/passwd")))
      if (f.size() > 1 && f[0] == user) return f[1];
    return std::string();
  };
  const Settings base{{"proftpd_enable", "1"}, {"lan_ipaddr", "192.168.1.1"}, {"proftpd_port", "21"}};
  auto start = [&](const std::string& user_list, const std::string& share_list) {
    Settings s = base;
    s.push_back({"samba3_users", user_list});
    s.push_back({"samba3_shares", share_list});
    settings(s);
    start_or_stop("ftpsrv", true);
  };
  start(users("two", true), two_shares);
  const std::string alice = hash_of("alice"), bob = hash_of("bob");
  ASSERT_TRUE(nrv::crypt_matches("pass one", alice)) << alice;
  ASSERT_TRUE(nrv::crypt_matches("two", bob)) << bob;
  start(users("two", true), two_shares);
  EXPECT_EQ(hash_of("alice"), alice);
  EXPECT_EQ(hash_of("bob"), bob);
  // bob's new password: a new hash of it; alice's stays.
  start(users("three", true), two_shares);
  EXPECT_EQ(hash_of("alice"), alice);
  EXPECT_TRUE(nrv::crypt_matches("three", hash_of("bob"))) << hash_of("bob");
  // A hash put in the record by someone else (of another password, or
  // whose check does not fit) is never taken.
  std::string record = root_.read("/tmp/proftpd/etc/passwd.hashes");
  char other[40];
  ASSERT_TRUE(zencrypt("guessed", other));
  for (size_t at; (at = record.find(alice)) != std::string::npos;) record.replace(at, alice.size(), other);
  root_.write("/tmp/proftpd/etc/passwd.hashes", record, 0600);
  start(users("three", true), two_shares);
  EXPECT_TRUE(nrv::crypt_matches("pass one", hash_of("alice"))) << hash_of("alice");
  EXPECT_NE(hash_of("alice"), other);
  // bob leaves the FTP server, alice a share: their directories go, the
  // record keeps only alice, and it is private; no password is in it.
  start(users("three", false),
        R"([{"label":"Media","mp":"/tmp/mnt/sda1","sd":"media","users":["alice","bob"],"ftp":true}])");
  EXPECT_TRUE(root_.exists("/tmp/proftpd/users/alice/Media"));
  EXPECT_FALSE(root_.exists("/tmp/proftpd/users/alice/Mine"));
  EXPECT_FALSE(root_.exists("/tmp/proftpd/users/bob"));
  record = root_.read("/tmp/proftpd/etc/passwd.hashes");
  EXPECT_EQ(record.rfind("alice:", 0), 0u) << record;
  EXPECT_EQ(std::count(record.begin(), record.end(), '\n'), 1) << record;
  EXPECT_EQ(record.find("pass one"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(stat(root_.at("/tmp/proftpd/etc/passwd.hashes").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 077, 0u);
  // The binds are made afresh on every start, each after its unbind.
  const std::string calls = root_.calls();
  const size_t last_unbind = calls.rfind("umount -l /tmp/proftpd/users/alice/Media");
  ASSERT_NE(last_unbind, std::string::npos) << calls;
  EXPECT_NE(calls.find("mount --bind", last_unbind), std::string::npos) << calls;
}

// Hostile names, one at a time beside a good user and share: no line is
// added to either passwd file, none has uid 0 but the system's own, and
// both servers' files still pass their readers.
TEST_F(Sharing, HostileNamesAddNoLine) {
  if (access("/usr/sbin/proftpd", X_OK) != 0 || access("/usr/sbin/ksmbd.adduser", X_OK) != 0)
    FAIL() << "needs Debian's proftpd-basic and ksmbd-tools (scripts/deps.sh installs them)";
  const std::string good_user = R"({"user":"dave","password":"ok","samba":true,"ftp":true})";
  const std::string good_share = R"({"label":"ok","mp":"/tmp/mnt/sda1","users":["dave"],"samba":true,"ftp":true})";
  const std::vector<std::string> users = {
      R"({"user":"x:0:0::/:/bin/sh\nroot2","password":"p","samba":true,"ftp":true})",
      R"({"user":"root","password":"p","samba":true,"ftp":true})",
      R"({"user":"eve\n","password":"p","samba":true,"ftp":true})",
      R"({"user":"-a","password":"p","samba":true,"ftp":true})",
      R"({"user":"mallory","password":"p\nq","samba":true,"ftp":true})",
      R"({"user":"dave","password":"second","samba":true,"ftp":true})",
  };
  const std::vector<std::string> shares = {
      R"({"label":"x\"\n<Directory />","mp":"/tmp/mnt/sda1","users":["dave"],"samba":true,"ftp":true})",
      R"({"label":"global","mp":"/tmp/mnt/sda1","users":["dave"],"samba":true,"ftp":true})",
      R"({"label":"../../etc","mp":"/tmp/mnt/sda1","users":["dave"],"samba":true,"ftp":true})",
      R"({"label":"up","mp":"/tmp/mnt/sda1","sd":"../../../etc","users":["dave"],"samba":true,"ftp":true})",
      R"({"label":"nl","mp":"/tmp/mnt/sda1\n[evil]","users":["dave"],"samba":true,"ftp":true})",
      R"({"label":"lost","mp":"/tmp/mnt/sda1","users":["nobody-here"],"samba":true,"ftp":true})",
  };
  std::vector<std::pair<std::string, std::string>> lists;
  for (const auto& u : users) lists.push_back({"[" + good_user + "," + u + "]", "[" + good_share + "]"});
  for (const auto& s : shares) lists.push_back({"[" + good_user + "]", "[" + good_share + "," + s + "]"});
  for (const auto& [u, s] : lists) {
    SCOPED_TRACE(u + " " + s);
    settings({{"samba3_enable", "1"}, {"proftpd_enable", "1"}, {"lan_ipaddr", "192.168.1.1"}, {"proftpd_port", "21"},
              {"router_name", "gw"}, {"http_passwd", "$1$abcdefgh$notthefactorypass00000"}, {"samba3_users", u},
              {"samba3_shares", s}});
    start_or_stop("samba3", true);
    start_or_stop("ftpsrv", true);
    const std::string sys = root_.read("/tmp/etc/passwd"), ftp = root_.read("/tmp/proftpd/etc/passwd");
    EXPECT_EQ(passwd_lines(sys).size(), 4u) << sys;
    EXPECT_EQ(uid0(sys), (std::vector<std::string>{"root", "reboot"})) << sys;
    EXPECT_EQ(sys.find("dave:x:1000:1000:"), sys.rfind("dave:")) << sys;
    ASSERT_EQ(passwd_lines(ftp).size(), 1u) << ftp;
    EXPECT_EQ(passwd_lines(ftp)[0][0], "dave");
    EXPECT_EQ(uid0(ftp), std::vector<std::string>{});
    const std::string smb = root_.read("/tmp/smb.conf");
    EXPECT_EQ(std::count(smb.begin(), smb.end(), '['), 2) << smb;  // [global] and [ok]
    EXPECT_EQ(ksmbd_check(), "");
    EXPECT_EQ(proftpd_check(), "");
    start_or_stop("ftpsrv", false);
  }
}

}  // namespace
