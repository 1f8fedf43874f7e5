// The account files and the password commands through the real binary.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <sstream>

#include "boot/defaults.h"
#include "boot/store_fixture.h"
#include "platform/sys/crypt.h"

namespace {

using nrv::test::run_program;
using nrv::test::RunResult;
using nrv::test::start_row;
using nrv::test::stored;
using nrv::test::TempRoot;

// Runs the built program against throwaway root directories and compares the account files, stored
// credentials, modes, log and recorded commands with exact expected values. A typical test makes a
// TempRoot, seeds the store, runs setuserpasswd or a service row as a child process, then reads
// the result through stored() and root.read(). This text and shadow_with() are the expected files
// before any service adds an account, so a change to the fixed accounts must be made here too.
// Where services would be launched, the settings in rec have the commands recorded, and count()
// finds them in root.calls().
const std::string kPasswd =
    "root:x:0:0:Root User,,,:/tmp/root:/bin/sh\n"
    "reboot:x:0:0:Root User,,,:/tmp/root:/sbin/reboot\n"
    "nobody:x:99:99:Nobody:/:/bin/false\n";

std::string factory_hash() { return nrv::builtin_default("http_factory_passwd"); }

// root and reboot share one hash, while the "*" of nobody matches no password. Callers pass "!" as
// the hash to describe the locked form of the first two.
std::string shadow_with(const std::string& hash) {
  return "root:" + hash + ":::::::\nreboot:" + hash + ":::::::\nnobody:*:::::::\n";
}

// The mask drops the file type but keeps the sticky bit, so /tmp can be compared with 01777. A
// path that cannot be read gives -1, which equals no mode and fails the comparison.
int mode_of(const TempRoot& root, const char* rel) {
  struct stat st;
  return stat(root.at(rel).c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

// Runs the command's main routine with args as its own arguments and input as its standard input.
// env is taken by value, so adding NRV_ROOT leaves the caller's map alone.
RunResult setuserpasswd(const TempRoot& root, std::vector<std::string> args, const std::string& input = "",
                        std::map<std::string, std::string> env = {}) {
  std::vector<std::string> argv{nrv::test::service_bin(), "setuserpasswd", "main"};
  argv.insert(argv.end(), args.begin(), args.end());
  env["NRV_ROOT"] = root.path();
  auto r = nrv::test::run_program(argv, env, input);
  // The child process changed the store, so this process drops its own view of it before a test
  // calls stored().
  nrv::nvram_reset_for_tests();
  return r;
}

// The search resumes one character after each match, so overlapping matches count as well: "aa" is
// found twice in "aaa".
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
  // A missing key becomes an empty string, so the checks below fail with a message instead of
  // dereferencing an empty optional.
  std::string user = stored("http_username").value_or(""), pass = stored("http_passwd").value_or("");
  EXPECT_TRUE(nrv::crypt_matches("alice", user)) << user;
  EXPECT_TRUE(nrv::crypt_matches("s3cret pass", pass)) << pass;
  // The password contains a space; had it been cut at the space, its first word would match here.
  EXPECT_FALSE(nrv::crypt_matches("s3cret", pass));
  EXPECT_EQ(root.read("/tmp/etc/passwd"), kPasswd);
  // The shadow file must carry the very hash that was stored, not a second hash of the same
  // password.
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
  // SSH is recognised by its key generation command, as no host key is seeded in this test.
  const std::string telnet = "exec telnetd", ssh = "exec dropbearkey";
  // Re-entering the factory password is still the factory password.
  ASSERT_EQ(setuserpasswd(root, {"root", "admin"}, "", rec).status, 0);
  // Compared as text rather than with crypt_matches(): the stored value must still be the factory
  // hash itself, not a fresh hash of the same password.
  EXPECT_EQ(stored("http_passwd"), factory_hash());
  EXPECT_EQ(count(root.calls(), telnet), 0u);
  // The first change away opens the shells once; "unblock" is used up.
  ASSERT_EQ(setuserpasswd(root, {"root", "n3w"}, "", rec).status, 0);
  EXPECT_EQ(count(root.calls(), telnet), 1u) << root.calls();
  EXPECT_EQ(count(root.calls(), ssh), 1u) << root.calls();
  EXPECT_FALSE(stored("unblock"));
  ASSERT_EQ(setuserpasswd(root, {"root", "other"}, "", rec).status, 0);
  // The call log grows over the whole test, so a count that is still 1 means this second change
  // launched nothing more.
  EXPECT_EQ(count(root.calls(), telnet), 1u);
}

// Telnet and SSH open only once the root password is no longer the factory
// one, whatever the user name and however the factory password was stored.
TEST(Accounts, RemoteShellGuardTable) {
  struct Case {
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture; what they need from
    // the test is reached through the static variables below. An ASSERT that fails inside one
    // leaves that lambda, not the test.
    void (*make)(const TempRoot& root);  // the credentials, made as the router makes them
    bool open;
  };
  const std::map<std::string, std::string> rec{{"NRV_SYS", "record"}, {"NRV_RECORD_COMMANDS", "1"}};
  static const std::map<std::string, std::string>* env = &rec;
  auto hash = [](const char* text) {
    char buf[40];
    // The result is copied into a string while buf still exists.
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
    // Some cases change the credentials through a child process, others in this one; after the
    // reset both kinds are read afresh.
    nrv::nvram_reset_for_tests();
    nvram_set("telnetd_enable", "1");
    nvram_set("sshd_enable", "1");
    // With a host key and both switches set, the credentials are what differs between the cases.
    nvram_set("sshd_ed25519_host_key", "host key");
    // Making the credentials may already have recorded launches, as a password change can open the
    // shells. Emptying the log leaves just the two starts below to be counted.
    root.write("/.calls", "");
    ASSERT_EQ(start_row(root, "telnetd", rec).status, 0);
    ASSERT_EQ(start_row(root, "sshd", rec).status, 0);
    // The newline ends the match at a bare telnetd command, and the "-b" in the next check keeps
    // dropbearkey from being counted as the server.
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
  // Copied before the second root is made, because stored() takes no root and reads the current
  // store. The first root stays alive for the file comparison further down.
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
    // If the exec fails, the child must leave at once; returning would run the rest of the test
    // and its clean-up a second time.
    _exit(127);
  }
  // Gives the child time to exec and set its trap before the reset looks for it.
  usleep(100000);
  ASSERT_EQ(start_row(reset, "defaults").status, 0);
  EXPECT_EQ(stored("http_username"), user);
  EXPECT_EQ(stored("http_passwd"), pass);
  EXPECT_EQ(reset.read("/tmp/etc/shadow"), booted.read("/tmp/etc/shadow"));
  EXPECT_EQ(reset.read("/tmp/etc/passwd"), kPasswd);
  int status = 0;
  // The script loops forever by itself, so this wait returns once the reset has ended it; if the
  // reset did not, the test would hang here.
  EXPECT_EQ(waitpid(shell, &status, 0), shell);
  EXPECT_NE(reset.log().find("telnetd: daemon successfully stopped"), std::string::npos) << reset.log();
}

// The factory password the guard checks is the one the shipped hashes hold.
TEST(Accounts, ShippedFactoryCredentialsAgree) {
  EXPECT_TRUE(nrv::crypt_matches(nrv::builtin_default("factory_password"), factory_hash()));
  // The user name is stored as a hash too, so it is checked by matching and not by comparing text.
  EXPECT_TRUE(nrv::crypt_matches("root", nrv::builtin_default("http_factory_username")));
}

TEST(Accounts, MissingArgumentsChangeNothing) {
  // One argument, none, an empty password and an empty user name: each must be refused before
  // anything is written.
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
    // No passwd file shows that the refusal came before the account files were made.
    EXPECT_FALSE(root.exists("/tmp/etc/passwd"));
  }
}

TEST(Accounts, PasswordFromStandardInput) {
  TempRoot root;
  nrv::test::seed_store({{"router_name", "r"}});
  // "-" takes the password from standard input: the first line counts, without its line ending, so
  // "from stdin\r\n" gives "from stdin" and the second line is ignored.
  ASSERT_EQ(setuserpasswd(root, {"bob", "-"}, "from stdin\r\nsecond line\n").status, 0);
  EXPECT_TRUE(nrv::crypt_matches("from stdin", stored("http_passwd").value_or("")));
  EXPECT_EQ(setuserpasswd(root, {"bob", "-"}, "\n").status, 22);  // empty: refused
  // The refused call must leave the earlier password in place.
  EXPECT_TRUE(nrv::crypt_matches("from stdin", stored("http_passwd").value_or("")));
}

TEST(Accounts, HostilePasswordHashGivesLockedAccounts) {
  // The accepted form: "$1$", 8 characters of salt, "$" and 22 of digest. The last bad case has
  // the same lengths and differs by the newline in its salt, so a check of length alone would let
  // it through.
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
    // A newline or colon copied into the file would add a line or shift the fields; the whole
    // value is replaced by "!" instead of being trimmed.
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

// The passwd lines (split at ':') of a text.
std::vector<std::vector<std::string>> passwd_lines(const std::string& text) {
  std::vector<std::vector<std::string>> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> f;
    std::istringstream fields(line);
    // std::getline yields no field after a final ':', so "a:b:" gives two fields, not three. A
    // line may therefore be shorter than its colons suggest.
    for (std::string x; std::getline(fields, x, ':');) f.push_back(x);
    out.push_back(f);
  }
  return out;
}

// Names in file order whose third field is exactly "0"; the size check skips short lines. For
// kPasswd alone the result is root and reboot.
std::vector<std::string> uid0(const std::string& passwd) {
  std::vector<std::string> out;
  for (const auto& f : passwd_lines(passwd))
    if (f.size() > 2 && f[2] == "0") out.push_back(f[0]);
  return out;
}

// The accounts other services need, on the image (where /etc/passwd and the
// others are links to /tmp/etc): each service declares its own, and every
// rewrite keeps them all, whoever makes it (the boot, a password change,
// the share server); none of them writes the files itself.
TEST(Accounts, EveryRewriteKeepsTheDeclaredAccounts) {
  TempRoot root;
  // Writing a file creates the directory that the links go into.
  root.write("/etc/.keep", "");
  // The link targets are relative, so they resolve inside the temporary root; an absolute target
  // would lead to the /tmp/etc of the machine running the test.
  for (const char* f : {"passwd", "shadow", "group"})
    ASSERT_EQ(symlink((std::string("../tmp/etc/") + f).c_str(), root.at(std::string("/etc/") + f).c_str()), 0);
  const std::string hash = "$1$abcdefgh$0123456789abcdefghijkl";
  nrv::test::seed_store({{"router_name", "r"}, {"http_passwd", hash}, {"cron_enable", "1"}, {"samba3_enable", "1"},
                         {"samba3_users", R"([{"user":"alice","password":"a","samba":true},)"
                                          R"({"user":"bob","password":"b","ftp":true}])"},
                         {"privoxy_enable", "1"}, {"lan_ipaddr", "192.168.1.1"}});
  const std::map<std::string, std::string> rec{{"NRV_SYS", "record"}, {"NRV_RECORD_COMMANDS", "1"}};
  const std::string crontabs = "crontabs:x:0:0:Contab User,,,:/var:/bin/false\n";
  // Of the two share users, alice has "samba" set and bob has only "ftp", so an account is
  // expected for alice alone.
  const std::string alice = "alice:x:1000:1000:Share User,,,:/var:/bin/false\n";
  struct Step {
    const char* what;
    std::function<int()> run;
    std::string passwd, shadow;  // what follows the system's own lines
  };
  // The steps share one root and run in order, and each expects the accounts declared so far.
  // privoxy expects the same lines as the step before it: its start neither adds nor drops one.
  const Step steps[] = {
      {"the boot", [&] { return start_row(root, "mkfiles", rec).status; }, "", ""},
      {"cron", [&] { return start_row(root, "cron", rec).status; }, crontabs, "crontabs:*:::::::\n"},
      {"the share server", [&] { return start_row(root, "samba3", rec).status; }, crontabs + alice,
       "crontabs:*:::::::\nalice:*:::::::\n"},
      {"privoxy", [&] { return start_row(root, "privoxy", rec).status; }, crontabs + alice,
       "crontabs:*:::::::\nalice:*:::::::\n"},
      {"the boot's step again", [&] { return start_row(root, "mkfiles", rec).status; }, crontabs + alice,
       "crontabs:*:::::::\nalice:*:::::::\n"},
      {"a password change",
       [&] {
         int status = setuserpasswd(root, {"root", "n3w pass"}, "", rec).status;
         nvram_set("http_passwd", hash);  // the shadow lines below stay comparable
         // The shadow file still holds the hash of the new password, so it is written again from
         // the restored one. A failed password change is returned as it is, so that the second run
         // cannot hide it.
         return status == 0 ? start_row(root, "mkfiles", rec).status : status;
       },
       crontabs + alice, "crontabs:*:::::::\nalice:*:::::::\n"},
      {"the share user taken off the list",
       [&] {
         // An empty list withdraws alice, while the line cron declared has to stay.
         nvram_set("samba3_users", "[]");
         return start_row(root, "samba3", rec).status;
       },
       crontabs, "crontabs:*:::::::\n"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    ASSERT_EQ(s.run(), 0) << root.log();
    const std::string passwd = root.read("/tmp/etc/passwd");
    EXPECT_EQ(passwd, kPasswd + s.passwd);
    EXPECT_EQ(root.read("/tmp/etc/shadow"), shadow_with(hash) + s.shadow);
    EXPECT_EQ(root.read("/tmp/etc/group"), "root:x:0:\nnobody:x:99:\n");
    // Exactly root and reboot may log in as uid 0; cron's account is locked
    // and has no shell.
    const std::vector<std::string> logins = {"root", "reboot"}, with_cron = {"root", "reboot", "crontabs"};
    // No extra lines are expected before cron has run, so the list is then the two login accounts.
    // alice has uid 1000 and does not appear in it.
    EXPECT_EQ(uid0(passwd), s.passwd.empty() ? logins : with_cron);
    for (const char* f : {"/etc/passwd", "/etc/shadow", "/etc/group"}) {
      struct stat st;
      // lstat looks at the link itself, so a rewrite that replaced it with a regular file is
      // caught even when the contents are right.
      EXPECT_TRUE(lstat(root.at(f).c_str(), &st) == 0 && S_ISLNK(st.st_mode)) << f;
    }
    // An extra consistency check where the machine has pwck; "-r" keeps it from changing the
    // files.
    if (access("/usr/sbin/pwck", X_OK) == 0) {
      EXPECT_EQ(run_program({"pwck", "-r", "-q", root.at("/tmp/etc/passwd"), root.at("/tmp/etc/shadow")}).status, 0);
    }
  }
}

// A damaged declaration adds no line: each entry is checked again as the
// files are written, and only a good one is taken.
TEST(Accounts, DamagedDeclarationAddsNoLine) {
  TempRoot root;
  nrv::test::seed_store({{"router_name", "r"}, {"http_passwd", factory_hash()}});
  ASSERT_EQ(start_row(root, "mkfiles").status, 0);
  // An entry has six fields, name, uid, gid, description, home and shell; the writer adds the "x"
  // after the name. The unmarked lines fail for a space in the name, a uid of 70000, a home
  // without a leading slash and a name already taken.
  root.write("/tmp/etc/accounts.d/broken",
             "evil:0:0:Evil:/:/bin/sh\n"          // uid 0 with a shell
             "root:1:1:Second root:/:/bin/false\n"  // a system account
             "x:1:1:a:b:/:/bin/false\n"              // a field too many
             "bad name:1:1:g:/:/bin/false\n"
             "big:70000:1:g:/:/bin/false\n"
             "rel:5:5:g:var:/bin/false\n"
             "good:5:5:Good:/var:/bin/false\n"
             "good:6:6:Twice:/var:/bin/false\n",
             0600);
  ASSERT_EQ(start_row(root, "mkfiles").status, 0);
  EXPECT_EQ(root.read("/tmp/etc/passwd"), kPasswd + "good:x:5:5:Good:/var:/bin/false\n");
  size_t refused = 0;
  for (size_t at = root.log().find("accounts: an account of broken left out"); at != std::string::npos;
       at = root.log().find("accounts: an account of broken left out", at + 1))
    ++refused;
  // Eight lines were declared and the first "good" was taken, which leaves seven, each with its
  // own log line.
  EXPECT_EQ(refused, 7u) << root.log();
}

TEST(Accounts, RuntimeDirectories) {
  TempRoot root;
  root.write("/var/lock/.keep", "");
  // chmod sets the mode whatever the umask is, so the starting point is the same on each machine.
  chmod(root.at("/var/lock").c_str(), 0755);  // made by the first stage
  chmod(root.path().c_str(), 0755);
  root.write("/tmp/.keep", "");
  chmod(root.at("/tmp").c_str(), 0755);
  nrv::test::seed_store({{"router_name", "r"}, {"http_passwd", factory_hash()}});
  ASSERT_EQ(start_row(root, "mkfiles").status, 0);
  // Directories that mkfiles has to create are private, even /var/lock/subsys, whose existing
  // parent keeps 0755.
  for (const char* d : {"/tmp/root", "/tmp/root/.ssh", "/tmp/etc", "/var/spool/cron/crontabs", "/var/lock/subsys",
                        "/var/lib/misc", "/var/tmp", "/var/log"})
    EXPECT_EQ(mode_of(root, d), 0700) << d;
  EXPECT_EQ(mode_of(root, "/var/lock"), 0755);  // kept
  // Although it existed with 0755, /tmp is opened to all users with the sticky bit, unlike
  // /var/lock.
  EXPECT_EQ(mode_of(root, "/tmp"), 01777);
  EXPECT_EQ(mode_of(root, "/var/spool/cron/crontabs/root"), 0600);
  EXPECT_TRUE(root.exists("/var/log/messages"));
}

}  // namespace
