// The RADIUS server for real, inside a throwaway network namespace: the tree
// copied to flash from an image made of Debian's FreeRADIUS files, the
// server certificate made by the certificate step, "freeradius -C" on the
// result ("-CX": the verdict goes to the terminal), and radtest logins: the right password is accepted, a wrong one
// and the password that would read as a directive are refused, and so is
// a user named DEFAULT (the users file's match-all entry); the
// accounting listener keeps its own port.
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <string>

#include "platform/sys/proc.h"
#include "store/nvram.h"
#include "support/netns.h"
#include "support/testenv.h"

namespace {

using nrv::test::run_program;
using nrv::test::sh;
using nrv::test::TempRoot;

// The router's image as Debian's files make it: the server reads its tree
// on flash, runs as root, keeps its run and log files under the root, and
// its EAP module uses the certificates the certificate step makes.
void make_image(const TempRoot& root) {
  root.write("/etc/.keep", "");
  run_program({"cp", "-r", "/etc/freeradius/3.0", root.at("/etc/freeradius")});
  const std::string conf = root.at("/etc/freeradius/radiusd.conf");
  const std::string eap = root.at("/etc/freeradius/mods-available/eap");
  run_program({"sed", "-i",
               "-e", "s|^raddbdir = .*|raddbdir = " + root.at("/jffs/etc/freeradius") + "|",
               "-e", "s|^logdir = .*|logdir = " + root.at("/var/log/freeradius") + "|",
               "-e", "s|^run_dir = .*|run_dir = " + root.at("/var/run/freeradius") + "|",
               "-e", "/^\\s*user = freerad/d", "-e", "/^\\s*group = freerad/d", conf});
  run_program({"sed", "-i",
               "-e", "s|^\\(\\s*private_key_file = \\).*|\\1${certdir}/server.pem|",
               "-e", "s|^\\(\\s*certificate_file = \\).*|\\1${certdir}/server.pem|",
               "-e", "s|^\\(\\s*ca_file = \\).*|\\1${cadir}/ca.pem|", eap});
  // The image ships no certificates: the first start makes them.
  for (const char* f : {"server.pem", "server.key", "ca.pem", "ca.key", "server.crt"})
    unlink(root.at(std::string("/etc/freeradius/certs/") + f).c_str());
  root.write("/var/log/freeradius/.keep", "");
  root.write("/var/run/freeradius/.keep", "");
  root.write("/jffs/.keep", "");
  root.write("/bin/.keep", "");
  symlink("/usr/sbin/freeradius", root.at("/bin/radiusd").c_str());
}

std::string verdict(const nrv::test::RunResult& r) {
  if (r.out.find("Received Access-Accept") != std::string::npos) return "accept";
  if (r.out.find("Received Access-Reject") != std::string::npos) return "reject";
  return "status " + std::to_string(r.status) + ": " + r.out + r.err;
}

nrv::test::RunResult radtest(const std::string& user, const std::string& password) {
  return run_program({"radtest", "-t", "pap", user, password, "127.0.0.1", "0", "testing-secret", "0", "127.0.0.1"});
}

// radtest's verdict on a log-in: "accept", "reject" or what it printed.
std::string login(const std::string& user, const std::string& password) { return verdict(radtest(user, password)); }

// radtest pastes the password into its request text unquoted: a password
// with a quote goes through radclient, escaped as its request syntax wants.
std::string login_quoted(const std::string& user, const std::string& password) {
  std::string escaped;
  for (char c : password) escaped += (c == '"' || c == '\\') ? std::string("\\") + c : std::string(1, c);
  return verdict(run_program({"radclient", "-x", "127.0.0.1", "auth", "testing-secret"}, {},
                             "User-Name = \"" + user + "\"\nUser-Password = \"" + escaped + "\"\n"));
}

TEST(RadiusNetns, RightPasswordAcceptedWrongAndInjectedRefused) {
  if (!nrv::test::can_use_netns()) GTEST_SKIP() << "needs root and network namespaces";
  for (const char* bin : {"/usr/sbin/freeradius", "/usr/bin/radtest"})
    ASSERT_EQ(access(bin, X_OK), 0) << bin << " is not installed (scripts/deps.sh installs it)";
  TempRoot root;
  make_image(root);
  const std::string injected = "secret\", Auth-Type := Accept";
  for (auto [k, v] : {std::pair<const char*, std::string>{"radius_enabled", "1"},
                      {"jffs_mounted", "1"},
                      {"radius_port", "1812"},
                      {"radius_passphrase", "radpass9"},
                      {"radius_clients", R"([{"client":"127.0.0.1","secret":"testing-secret"},)"
                                         R"({"client":"10.0.0.0/8","secret":"other \"secret\\"}])"},
                      {"radius_users", R"([{"user":"alice","password":"wonderland"},)"
                                       R"({"user":"bob","password":"secret\", Auth-Type := Accept"},)"
                                       R"({"user":"quote","password":"pass\"word\\"},)"
                                       R"({"user":"fast","password":"pw","downstream":4294967,"upstream":4294967},)"
                                       R"({"user":"DEFAULT","password":"open"},)"
                                       R"({"user":"faster","password":"pw","downstream":4294968}])"}})
    nvram_set(k, v);
  const std::map<std::string, std::string> env = {{"PATH", root.at("/bin") + ":" + std::string(getenv("PATH"))}};
  EXPECT_IN_NETNS([&] {
    sh("mount -t tmpfs tmpfs /var/run && mount -t tmpfs tmpfs /var/log");
    auto start = nrv::test::run_service({"freeradius", "start"}, env);
    NS_CHECK_EQ(start.status, 0);
    // Only the user named DEFAULT (the users file's match-all entry) and the
    // speed beyond the 32-bit attribute are refused.
    const std::string refused =
        "freeradius: radius_users: entry 5 refused: user name \"DEFAULT\"\n"
        "freeradius: radius_users: entry 6 refused: the speeds of faster\n";
    const std::string log = root.read("/.log");
    NS_CHECK_EQ(log.substr(0, refused.size()), refused);
    NS_CHECK_EQ(log.find("refused", refused.size()), std::string::npos);
    // The certificate step made the server's certificate with the pass phrase.
    NS_CHECK(root.exists("/jffs/etc/freeradius/certs/server.pem"));
    auto check = run_program({"freeradius", "-CX", "-d", root.at("/jffs/etc/freeradius")});
    NS_CHECK_EQ(check.status, 0);
    if (check.status != 0) nrv::test::ns_fail(__FILE__, __LINE__, check.out + check.err + root.read("/.log"));
    NS_CHECK((check.out + check.err).find("Configuration appears to be OK") != std::string::npos);
    std::string first;
    for (int i = 0; i < 50 && (first = login("alice", "wonderland")) != "accept"; ++i) usleep(100 * 1000);
    NS_CHECK_EQ(first, "accept");
    NS_CHECK_EQ(login("alice", "wrong"), "reject");
    NS_CHECK_EQ(login("bob", "anything"), "reject");
    NS_CHECK_EQ(login("bob", "secret"), "reject");
    NS_CHECK_EQ(login_quoted("bob", "secret"), "reject");
    NS_CHECK_EQ(login_quoted("bob", injected), "accept");
    NS_CHECK_EQ(login_quoted("quote", "pass\"word\\"), "accept");
    NS_CHECK_EQ(login_quoted("quote", "pass\"word"), "reject");
    NS_CHECK_EQ(login("nobody", "wonderland"), "reject");
    NS_CHECK_EQ(login("stranger", "open"), "reject");
    // The highest limit reaches the client whole (one more would wrap the
    // 32-bit attribute: 704 bit/s).
    const std::string fast = radtest("fast", "pw").out;
    NS_CHECK(fast.find("Received Access-Accept") != std::string::npos);
    NS_CHECK(fast.find("WISPr-Bandwidth-Max-Down = 4294967000") != std::string::npos);
    // Only the authentication listener moved: accounting is still on 1813.
    NS_CHECK(sh("ss -Hlun").find(":1813 ") != std::string::npos);
    NS_CHECK_EQ(nrv::test::run_service({"freeradius", "stop"}, env).status, 0);
    NS_CHECK_EQ(pidof("radiusd"), -1);
  });
}

}  // namespace
