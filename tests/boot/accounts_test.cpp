// The account files and the password commands through the real binary.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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

// Telnet and SSH open only once the root password is no longer the factory
// one, whatever the user name and however the factory password was stored.
TEST(Accounts, RemoteShellGuardTable) {
  struct Case {
    const char* name;
    void (*make)(const TempRoot& root);  // the credentials, made as the router makes them
    bool open;
  };
  const std::map<std::string, std::string> rec{{"NRV_SYS", "record"}, {"NRV_RECORD_COMMANDS", "1"}};
  static const std::map<std::string, std::string>* env = &rec;
  auto hash = [](const char* text) {
    char buf[40];
    return std::string(zencrypt(text, buf));
  };
  static auto make_hash = hash;
  const Case cases[] = {
      {"factory user and password", [](const TempRoot&) {}, false},
      {"only the user name changed", [](const TempRoot&) { nvram_set("http_username", make_hash("alice")); }, false},
      {"the factory password saved again under another name",
       [](const TempRoot& root) { ASSERT_EQ(setuserpasswd(root, {"bob", "admin"}, "", *env).status, 0); }, false},
      {"a fresh hash of the factory password",
       [](const TempRoot&) { nvram_set("http_passwd", make_hash("admin")); }, false},
      {"an empty password", [](const TempRoot&) { nvram_set("http_passwd", ""); }, false},
      {"an unusable password", [](const TempRoot&) { nvram_set("http_passwd", "!"); }, false},
      {"right after the factory reset row", [](const TempRoot& root) { start_row(root, "defaults", *env); }, false},
      {"a new password",
       [](const TempRoot& root) { ASSERT_EQ(setuserpasswd(root, {"root", "n3w pass"}, "", *env).status, 0); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempRoot root;
    nrv::test::seed_store({});
    ASSERT_EQ(start_row(root, "restore_defaults").status, 0);  // as a boot leaves them
    c.make(root);
    nrv::nvram_reset_for_tests();
    nvram_set("telnetd_enable", "1");
    nvram_set("sshd_enable", "1");
    nvram_set("sshd_ed25519_host_key", "host key");
    root.write("/.calls", "");
    ASSERT_EQ(start_row(root, "telnetd", rec).status, 0);
    ASSERT_EQ(start_row(root, "sshd", rec).status, 0);
    EXPECT_EQ(count(root.calls(), "exec telnetd\n"), c.open ? 1u : 0u) << root.calls();
    EXPECT_EQ(count(root.calls(), "exec dropbear -b"), c.open ? 1u : 0u) << root.calls();
  }
}

// The owner's factory reset leaves the credentials and accounts of a boot
// from an empty store, and closes the remote shells it finds running.
TEST(Accounts, FactoryResetLeavesWhatABootLeaves) {
  TempRoot booted;
  nrv::test::seed_store({});
  ASSERT_EQ(start_row(booted, "restore_defaults").status, 0);
  ASSERT_EQ(start_row(booted, "mkfiles").status, 0);
  const auto user = stored("http_username"), pass = stored("http_passwd");
  ASSERT_EQ(pass, factory_hash());

  TempRoot reset;
  nrv::test::seed_store({});
  ASSERT_EQ(start_row(reset, "restore_defaults").status, 0);
  ASSERT_EQ(setuserpasswd(reset, {"alice", "s3cret"}).status, 0);
  reset.write("/bin/telnetd", "#!/bin/sh\ntrap 'exit 0' TERM\nwhile :; do sleep 0.05; done\n", 0755);
  pid_t shell = fork();
  if (shell == 0) {
    execl(reset.at("/bin/telnetd").c_str(), "telnetd", static_cast<char*>(nullptr));
    _exit(127);
  }
  usleep(100000);
  ASSERT_EQ(start_row(reset, "defaults").status, 0);
  EXPECT_EQ(stored("http_username"), user);
  EXPECT_EQ(stored("http_passwd"), pass);
  EXPECT_EQ(reset.read("/tmp/etc/shadow"), booted.read("/tmp/etc/shadow"));
  EXPECT_EQ(reset.read("/tmp/etc/passwd"), kPasswd);
  int status = 0;
  EXPECT_EQ(waitpid(shell, &status, 0), shell);
  EXPECT_NE(reset.log().find("telnetd: daemon successfully stopped"), std::string::npos) << reset.log();
}

// The factory password the guard checks is the one the shipped hashes hold.
TEST(Accounts, ShippedFactoryCredentialsAgree) {
  EXPECT_TRUE(nrv::crypt_matches(nrv::builtin_default("factory_password"), factory_hash()));
  EXPECT_TRUE(nrv::crypt_matches("root", nrv::builtin_default("http_factory_username")));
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
