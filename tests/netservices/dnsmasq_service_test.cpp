// The dnsmasq rows through the real binary: stand-in daemons on PATH log
// their arguments; stand-in running daemons (scripts under the root, so the
// stop sees only them) show what the stops stop.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "store/nvram.h"
#include "support/testenv.h"

namespace {

using nrv::test::run_program;
using nrv::test::run_service;
using nrv::test::TempRoot;

// "dnsmasq" and "dnscrypt-proxy" stand-ins: started with "--loop" they run
// until stopped; otherwise they append their arguments to <root>/<name>.args
// and, unless asked for a check ("--test", which passes unless the file
// holds "REFUSE"), stay up a moment as a daemon would. `start_fails`: the
// daemon ends at once with an error.
void install_standins(const TempRoot& root, bool start_fails = false) {
  for (std::string name : {"dnsmasq", "dnscrypt-proxy"}) {
    root.write("/bin/" + name,
               "#!/bin/sh\n"
               "if [ \"$1\" = --loop ]; then echo up > " + root.at("/" + name + ".up") +
                   "; trap 'exit 0' TERM; while :; do sleep 0.05; done; fi\n"
                   "echo \"$*\" >> " + root.at("/" + name + ".args") + "\n"
                   "if [ \"$1\" = --test ]; then ! grep -q REFUSE \"$3\" || { echo \"dnsmasq: bad option at line 9\" >&2; "
                   "exit 1; }; echo \"dnsmasq: syntax check OK.\"; exit 0; fi\n" +
                   (start_fails ? "exit 1\n" : "sleep 0.5\n"),
               0755);
  }
}

std::map<std::string, std::string> env_of(const TempRoot& root) {
  return {{"NRV_ROOT", root.path()}, {"PATH", root.at("/bin") + ":" + std::getenv("PATH")}};
}

// The stand-in started by a row runs in the background: wait for its line.
std::string wait_args(const TempRoot& root, const std::string& name) {
  for (int i = 0; i < 200 && !root.exists("/" + name + ".args"); ++i) usleep(10000);
  return root.read("/" + name + ".args");
}

pid_t start_running(const TempRoot& root, const std::string& name) {
  std::string bin = root.at("/bin/" + name);
  pid_t pid = fork();
  if (pid == 0) {
    execl(bin.c_str(), name.c_str(), "--loop", static_cast<char*>(nullptr));
    _exit(127);
  }
  for (int i = 0; i < 400 && !root.exists("/" + name + ".up"); ++i) usleep(5000);
  return pid;
}

bool reaped(pid_t pid) {
  for (int i = 0; i < 300; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return true;
    usleep(10000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return false;
}

void seed_lan() {
  nvram_set("lan_proto", "dhcp");
  nvram_set("lan_ifname", "br0");
  nvram_set("lan_ipaddr", "192.168.1.1");
  nvram_set("lan_netmask", "255.255.255.0");
  nvram_set("lan_domain", "lan");
  nvram_set("router_name", "gw");
  nvram_set("dhcp_start", "192.168.1.100");
  nvram_set("dhcp_num", "50");
  nvram_set("dhcp_lease", "1440");
  nvram_set("static_leasenum", "2");
  nvram_set("static_leases", "00:11:22:33:44:55=nas=192.168.1.20= 00:11:22:33:44:66=nas!=192.168.1.21=");
  nvram_set("wan_get_dns", "1.1.1.1 8.8.8.8");
}

// With "lan_proto" "dhcp" a disabled server is switched on and started: the
// file, the hosts table with the static lease, the resolver files, the lease
// script of the image, and the daemon with the router's path.
TEST(DnsmasqRow, StartSwitchesOnAndStartsWithItsFiles) {
  TempRoot root;
  install_standins(root);
  seed_lan();
  nvram_set("dnsmasq_enable", "0");
  nvram_set("dnsmasq_lease_192.168.1.20", "old dynamic lease");
  auto r = run_service({"dnsmasq", "start"}, env_of(root));
  EXPECT_EQ(r.status, 0) << r.err;
  // Checked by dnsmasq first, then started on the checked file.
  EXPECT_EQ(wait_args(root, "dnsmasq"), "--test -C " + root.at("/tmp/dnsmasq.conf.new") + "\n-u root -g root -C " +
                                            root.at("/tmp/dnsmasq.conf") + "\n");
  EXPECT_FALSE(root.exists("/tmp/dnsmasq.conf.new"));
  EXPECT_STREQ(nvram_safe_get("dnsmasq_enable"), "1");
  EXPECT_FALSE(nvram_exists("dnsmasq_lease_192.168.1.20"));

  std::string conf = root.read("/tmp/dnsmasq.conf");
  EXPECT_NE(conf.find("dhcp-host=00:11:22:33:44:55,nas,192.168.1.20,infinite\n"), std::string::npos) << conf;
  EXPECT_EQ(conf.find("192.168.1.21"), std::string::npos) << conf;
  EXPECT_EQ(root.read("/tmp/hosts"), "127.0.0.1\tlocalhost\n192.168.1.1\tgw\n192.168.1.1\tgw.lan\n192.168.1.20\tnas.lan\n");
  EXPECT_EQ(root.read("/tmp/resolv.dnsmasq"), "nameserver 1.1.1.1\nnameserver 8.8.8.8\n");
  EXPECT_EQ(root.read("/tmp/resolv.conf"), "nameserver 127.0.0.1\n");

  std::ifstream shipped(std::string(NRV_SOURCE_DIR) + "/data/system/etc/lease_update.sh");
  std::stringstream want;
  want << shipped.rdbuf();
  EXPECT_EQ(root.read("/etc/lease_update.sh"), want.str());
  struct stat st {};
  ASSERT_EQ(stat(root.at("/etc/lease_update.sh").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_TRUE(root.exists("/etc/rfc6761.conf"));

  std::string log = root.log();
  EXPECT_NE(log.find("dnsmasq: static_leases: lease 1 skipped: bad host name"), std::string::npos) << log;
  EXPECT_NE(log.find("dnsmasq: dnsmasq successfully started"), std::string::npos) << log;
}

// Switched off with a static LAN: nothing is written or started, and a
// running server (and its DNSCrypt proxy) is stopped with its resolver file.
TEST(DnsmasqRow, DisabledStopsTheRunningServer) {
  TempRoot root;
  install_standins(root);
  nvram_set("lan_proto", "static");
  nvram_set("dnsmasq_enable", "0");
  root.write("/tmp/resolv.dnsmasq", "nameserver 1.1.1.1\n");
  pid_t d = start_running(root, "dnsmasq");
  pid_t c = start_running(root, "dnscrypt-proxy");
  auto r = run_service({"dnsmasq", "start"}, env_of(root));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(reaped(d));
  EXPECT_TRUE(reaped(c));
  EXPECT_FALSE(root.exists("/tmp/dnsmasq.conf"));
  EXPECT_FALSE(root.exists("/tmp/resolv.dnsmasq"));
  EXPECT_FALSE(root.exists("/dnsmasq.args"));
  EXPECT_STREQ(nvram_safe_get("dnsmasq_enable"), "0");
}

// DNSCrypt: the proxy is started on port 30 with the resolver as one
// argument, and the recursive resolver is switched off.
TEST(DnsmasqRow, DnscryptProxyStartsInFront) {
  TempRoot root;
  install_standins(root);
  seed_lan();
  nvram_set("dnsmasq_enable", "1");
  nvram_set("dns_crypt", "1");
  nvram_set("dns_crypt_resolver", "dnscrypt.eu-nl");
  nvram_set("recursive_dns", "1");
  auto r = run_service({"restart_dns", "main"}, env_of(root));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(wait_args(root, "dnscrypt-proxy"),
            "-d -S -a 127.0.0.1:30 -R dnscrypt.eu-nl -L /etc/dnscrypt/dnscrypt-resolvers.csv\n");
  EXPECT_NE(wait_args(root, "dnsmasq").find("-u root -g root -C " + root.at("/tmp/dnsmasq.conf") + "\n"),
            std::string::npos);
  EXPECT_STREQ(nvram_safe_get("recursive_dns"), "0");
  EXPECT_NE(root.read("/tmp/dnsmasq.conf").find("server=127.0.0.1#30\nno-resolv\n"), std::string::npos);
}

// A file dnsmasq's check refuses is not installed: the previous file stays,
// nothing is started and the start is reported as failed. A daemon that
// ends at once is a failed start too.
TEST(DnsmasqRow, RefusedFileKeepsThePreviousOneAndFailedStartsAreReported) {
  TempRoot root;
  install_standins(root);
  seed_lan();
  ASSERT_EQ(run_service({"dnsmasq", "start"}, env_of(root)).status, 0);
  const std::string good = root.read("/tmp/dnsmasq.conf");
  ASSERT_NE(good.find("dhcp-range="), std::string::npos);

  nvram_set("dnsmasq_options", "REFUSE");
  root.write("/dnsmasq.args", "");
  run_service({"dnsmasq", "start"}, env_of(root));
  EXPECT_EQ(root.read("/tmp/dnsmasq.conf"), good);
  EXPECT_FALSE(root.exists("/tmp/dnsmasq.conf.new"));
  EXPECT_EQ(root.read("/dnsmasq.args"), "--test -C " + root.at("/tmp/dnsmasq.conf.new") + "\n") << "not started";
  std::string log = root.log();
  EXPECT_NE(log.find("dnsmasq: dnsmasq --test refused the new configuration (dnsmasq: bad option at line 9), "
                     "kept the previous one\ndnsmasq: error starting dnsmasq\n"),
            std::string::npos)
      << log;

  nvram_set("dnsmasq_options", "");
  install_standins(root, true);
  root.write("/.log", "");
  run_service({"dnsmasq", "start"}, env_of(root));
  log = root.log();
  EXPECT_NE(log.find("dnsmasq: dnsmasq ended right after its start (exit status 1)\ndnsmasq: error starting dnsmasq\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("successfully started"), std::string::npos) << log;
}

TEST(DnsmasqRow, ClearResolvStopsTheServerAndBlanksTheResolver) {
  TempRoot root;
  install_standins(root);
  root.write("/tmp/resolv.conf", "nameserver 1.1.1.1\n");
  pid_t d = start_running(root, "dnsmasq");
  auto r = run_service({"dns_clear_resolv", "start"}, env_of(root));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(reaped(d));
  EXPECT_EQ(root.read("/tmp/resolv.conf"), " ");
}

// The lease script of the image keeps leases in the store: the nvram
// command is the real one, values are quoted in the script.
TEST(LeaseScript, AddInitDel) {
  TempRoot root;
  std::string script = std::string(NRV_SOURCE_DIR) + "/data/system/etc/lease_update.sh";
  std::map<std::string, std::string> env = {{"NRV_ROOT", root.path()},
                                            {"PATH", std::string(NRV_BUILD_DIR) + ":/usr/bin:/bin"},
                                            {"DNSMASQ_LEASE_EXPIRES", "1700000000"}};
  auto r = run_program({"/bin/sh", script, "add", "00:11:22:33:44:55", "192.168.1.50", "$(touch " + root.at("/pwned") + ")"}, env);
  EXPECT_EQ(r.status, 0) << r.err;
  nrv::nvram_reset_for_tests();
  const std::string name = "$(touch " + root.at("/pwned") + ")";
  EXPECT_EQ(nvram_safe_get("dnsmasq_lease_192.168.1.50"), "1700000000 00:11:22:33:44:55 192.168.1.50 " + name + " *");
  run_program({"/bin/sh", script, "old", "00:11:22:33:44:66", "192.168.1.51"}, env);
  r = run_program({"/bin/sh", script, "init"}, env);
  EXPECT_EQ(r.out, "1700000000 00:11:22:33:44:55 192.168.1.50 " + name +
                       " *\n"
                       "1700000000 00:11:22:33:44:66 192.168.1.51 * *\n");
  run_program({"/bin/sh", script, "del", "00:11:22:33:44:55", "192.168.1.50"}, env);
  nrv::nvram_reset_for_tests();
  EXPECT_FALSE(nvram_exists("dnsmasq_lease_192.168.1.50"));
  EXPECT_FALSE(root.exists("/pwned"));
}

}  // namespace
