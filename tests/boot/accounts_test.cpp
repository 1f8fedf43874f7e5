// The account files and the password commands through the real binary.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "boot/defaults.h"
#include "boot/store_fixture.h"
#include "platform/sys/crypt.h"

namespace {

using nrv::test::RunResult;
using nrv::test::start_row;
using nrv::test::stored;
using nrv::test::TempRoot;

const std::string kPasswd =
    "root:x:0:0:Root User,,,:/tmp/root:/bin/sh\n"
    "reboot:x:0:0:Root User,,,:/tmp/root:/sbin/reboot\n"
    "nobody:x:99:99:Nobody:/:/bin/false\n";

std::string factory_hash() { return nrv::builtin_default("http_factory_passwd"); }

std::string shadow_with(const std::string& hash) {
  return "root:" + hash + ":::::::\nreboot:" + hash + ":::::::\nnobody:*:::::::\n";
}

int mode_of(const TempRoot& root, const char* rel) {
  struct stat st;
  return stat(root.at(rel).c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

RunResult setuserpasswd(const TempRoot& root, std::vector<std::string> args, const std::string& input = "",
                        std::map<std::string, std::string> env = {}) {
  std::vector<std::string> argv{nrv::test::service_bin(), "setuserpasswd", "main"};
  argv.insert(argv.end(), args.begin(), args.end());
  env["NRV_ROOT"] = root.path();
  auto r = nrv::test::run_program(argv, env, input);
  nrv::nvram_reset_for_tests();
  return r;
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(Accounts, SetuserpasswdWritesExactlyTheAccounts) {
  TempRoot root;
  nrv::test::seed_store({{"router_name", "r"}, {"http_passwd", factory_hash()}});
  RunResult r = setuserpasswd(root, {"alice", "s3cret pass"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string user = stored("http_username").value_or(""), pass = stored("http_passwd").value_or("");
  EXPECT_TRUE(nrv::crypt_matches("alice", user)) << user;
  EXPECT_TRUE(nrv::crypt_matches("s3cret pass", pass)) << pass;
  EXPECT_FALSE(nrv::crypt_matches("s3cret", pass));
  EXPECT_EQ(root.read("/tmp/etc/passwd"), kPasswd);
  EXPECT_EQ(root.read("/tmp/etc/shadow"), shadow_with(pass));
  EXPECT_EQ(root.read("/tmp/etc/group"), "root:x:0:\nnobody:x:99:\n");
  EXPECT_EQ(mode_of(root, "/tmp/etc/shadow"), 0600);
  EXPECT_EQ(mode_of(root, "/tmp/etc/passwd"), 0644);
  EXPECT_TRUE(root.exists("/nvram/nvram.bin"));  // committed
}

TEST(Accounts, FactoryPasswordGuardsRemoteShells) {
  TempRoot root;
  nrv::test::seed_store({{"router_name", "r"}, {"http_passwd", factory_hash()}});
  // The remote shells' launches are recorded, not run.
  const std::map<std::string, std::string> rec{{"NRV_SYS", "record"}, {"NRV_RECORD_COMMANDS", "1"}};
  const std::string telnet = "exec telnetd", ssh = "exec dropbearkey";
  // Re-entering the factory password is still the factory password.
  ASSERT_EQ(setuserpasswd(root, {"root", "admin"}, "", rec).status, 0);
  EXPECT_EQ(stored("http_passwd"), factory_hash());
  EXPECT_EQ(count(root.calls(), telnet), 0u);
  // The first change away opens the shells once; "unblock" is used up.
  ASSERT_EQ(setuserpasswd(root, {"root", "n3w"}, "", rec).status, 0);
  EXPECT_EQ(count(root.calls(), telnet), 1u) << root.calls();
  EXPECT_EQ(count(root.calls(), ssh), 1u) << root.calls();
  EXPECT_FALSE(stored("unblock"));
  ASSERT_EQ(setuserpasswd(root, {"root", "other"}, "", rec).status, 0);
  EXPECT_EQ(count(root.calls(), telnet), 1u);
}

TEST(Accounts, MissingArgumentsChangeNothing) {
  const std::vector<std::vector<std::string>> bad = {{"alice"}, {}, {"alice", ""}, {"", "pw"}};
  for (const auto& args : bad) {
    TempRoot root;
    nrv::test::seed_store({{"router_name", "r"}, {"http_username", "u"}, {"http_passwd", factory_hash()}});
    RunResult r = setuserpasswd(root, args);
    EXPECT_EQ(r.status, 22);
    EXPECT_EQ(r.err, "usage: setuserpasswd [username] [password]\n");
    EXPECT_EQ(stored("http_username"), "u");
    EXPECT_EQ(stored("http_passwd"), factory_hash());
    EXPECT_FALSE(stored("unblock"));
    EXPECT_FALSE(root.exists("/tmp/etc/passwd"));
  }
}

TEST(Accounts, PasswordFromStandardInput) {
  TempRoot root;
  nrv::test::seed_store({{"router_name", "r"}});
  ASSERT_EQ(setuserpasswd(root, {"bob", "-"}, "from stdin\r\nsecond line\n").status, 0);
  EXPECT_TRUE(nrv::crypt_matches("from stdin", stored("http_passwd").value_or("")));
  EXPECT_EQ(setuserpasswd(root, {"bob", "-"}, "\n").status, 22);  // empty: refused
  EXPECT_TRUE(nrv::crypt_matches("from stdin", stored("http_passwd").value_or("")));
}

TEST(Accounts, HostilePasswordHashGivesLockedAccounts) {
  const std::string good = "$1$abcdefgh$0123456789abcdefghijkl";
  const std::string cases[] = {
      "",
      "plain",
      "$1$abcdefgh$0123456789abcdefghijkl\nevil::0:0::/:/bin/sh",
      "$1$abcdefgh$0123456789abcdefghij:0:0",
      "x::0:0:",
      "$1$ab\ncdefg$0123456789abcdefghijkl",
  };
  for (const std::string& hostile : cases) {
    SCOPED_TRACE(hostile);
    TempRoot root;
    nrv::test::seed_store({{"router_name", "r"}, {"http_passwd", hostile}});
    ASSERT_EQ(start_row(root, "mkfiles").status, 0);
    EXPECT_EQ(root.read("/tmp/etc/passwd"), kPasswd);
    EXPECT_EQ(root.read("/tmp/etc/shadow"), shadow_with("!"));
    EXPECT_NE(root.log().find("http_passwd is not a password hash: root and reboot are locked"), std::string::npos);
  }
  TempRoot root;
  nrv::test::seed_store({{"router_name", "r"}, {"http_passwd", good}});
  ASSERT_EQ(start_row(root, "setpasswd").status, 255);  // a main routine only
  ASSERT_EQ(nrv::test::run_service({"setpasswd", "main"}, {{"NRV_ROOT", root.path()}}).status, 0);
  EXPECT_EQ(root.read("/tmp/etc/shadow"), shadow_with(good));
  EXPECT_EQ(root.log().find("locked"), std::string::npos);
}

TEST(Accounts, RuntimeDirectories) {
  TempRoot root;
  root.write("/var/lock/.keep", "");
  chmod(root.at("/var/lock").c_str(), 0755);  // made by the first stage
  chmod(root.path().c_str(), 0755);
  root.write("/tmp/.keep", "");
  chmod(root.at("/tmp").c_str(), 0755);
  nrv::test::seed_store({{"router_name", "r"}, {"http_passwd", factory_hash()}});
  ASSERT_EQ(start_row(root, "mkfiles").status, 0);
  for (const char* d : {"/tmp/root", "/tmp/root/.ssh", "/tmp/etc", "/var/spool/cron/crontabs", "/var/lock/subsys",
                        "/var/lib/misc", "/var/tmp", "/var/log"})
    EXPECT_EQ(mode_of(root, d), 0700) << d;
  EXPECT_EQ(mode_of(root, "/var/lock"), 0755);  // kept
  EXPECT_EQ(mode_of(root, "/tmp"), 01777);
  EXPECT_EQ(mode_of(root, "/var/spool/cron/crontabs/root"), 0600);
  EXPECT_TRUE(root.exists("/var/log/messages"));
}

}  // namespace
