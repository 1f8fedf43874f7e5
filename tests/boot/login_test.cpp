// The account files as a real login program reads them: dropbear in a
// throwaway namespace, with the generated passwd and shadow files mounted
// over the namespace's own /etc/passwd and /etc/shadow; dbclient logs in as
// root on loopback. Also checked by pwck and grpck.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>

#include "boot/store_fixture.h"
#include "support/netns.h"

namespace {

using nrv::test::run_program;
using nrv::test::TempRoot;

bool have(const char* prog) { return run_program({"sh", "-c", std::string("command -v ") + prog}).status == 0; }

// Logs in as root with `password` and runs "echo login-ok"; the output.
std::string login(const TempRoot& root, const std::string& password) {
  std::string out;
  for (int attempt = 0; attempt < 20; ++attempt) {  // until the server listens
    auto r = run_program({"timeout", "10", "dbclient", "-y", "-y", "-p", "2222", "root@127.0.0.1", "echo login-ok"},
                         {{"DROPBEAR_PASSWORD", password}, {"HOME", root.path()}});
    out = r.out;
    if (r.err.find("Connection refused") == std::string::npos) break;
    usleep(100000);
  }
  return out;
}

TEST(AccountLogin, PasswdAndShadowAcceptedByRealPrograms) {
  if (!nrv::test::can_use_netns()) GTEST_SKIP() << "needs root and namespaces";
  if (!have("dropbear") || !have("dbclient") || !have("dropbearkey") || !have("pwck"))
    GTEST_SKIP() << "needs dropbear-bin and passwd (dropbear, dbclient, dropbearkey, pwck)";
  struct Case {
    const char* http_passwd;  // null: set with setuserpasswd to "s3cret"
    const char* password;
    bool in;
  } cases[] = {
      {nullptr, "s3cret", true}, {nullptr, "wrong", false}, {"", "", false}, {"", "x", false}, {"!", "!", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.http_passwd ? c.http_passwd : "(setuserpasswd)") + " / " + c.password);
    TempRoot root;
    nrv::test::seed_store({{"router_name", "r"}});
    if (c.http_passwd) {
      nvram_set("http_passwd", c.http_passwd);
      ASSERT_EQ(nrv::test::start_row(root, "mkfiles").status, 0);
    } else {
      ASSERT_EQ(nrv::test::run_service({"setuserpasswd", "main", "root", "s3cret"}, {{"NRV_ROOT", root.path()}}).status,
                0);
    }
    EXPECT_EQ(run_program({"pwck", "-r", "-q", root.at("/tmp/etc/passwd"), root.at("/tmp/etc/shadow")}).status, 0);
    EXPECT_EQ(run_program({"grpck", "-r", root.at("/tmp/etc/group")}).status, 0);
    ASSERT_EQ(run_program({"dropbearkey", "-t", "ed25519", "-f", root.at("/hostkey")}).status, 0);

    std::string failures = nrv::test::run_in_netns([&] {
      nrv::test::sh("mount --bind " + root.at("/tmp/etc/passwd") + " /etc/passwd");
      nrv::test::sh("mount --bind " + root.at("/tmp/etc/shadow") + " /etc/shadow");
      nrv::test::sh("dropbear -E -T 2 -p 127.0.0.1:2222 -r " + root.at("/hostkey") + " -P " + root.at("/db.pid") +
                    " </dev/null >/dev/null 2>" + root.at("/db.log"));
      std::string out = login(root, c.password);
      NS_CHECK_EQ(out == "login-ok\n", c.in);
      long pid = std::atol(root.read("/db.pid").c_str());
      if (pid > 1) kill(static_cast<pid_t>(pid), SIGTERM);
    });
    EXPECT_EQ(failures, "") << root.read("/db.log");
  }
}

}  // namespace
