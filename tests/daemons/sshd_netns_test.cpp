// The sshd member against Debian's dropbear inside a throwaway network and
// mount namespace: a host key is made and kept in the settings, dropbear
// serves exactly that key and lets in the authorized key, and the
// dispatcher's start check leaves a running, unchanged member alone.
//
// The stand-in "dropbear" first on PATH records the member's exact command
// line and adds the test-only words "-F -E" (foreground, log to stderr) and
// "-P" with a pid file under the root, so nothing lands in the host's
// /var/run. Root's home is the router's /tmp/root, bind-mounted over /root
// inside the mount namespace only.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

size_t lines(const std::string& s) { return static_cast<size_t>(std::count(s.begin(), s.end(), '\n')); }

TEST(SshdNetns, DropbearAcceptsTheStoredKeyAndTheStartCheckHolds) {
  if (!nrv::test::can_use_netns()) GTEST_SKIP() << "needs root and network namespaces";
  if (access("/usr/sbin/dropbear", X_OK) != 0 || access("/usr/bin/ssh", X_OK) != 0)
    FAIL() << "needs Debian's dropbear-bin and openssh-client (scripts/deps.sh installs them)";
  TempRoot root;
  const std::string r = root.path();
  root.write("/bin/dropbear",
             "#!/bin/sh\necho \"$@\" >> " + r + "/dropbear.args\n"
             "exec /usr/sbin/dropbear -F -E -P " + r + "/dropbear.pid \"$@\" </dev/null >/dev/null 2>>" + r +
                 "/dropbear.log &\n",
             0755);
  const std::map<std::string, std::string> env{{"PATH", r + "/bin:" + std::string(getenv("PATH"))}};
  ASSERT_EQ(run_program({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", r + "/client"}).status, 0);
  nvram_set("sshd_enable", "1");
  nvram_set("http_username", "$1$abcdefgh$notthefactoryname00000");
  nvram_set("http_passwd", "$1$abcdefgh$notthefactorypass00000");
  nvram_set("sshd_port", "22");
  nvram_set("sshd_rw", "65536");
  nvram_set("sshd_passwd_auth", "0");  // keys only
  nvram_set("sshd_authorized_keys", root.read("/client.pub"));

  EXPECT_IN_NETNS([&] {
    NS_CHECK_EQ(run_service({"sshd", "start"}, env).status, 0);
    std::string stored = nvram_safe_get("sshd_ed25519_host_key");
    NS_CHECK(stored.find("BEGIN OPENSSH PRIVATE KEY") != std::string::npos);
    NS_CHECK(!root.exists("/tmp/tmp_host_key"));
    struct stat st {};
    NS_CHECK_EQ(stat(root.at("/tmp/root/.ssh/ssh_host_ed25519_key").c_str(), &st), 0);
    NS_CHECK_EQ(st.st_mode & 0777, 0600u);
    NS_CHECK_EQ(root.read("/dropbear.args"), "-b " + r + "/tmp/loginprompt -r " + r +
                                                 "/tmp/root/.ssh/ssh_host_ed25519_key -p 22 -W 65536 -s\n");

    // The host key the client trusts is the one kept in the settings.
    root.write("/stored_key", stored, 0600);
    std::string pub = run_program({"ssh-keygen", "-y", "-f", r + "/stored_key"}).out;
    root.write("/known_hosts", "127.0.0.1 " + pub);
    NS_CHECK_EQ(mount(root.at("/tmp/root").c_str(), "/root", nullptr, MS_BIND, nullptr), 0);
    const std::vector<std::string> ssh{"ssh", "-F", "/dev/null", "-i", r + "/client", "-o", "BatchMode=yes",
                                       "-o", "StrictHostKeyChecking=yes", "-o",
                                       "UserKnownHostsFile=" + r + "/known_hosts", "-o", "ConnectTimeout=3",
                                       "root@127.0.0.1", "echo accepted"};
    std::string out;
    for (int i = 0; i < 30 && out.empty(); ++i) {
      out = run_program(ssh).out;
      if (out.empty()) usleep(100000);
    }
    NS_CHECK_EQ(out, "accepted\n");

    // Unchanged keys and dropbear running: the start does nothing; "-f"
    // runs it; after a stop, which forgets the key states, it runs again.
    pid_t first = pidof("dropbear");
    NS_CHECK(first > 0);
    NS_CHECK_EQ(run_service({"sshd", "start"}, env).status, 0);
    NS_CHECK_EQ(lines(root.read("/dropbear.args")), 1u);
    NS_CHECK_EQ(pidof("dropbear"), first);
    NS_CHECK_EQ(run_service({"sshd", "start", "-f"}, env).status, 0);
    NS_CHECK_EQ(lines(root.read("/dropbear.args")), 2u);
    NS_CHECK_EQ(run_service({"sshd", "stop"}, env).status, 0);
    NS_CHECK_EQ(pidof("dropbear"), -1);
    NS_CHECK_EQ(run_service({"sshd", "start"}, env).status, 0);
    NS_CHECK_EQ(lines(root.read("/dropbear.args")), 3u);
    // The key was reused, not made again.
    NS_CHECK_EQ(std::string(nvram_safe_get("sshd_ed25519_host_key")), stored);
    out.clear();
    for (int i = 0; i < 30 && out.empty(); ++i) {
      out = run_program(ssh).out;
      if (out.empty()) usleep(100000);
    }
    NS_CHECK_EQ(out, "accepted\n");
    run_service({"sshd", "stop"}, env);
    NS_CHECK_EQ(pidof("dropbear"), -1);
  });
  for (pid_t p : pids_of("dropbear")) kill(p, SIGKILL);
}

}  // namespace
