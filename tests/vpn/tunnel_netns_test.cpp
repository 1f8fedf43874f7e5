// The server and the client from their settings, connected for real by
// OpenVPN in two namespaces over a veth with tun; then logins by user name
// and password; then the modes of every secret file, and no secret in a log
// or on a command line.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <dirent.h>

#include <string>

#include "platform/sys/proc.h"
#include "vpn/vpn_bed.h"

namespace {

using vpntest::has;
using vpntest::VpnBed;

TEST(VpnTunnel, ServerAndClientFromSettingsConnect) {
  VpnBed bed;
  if (!bed.ok()) GTEST_SKIP() << bed.why();
  EXPECT_EQ(bed.start(bed.server(), "openvpnserver").status, 0) << bed.server().log();
  ASSERT_EQ(bed.wait_log(bed.server(), {"Initialization Sequence Completed", "Exiting"}),
            "Initialization Sequence Completed")
      << bed.server().read("/ovpn.log");
  // The mended file: no DH file, so the server offers elliptic-curve exchange.
  EXPECT_TRUE(has(bed.server().read("/tmp/openvpn/openvpn.conf"), "\ndh none\n"));
  ASSERT_TRUE(bed.connect()) << bed.client().read("/ovpn.log") << bed.client().log();

  EXPECT_EQ(bed.sh("cl", "ping -q -c 2 -W 3 10.8.0.1 >/dev/null").status, 0);
  // The server's LAN, pushed as a route and installed by the client.
  EXPECT_EQ(bed.sh("cl", "ip -4 route show 192.168.2.0/24").out, "192.168.2.0/24 via 10.8.0.1 dev tun1 \n");
  EXPECT_EQ(bed.sh("cl", "ping -q -c 1 -W 3 192.168.2.1 >/dev/null").status, 0);
  // The route scripts ran with the far end's values: the server's tunnel
  // device joined the DNS server's interfaces, the client took the pushed
  // DNS server (this program called back by its absolute path).
  vpntest::use_root(bed.server());
  EXPECT_STREQ(nvram_safe_get("dnsmasq_addifvpn"), "tun2");
  vpntest::use_root(bed.client());
  EXPECT_STREQ(nvram_safe_get("openvpn_get_dns"), "10.8.0.1");
  EXPECT_EQ(bed.client().read("/tmp/resolv.dnsmasq"), "nameserver 10.8.0.1\n");
  EXPECT_EQ(bed.sh("cl", "ip -4 route show 10.8.0.1").out, "10.8.0.1 dev tun1 scope link \n");
  // The anti-spoofing rule with the tunnel's address, and NAT out of it.
  EXPECT_TRUE(has(bed.sh("cl", "iptables -t raw -S PREROUTING").out, "-A PREROUTING -d 10.8.0.0/24 ! -i tun1 -j DROP"));
  EXPECT_TRUE(has(bed.sh("cl", "iptables -t nat -S POSTROUTING").out, "-A POSTROUTING -o tun1 -j MASQUERADE"));

  // A second start (the WAN-up starts the client each time) restarts it:
  // one client, never two on one device.
  vpntest::use_root(bed.client());
  const pid_t first = pidof("openvpn");
  ASSERT_TRUE(bed.connect()) << bed.client().read("/ovpn.log");
  EXPECT_EQ(pids_of("openvpn").size(), 1u);
  EXPECT_NE(pidof("openvpn"), first);
  EXPECT_EQ(bed.sh("cl", "ping -q -c 1 -W 3 10.8.0.1 >/dev/null").status, 0);

  // A firewall load replaces the tables; the client's lines come back after it.
  EXPECT_EQ(bed.service(bed.client(), {"firewall", "start"}).status, 0) << bed.client().log();
  EXPECT_TRUE(has(bed.sh("cl", "iptables -t nat -S POSTROUTING").out, "-A POSTROUTING -o tun1 -j MASQUERADE"));
  EXPECT_TRUE(has(bed.sh("cl", "iptables -t raw -S PREROUTING").out, "-A PREROUTING -d 10.8.0.0/24 ! -i tun1 -j DROP"));
  EXPECT_EQ(bed.sh("cl", "ping -q -c 1 -W 3 10.8.0.1 >/dev/null").status, 0)
      << bed.client().read("/tmp/.ipt");

  // Stopped, the client takes its rules along and restores the resolver list.
  EXPECT_EQ(bed.service(bed.client(), {"openvpn", "stop"}).status, 0);
  EXPECT_FALSE(has(bed.sh("cl", "iptables -t raw -S PREROUTING; iptables -t nat -S POSTROUTING").out, "tun1"));
  EXPECT_FALSE(bed.client().exists("/tmp/openvpncl/client.key"));
  vpntest::use_root(bed.client());
  EXPECT_EQ(nvram_get("openvpn_get_dns"), nullptr);
}

// The user check compares strings: "????????????" and "*" are passwords like
// any other, and alice's twelve-character password is hers alone.
TEST(VpnTunnel, UserAndPasswordLogin) {
  VpnBed bed;
  if (!bed.ok()) GTEST_SKIP() << bed.why();
  vpntest::set_all(bed.server(), {{"openvpn_enuserpass", "1"},
                                  {"openvpn_userpassnum", "2"},
                                  {"openvpn_userpass", "alice=correcthorse bob=hunter2"}});
  ASSERT_EQ(bed.start(bed.server(), "openvpnserver").status, 0);
  ASSERT_EQ(bed.wait_log(bed.server(), {"Initialization Sequence Completed"}), "Initialization Sequence Completed");
  // The client has no certificate of its own: the password is all it shows.
  vpntest::set_all(bed.client(), {{"openvpncl_client", ""}, {"openvpncl_key", ""}, {"openvpncl_upauth", "1"},
                                  {"openvpncl_user", "alice"}});
  const struct {
    const char* pass;
    bool in;
  } cases[] = {{"correcthorse", true}, {"????????????", false}, {"*", false}, {"correcthors", false},
               {"hunter2", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pass);
    vpntest::set_all(bed.client(), {{"openvpncl_pass", c.pass}});
    bed.start(bed.client(), "openvpn");
    const std::string got = bed.wait_log(bed.client(), {"Initialization Sequence Completed", "AUTH_FAILED"}, 20);
    EXPECT_EQ(got, c.in ? "Initialization Sequence Completed" : "AUTH_FAILED") << bed.client().read("/ovpn.log");
    if (c.in) {
      EXPECT_EQ(bed.sh("cl", "ping -q -c 1 -W 3 10.8.0.1 >/dev/null").status, 0);
    } else {
      EXPECT_TRUE(bed.wait_log(bed.server(), {"Auth Username/Password verification failed"}) != "")
          << bed.server().read("/ovpn.log");
    }
    bed.service(bed.client(), {"openvpn", "stop"});
  }
  // Bob logs in with his own password.
  vpntest::set_all(bed.client(), {{"openvpncl_user", "bob"}, {"openvpncl_pass", "hunter2"}});
  EXPECT_TRUE(bed.connect()) << bed.client().read("/ovpn.log");
}

mode_t mode_of(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// The command lines of every process in a namespace.
std::string command_lines(const VpnBed& bed, const std::string& ns) {
  return bed.sh(ns, "for p in $(ip netns pids " + bed.name(ns) + "); do tr '\\0' ' ' < /proc/$p/cmdline; echo; done").out;
}

// Every file that holds a key, a password or the management password is
// 0600 (the scripts 0700, the directories 0700), and no secret shows in a
// log of the program or of OpenVPN, nor on the command line of a process of
// either router, while the tunnel is up.
TEST(VpnTunnel, SecretsStayInTheirFiles) {
  VpnBed bed;
  if (!bed.ok()) GTEST_SKIP() << bed.why();
  const std::string ta = bed.server().at("/ta.key");
  nrv::test::run_program({"openvpn", "--genkey", "secret", ta});
  const std::string ta_key = bed.server().read("/ta.key");
  ASSERT_FALSE(ta_key.empty());
  const std::string static_key = "-----BEGIN OpenVPN Static key V1-----\n" + std::string(32, 'b') +
                                 "\n-----END OpenVPN Static key V1-----\n";
  const std::string password = "Pa55-w0rd-of-alice";
  vpntest::set_all(bed.server(), {{"openvpn_enuserpass", "1"},
                                  {"openvpn_userpassnum", "1"},
                                  {"openvpn_userpass", "alice=" + password},
                                  {"openvpn_tlsauth", ta_key},
                                  {"openvpn_tls_btn", "1"},
                                  {"openvpn_pkcs12", "PKCS12-BUNDLE-SECRET"},
                                  {"openvpn_static", static_key},
                                  {"openvpn_dh", "DH-PARAMETERS"},
                                  {"openvpn_dh_btn", "1"},
                                  {"openvpn_crl", ""}});
  vpntest::set_all(bed.client(), {{"openvpncl_upauth", "1"},
                                  {"openvpncl_user", "alice"},
                                  {"openvpncl_pass", password},
                                  {"openvpncl_tlsauth", ta_key},
                                  {"openvpncl_tls_btn", "1"},
                                  {"openvpncl_pkcs12", "PKCS12-BUNDLE-SECRET"},
                                  {"openvpncl_static", static_key}});
  ASSERT_EQ(bed.start(bed.server(), "openvpnserver").status, 0);
  ASSERT_EQ(bed.wait_log(bed.server(), {"Initialization Sequence Completed"}), "Initialization Sequence Completed");
  ASSERT_TRUE(bed.connect()) << bed.client().read("/ovpn.log");

  const struct {
    const vpntest::TempRoot& root;
    const char* dir;
    std::vector<const char*> secret, script;
  } instances[] = {
      {bed.server(), "/tmp/openvpn",
       {"dh.pem", "ca.crt", "cert.pem", "key.pem", "ta.key", "cert.p12", "static.key", "openvpn.conf", "management.pw",
        "openvpn-auth"},
       {"route-up.sh", "route-down.sh", "quickAuth.sh", "clcon.sh", "cldiscon.sh"}},
      {bed.client(), "/tmp/openvpncl",
       {"ca.crt", "client.crt", "client.key", "ta.key", "cert.p12", "static.key", "openvpn.conf", "management.pw",
        "credentials"},
       {"route-up.sh", "route-down.sh"}},
  };
  for (const auto& in : instances) {
    const std::string dir = in.root.at(in.dir);
    EXPECT_EQ(mode_of(dir), 0700u) << dir;
    for (const char* f : in.secret) EXPECT_EQ(mode_of(dir + "/" + f), 0600u) << dir << "/" << f;
    for (const char* f : in.script) EXPECT_EQ(mode_of(dir + "/" + f), 0700u) << dir << "/" << f;
  }
  // The management interface answers on loopback only, and to nobody
  // without its password.
  const char* talk = R"(
import socket, sys, time
s = socket.create_connection(('127.0.0.1', 16), 3)
s.sendall(sys.argv[1].encode().replace(b'|', b'\n'))
time.sleep(0.5)
s.settimeout(1)
out = b''
try:
    while True:
        d = s.recv(4096)
        if not d: break
        out += d
except OSError: pass
print(out.decode(errors='replace'))
)";
  const std::string refused = bed.run("cl", {"python3", "-c", talk, "status|"}).out;
  EXPECT_TRUE(has(refused, "ENTER PASSWORD:")) << refused;
  EXPECT_FALSE(has(refused, "OpenVPN STATISTICS")) << refused;
  const std::string pw = bed.client().read("/tmp/openvpncl/management.pw");
  const std::string admitted = bed.run("cl", {"python3", "-c", talk, pw.substr(0, pw.size() - 1) + "|status|"}).out;
  EXPECT_TRUE(has(admitted, "OpenVPN STATISTICS")) << admitted;
  const std::string listening = bed.sh("cl", "ss -Hltn 'sport = :16' | awk '{print $4}'").out;
  EXPECT_EQ(listening, "127.0.0.1:16\n");

  // A line from inside each secret.
  auto inner = [](const std::string& pem) { return pem.substr(pem.find('\n') + 1, 24); };
  const std::vector<std::string> secrets = {password,           inner(bed.pki().server_key),
                                            inner(bed.pki().client_key), inner(ta_key),
                                            inner(static_key),  "PKCS12-BUNDLE-SECRET",
                                            bed.server().read("/tmp/openvpn/management.pw").substr(0, 24)};
  const std::string seen = bed.server().log() + bed.client().log() + bed.server().read("/tools.log") +
                           bed.client().read("/tools.log") + bed.server().read("/ovpn.log") +
                           bed.client().read("/ovpn.log") + command_lines(bed, "srv") + command_lines(bed, "cl");
  EXPECT_TRUE(has(command_lines(bed, "cl"), "--config " + bed.client().at("/tmp/openvpncl/openvpn.conf") + " --daemon"));
  for (const auto& s : secrets) {
    ASSERT_GE(s.size(), 8u);
    EXPECT_FALSE(has(seen, s)) << "a secret shows: " << s;
  }
}

}  // namespace
