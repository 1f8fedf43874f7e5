// The remote shells of a router in its own namespace, reached from a LAN
// host in another: Debian's dropbear and busybox's telnetd run what the
// rows start. A real SSH login with an authorised key; and the factory
// password guard as a table: both stored hashes the factory ones, only the
// user name changed, the password changed. Only the last opens port 22 and
// port 23 to the LAN host.
//
// Test-only words: the stand-in "dropbear" adds "-P" with a pid file under
// the root (Debian's default is the host's /var/run). Root's home is the
// router's /tmp/root, bind-mounted over /root in the router's mount
// namespace only, where dropbear then finds the authorised keys.
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "platform/sys/crypt.h"
#include "store/defaults.h"
#include "store/nvram.h"
#include "support/netbed.h"
#include "support/testenv.h"

namespace {

using nrv::test::RouterBed;
using nrv::test::run_program;
using nrv::test::TempRoot;

std::string hash_of(const char* text) {
  char buf[40];
  return zencrypt(text, buf) ? buf : "";
}

class RemoteShells : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!bed_.ok()) GTEST_SKIP() << bed_.why();
    if (access("/usr/sbin/dropbear", X_OK) != 0 || access("/usr/bin/ssh", X_OK) != 0 ||
        run_program({"busybox", "telnetd", "--help"}).err.find("telnetd") == std::string::npos)
      FAIL() << "needs Debian's dropbear-bin, openssh-client and busybox-static (scripts/deps.sh installs them)";
    const std::string r = root_.path();
    root_.write("/bin/dropbear", "#!/bin/sh\nexec /usr/sbin/dropbear -P " + r + "/dropbear.pid \"$@\"\n", 0755);
    ASSERT_EQ(symlink("/bin/busybox", root_.at("/bin/telnetd").c_str()), 0);
    ASSERT_EQ(run_program({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", r + "/client"}).status, 0);
    root_.write("/tmp/root/.ssh/.keep", "");
    chmod(root_.at("/tmp/root").c_str(), 0700);
    chmod(root_.at("/tmp/root/.ssh").c_str(), 0700);
    env_ = {{"NRV_ROOT", r}, {"NRV_LOG", root_.at("/.log")},
            {"PATH", r + "/bin:" + std::string(NRV_BUILD_DIR) + ":" + std::getenv("PATH")}};
    ASSERT_EQ(bed_.sh("router", "ip addr add 192.168.1.1/24 dev ixp0").status, 0);
    ASSERT_EQ(bed_.sh("lan", "ip addr add 192.168.1.2/24 dev eth0").status, 0);
    nvram_set("telnetd_enable", "1");
    nvram_set("sshd_enable", "1");
    nvram_set("sshd_port", "22");
    nvram_set("sshd_rw", "24576");
    nvram_set("sshd_passwd_auth", "0");
    nvram_set("sshd_authorized_keys", root_.read("/client.pub"));
    nvram_set("http_factory_username", nrv::builtin_default("http_factory_username"));
    nvram_set("http_factory_passwd", nrv::builtin_default("http_factory_passwd"));
    nvram_set("factory_password", nrv::builtin_default("factory_password"));
  }

  // Starts (or stops) both shells inside the router's namespace, with root's
  // home bound over /root there.
  void rows(const char* method) {
    for (const char* row : {"telnetd", "sshd"}) {
      auto res = bed_.run("router", {"sh", "-c", "mount --bind \"$1\" /root && exec service \"$2\" \"$3\"", "sh",
                                     root_.at("/tmp/root"), row, method},
                          env_);
      EXPECT_EQ(res.status, 0) << row << " " << method << ": " << res.err;
    }
  }

  std::string login() {
    const std::string r = root_.path();
    std::string out;
    for (int i = 0; i < 30 && out.empty(); ++i) {
      out = bed_.run("lan", {"ssh", "-F", "/dev/null", "-i", r + "/client", "-o", "BatchMode=yes", "-o",
                             "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null", "-o", "ConnectTimeout=3",
                             "root@192.168.1.1", "echo accepted"})
                .out;
      if (out.empty()) usleep(100000);
    }
    return out;
  }

  RouterBed bed_{"shells"};
  TempRoot root_;
  std::map<std::string, std::string> env_;
};

TEST_F(RemoteShells, KeyLoginAndTheFactoryPasswordGuard) {
  const std::string factory_user = nrv::builtin_default("http_factory_username");
  const std::string factory_pass = nrv::builtin_default("http_factory_passwd");
  struct Case {
    const char* name;
    std::string user_hash, pass_hash;
    bool open;
  };
  const Case cases[] = {
      {"both hashes the factory ones", factory_user, factory_pass, false},
      {"only the user name changed", hash_of("alice"), factory_pass, false},
      {"the password changed", factory_user, hash_of("n3w pass"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    nvram_set("http_username", c.user_hash);
    nvram_set("http_passwd", c.pass_hash);
    rows("start");
    std::vector<int> open;
    for (int i = 0; i < 20; ++i) {
      open = bed_.tcp_open("lan", "192.168.1.1", {22, 23});
      if (!c.open || open.size() == 2) break;
      usleep(100000);
    }
    EXPECT_EQ(open, c.open ? std::vector<int>({22, 23}) : std::vector<int>{});
    if (c.open) {
      EXPECT_EQ(login(), "accepted\n");
    }
    rows("stop");
    EXPECT_EQ(bed_.tcp_open("lan", "192.168.1.1", {22, 23}), std::vector<int>{});
  }
  // The host key was made once and kept: the login above used it.
  nrv::nvram_reset_for_tests();
  EXPECT_NE(std::string(nvram_safe_get("sshd_ed25519_host_key")).find("BEGIN OPENSSH PRIVATE KEY"), std::string::npos);
}

}  // namespace
