// Dynamic DNS: the client's file for each family of providers as case files
// (ddns_golden/*.case), every provider index read by inadyn's own check, the
// row through the real binary (file mode, command line, the cache kept in
// the settings across restarts) and the address check.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include "netservices/ddns.h"
#include "netservices/ddns_providers.h"
#include "store/nvram.h"
#include "support/case_file.h"
#include "support/ipv6_check.h"
#include "support/netns.h"
#include "support/testenv.h"

namespace {

using nrv::test::CaseFile;
using nrv::test::TempRoot;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The file for the settings now, with the root prefix taken out of the
// paths it names; none when refused.
std::optional<std::string> conf_now(const TempRoot& root) {
  auto p = nrv::ddns::current_provider();
  if (!p) return std::nullopt;
  auto conf = nrv::ddns::build_inadyn_conf(*p);
  if (!conf) return conf;
  std::string out = *conf;
  for (size_t at; (at = out.find(root.path())) != std::string::npos;) out.erase(at, root.path().size());
  return out;
}

struct Case {
  CaseFile file;
  std::optional<std::string> built;
  std::string log;
};

std::vector<Case> all_cases() {
  std::vector<Case> out;
  for (const auto& path : nrv::test::case_files_in("tests/netservices/ddns_golden")) {
    TempRoot root;
    Case c{nrv::test::read_case_file(path, {"settings", "log", "inadyn.conf"}), {}, {}};
    nvram_clear();
    for (const auto& [k, v] : c.file.pairs("settings")) nvram_set(k, v);
    c.built = conf_now(root);
    c.log = root.log();
    out.push_back(std::move(c));
  }
  return out;
}

TEST(Ddns, GoldenCases) {
  auto cases = all_cases();
  ASSERT_GE(cases.size(), 12u);
  for (const Case& c : cases) {
    if (std::getenv("NRV_UPDATE_GOLDEN")) {
      const std::string path = std::string(NRV_SOURCE_DIR) + "/tests/netservices/ddns_golden/" + c.file.name;
      std::ifstream in(path);
      std::stringstream head;
      for (std::string line; std::getline(in, line) && line != "# inadyn.conf";) head << line << "\n";
      std::ofstream(path) << head.str() << (c.built ? "# inadyn.conf\n" + *c.built : "");
      continue;
    }
    ASSERT_EQ(c.built.has_value(), c.file.has("inadyn.conf")) << c.file.name << "\n" << c.log;
    if (c.built) {
      EXPECT_EQ(*c.built, c.file.sections.at("inadyn.conf")) << c.file.name;
    }
    for (const auto& want : c.file.lines("log"))
      EXPECT_NE(c.log.find(want), std::string::npos) << c.file.name << ": log lacks " << want << "\n" << c.log;
  }
}

TEST(Ddns, EveryCasePassesInadynsCheck) {
  if (!nrv::test::have_inadyn()) GTEST_SKIP() << "inadyn is not installed";
  TempRoot root;
  for (const Case& c : all_cases()) {
    if (!c.built) continue;
    std::string out;
    EXPECT_TRUE(nrv::test::inadyn_accepts(*c.built, root, &out)) << c.file.name << ":\n" << out << *c.built;
  }
}

// The provider table: 64 IPv4 names (all but the custom provider 5), IPv6
// names at 44 indexes, no name twice in one column.
TEST(Ddns, ProviderTable) {
  auto names = nrv::ddns::provider_names();
  ASSERT_EQ(names.size(), 66u);
  const std::set<int> v6 = {2,  3,  4,  6,  7,  8,  9,  10, 11, 12, 13, 14, 16, 17, 19, 20, 21, 24, 25, 26, 27, 29,
                            32, 33, 34, 36, 37, 38, 39, 40, 42, 43, 44, 45, 46, 47, 49, 54, 56, 59, 60, 62, 63, 64};
  std::set<std::string> seen4, seen6;
  for (int i = 1; i <= 65; ++i) {
    EXPECT_EQ(names[i].ipv4 != nullptr, i != 5) << i;
    EXPECT_EQ(names[i].ipv6 != nullptr, v6.count(i) == 1) << i;
    if (names[i].ipv4) {
      EXPECT_TRUE(seen4.insert(names[i].ipv4).second) << names[i].ipv4;
    }
    if (names[i].ipv6) {
      EXPECT_TRUE(seen6.insert(names[i].ipv6).second) << names[i].ipv6;
    }
  }
  EXPECT_EQ(seen4.size(), 64u);
  EXPECT_EQ(seen6.size(), 44u);
  EXPECT_EQ(names[0].ipv4, nullptr);
}

// Every index, with IPv6 off, on, and IPv6 only, the address from the
// router or from the provider's check: inadyn accepts each file.
TEST(Ddns, EveryIndexPassesInadynsCheck) {
  if (!nrv::test::have_inadyn()) GTEST_SKIP() << "inadyn is not installed";
  TempRoot root;
  int checked = 0;
  for (int idx = 1; idx <= 65; ++idx) {
    for (int mode = 0; mode < 3; ++mode) {
      nvram_clear();
      const std::string sfx = idx == 1 ? "" : "_" + std::to_string(idx);
      nvram_set("ddns_enable", std::to_string(idx));
      nvram_set("ddns_username" + sfx, "user");
      nvram_set("ddns_passwd" + sfx, "pw");
      nvram_set("ddns_hostname" + sfx, "host.example.com");
      nvram_set("ddns_custom_5", "update.example.com");
      nvram_set("ddns_path_5", "/update?h=%h");
      nvram_set("ddns_wan_ip", idx % 2 ? "1" : "0");
      nvram_set("ddns_force", "10");
      nvram_set("ipv6_enable", mode ? "1" : "0");
      nvram_set("ddns_ipv6", "1");
      nvram_set("ddns_ipv6_only", mode == 2 ? "1" : "0");
      auto conf = conf_now(root);
      ASSERT_TRUE(conf) << idx;
      std::string out;
      EXPECT_TRUE(nrv::test::inadyn_accepts(*conf, root, &out)) << idx << " mode " << mode << ":\n" << out << *conf;
      ++checked;
    }
  }
  EXPECT_EQ(checked, 195);
}

// ---- the row through the binary

void standin(const TempRoot& root) {
  root.write("/bin/inadyn",
             "#!/bin/sh\necho \"inadyn $*\" >> \"$NRV_ROOT/cmds.log\"\nexec >/dev/null 2>&1 </dev/null\n"
             "trap 'exit 0' TERM\ni=0; while [ $i -lt 80 ]; do sleep 0.05; i=$((i+1)); done\n",
             0755);
}

nrv::test::RunResult service(const TempRoot& root, const std::vector<std::string>& args,
                             std::map<std::string, std::string> env = {}, const std::string& argv0 = "service") {
  env["NRV_ROOT"] = root.path();
  env["PATH"] = root.at("/bin") + ":" + std::getenv("PATH");
  auto r = nrv::test::run_service(args, env, argv0);
  nrv::nvram_reset_for_tests();
  return r;
}

void seed_account() {
  for (auto [k, v] : std::initializer_list<std::pair<const char*, const char*>>{
           {"ddns_enable", "2"}, {"ddns_username_2", "bob"}, {"ddns_passwd_2", "pw"},
           {"ddns_hostname_2", "a.example.org"}, {"ddns_wan_ip", "1"}, {"ddns_force", "10"}, {"ddns_once", "0"},
           {"ipv6_enable", "1"}, {"ddns_ipv6", "1"}, {"ddns_ssl", "1"}})
    nvram_set(k, v);
}

TEST(DdnsRow, StartWritesASecretFileAndRunsTheClient) {
  TempRoot root;
  standin(root);
  seed_account();
  EXPECT_EQ(service(root, {"ddns", "start"}).status, 0);
  struct stat st {};
  ASSERT_EQ(stat(root.at("/tmp/ddns/inadyn.conf").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_EQ(stat(root.at("/tmp/ddns").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0744u);
  const std::string first = "inadyn --cache-dir=" + root.at("/tmp/ddns") + " -e ddns_success --exec-mode=compat -f " +
                            root.at("/tmp/ddns/inadyn.conf") + " -P " + root.at("/var/run/inadyn.pid") +
                            " -l notice";
  EXPECT_EQ(root.read("/cmds.log"), first + " -t 30 -C\n");
  EXPECT_EQ(std::string(nvram_safe_get("ddns_once")), "1");
  EXPECT_TRUE(has(root.log(), "ddns: ddns successfully started")) << root.log();
  // The password never reaches a command line or the log.
  EXPECT_FALSE(has(root.read("/cmds.log"), "pw") || has(root.log(), "pw"));
  service(root, {"ddns", "stop"});
  // Later starts wait no more; a log level of the owner's.
  nvram_set("ddns_loglevel", "debug");
  root.write("/cmds.log", "");
  service(root, {"ddns", "start"});
  EXPECT_EQ(root.read("/cmds.log"), first.substr(0, first.size() - 6) + "debug -C\n");
  service(root, {"ddns", "stop"});
  EXPECT_TRUE(root.exists("/tmp/ddns/inadyn.conf"));
  // Switched off: the stop also takes the file away.
  nvram_set("ddns_enable", "0");
  service(root, {"ddns", "stop"});
  EXPECT_FALSE(root.exists("/tmp/ddns/inadyn.conf"));
}

TEST(DdnsRow, RefusedSettingsStartNothing) {
  TempRoot root;
  standin(root);
  seed_account();
  nvram_set("ddns_passwd_2", "x\"\ncheckip-command = \"/bin/touch /tmp/pwned");
  service(root, {"ddns", "start"});
  EXPECT_TRUE(has(root.log(), "ddns: ddns_passwd_2 refused: not a valid value\n"));
  EXPECT_TRUE(has(root.log(), "ddns: dynamic dns not started: its settings are refused\n"));
  EXPECT_FALSE(root.exists("/tmp/ddns/inadyn.conf"));
  EXPECT_EQ(root.read("/cmds.log"), "");
  // An index out of range: nothing at all.
  nvram_set("ddns_enable", "66");
  service(root, {"ddns", "start"});
  EXPECT_EQ(root.read("/cmds.log"), "");
}

TEST(DdnsRow, FileThatCannotBeWrittenStartsNoClient) {
  TempRoot root;
  standin(root);
  seed_account();
  root.write("/tmp/ddns/inadyn.conf/x", "");
  auto r = service(root, {"ddns", "start"});
  EXPECT_TRUE(has(r.err, "/tmp/ddns/inadyn.conf")) << r.err;
  EXPECT_EQ(root.read("/cmds.log"), "");
}

// The client's cache of the published address survives its restarts in the
// settings, and is dropped when a setting changed since the last success.
TEST(DdnsRow, CacheRoundTrip) {
  TempRoot root;
  standin(root);
  seed_account();
  service(root, {"ddns", "start"});
  const std::string v4 = "/tmp/ddns/default@freedns.afraid.org-a.example.org.cache";
  const std::string v6 = "/tmp/ddns/default@freedns.afraid.org:ipv6-a.example.org.cache";
  root.write(v4, "203.0.113.7\n");
  root.write(v6, "2001:db8::7\n");
  // The client's success hook, as it runs it.
  EXPECT_EQ(service(root, {}, {{"INADYN_IP", "203.0.113.7"}}, "ddns_success").status, 0);
  EXPECT_EQ(std::string(nvram_safe_get("ddns_cache")), "203.0.113.7");
  EXPECT_EQ(std::string(nvram_safe_get("ddns_cache_ipv6")), "2001:db8::7");
  EXPECT_EQ(std::string(nvram_safe_get("ddns_passwd_buf")), "pw");
  EXPECT_EQ(std::string(nvram_safe_get("ddns_enable_buf")), "2");
  service(root, {"ddns", "stop"});
  EXPECT_FALSE(root.exists(v4) || root.exists(v6));
  service(root, {"ddns", "start"});
  EXPECT_EQ(root.read(v4), "203.0.113.7");
  EXPECT_EQ(root.read(v6), "2001:db8::7");
  service(root, {"ddns", "stop"});
  // A new password: the next update is forced.
  nvram_set("ddns_passwd_2", "new");
  root.write("/tmp/ddns/ddns.log", "old\n");
  service(root, {"ddns", "start"});
  EXPECT_FALSE(nvram_exists("ddns_cache") || nvram_exists("ddns_cache_ipv6"));
  EXPECT_FALSE(root.exists(v4) || root.exists(v6) || root.exists("/tmp/ddns/ddns.log"));
  service(root, {"ddns", "stop"});
}

TEST(DdnsRow, AddressCheck) {
  TempRoot root;
  struct Case {
    std::map<std::string, std::string> settings;
    int status;
    const char* out;
  } cases[] = {
      {{{"wan_proto", "dhcp"}, {"wan_ipaddr", "203.0.113.7"}, {"wanup", "1"}}, 0, "203.0.113.7\n"},
      {{{"wan_proto", "dhcp"}, {"wan_ipaddr", "203.0.113.7"}, {"wanup", "0"}}, 255, ""},
      {{{"wan_proto", "dhcp"}, {"wan_ipaddr", "0.0.0.0"}, {"wanup", "1"}}, 255, ""},
      {{{"wan_proto", "disabled"}, {"wan_ipaddr", "203.0.113.7"}, {"wanup", "1"}}, 255, ""},
      {{{"wan_proto", "pptp"}, {"wan_ipaddr", "10.0.0.2"}, {"pptp_get_ip", "198.51.100.2"}}, 0, "198.51.100.2\n"},
      {{{"wan_proto", "l2tp"}, {"wan_ipaddr", "10.0.0.2"}, {"l2tp_get_ip", "198.51.100.3"}}, 0, "198.51.100.3\n"},
      {{{"wan_proto", "pppoe"}, {"wan_ipaddr", "198.51.100.4"}}, 0, "198.51.100.4\n"},
      {{{"wan_proto", "dhcp"}, {"wan_ipaddr", "203.0.113.7\n; evil"}, {"wanup", "1"}}, 255, ""},
  };
  for (const Case& c : cases) {
    nvram_clear();
    for (const auto& [k, v] : c.settings) nvram_set(k, v);
    // A PPP link is up while its marker exists.
    root.write("/tmp/ppp/link", "ppp0");
    auto r = service(root, {"checkwanip", "main"});
    EXPECT_EQ(r.status, c.status) << c.settings.begin()->second;
    EXPECT_EQ(r.out, c.out);
  }
}

// IPv6 sections ask for the uplink's global IPv6 address; without one the
// IPv4 address stands.
TEST(DdnsKernel, AddressCheckForIpv6) {
  if (!nrv::test::can_use_netns()) GTEST_SKIP() << "needs root and network namespaces";
  TempRoot root;
  for (auto [k, v] : std::initializer_list<std::pair<const char*, const char*>>{
           {"wan_proto", "dhcp"}, {"wan_ifname", "eth1"}, {"wan_ipaddr", "203.0.113.7"}, {"wanup", "1"},
           {"ipv6_typ", "ipv6native"}})
    nvram_set(k, v);
  EXPECT_IN_NETNS([&] {
    nrv::test::sh("ip link add eth1 type veth peer name eth1p && ip link set eth1 up");
    NS_CHECK_EQ(service(root, {"checkwanip", "main", "ipv6"}).out, "203.0.113.7\n");
    nrv::test::sh("ip addr add 2001:db8:77::2/64 dev eth1 nodad");
    NS_CHECK_EQ(service(root, {"checkwanip", "main", "ipv6"}).out, "2001:db8:77::2\n");
    NS_CHECK_EQ(service(root, {"checkwanip", "main"}, {{"INADYN_PROVIDER", "ipv6tb@he.net"}}).out,
                "2001:db8:77::2\n");
    NS_CHECK_EQ(service(root, {"checkwanip", "main"}, {{"INADYN_PROVIDER", "default@dyndns.org"}}).out,
                "203.0.113.7\n");
  });
}

// The real client on the file the row writes, against a provider of our own
// on loopback (the custom provider, plain HTTP): it takes the address from
// our address check, sends the update with the owner's credentials (a
// password with quotes, a backslash and '$' arrives as it was set), and runs
// our success hook, which keeps its cache in the settings.
//
// Debian's inadyn 2.10 names its cache "<host>.cache", the router's
// "<section>-<host>.cache": a link makes the one name the other here.
TEST(DdnsKernel, RealClientUpdatesALocalProvider) {
  if (!nrv::test::can_use_netns()) GTEST_SKIP() << "needs root and network namespaces";
  if (!nrv::test::have_inadyn()) GTEST_SKIP() << "inadyn is not installed";
  if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "python3 is not installed";
  TempRoot root;
  const std::string password = "p\"a\\ss$w'rd #1 }";
  for (auto [k, v] : std::initializer_list<std::pair<const char*, std::string>>{
           {"ddns_enable", "5"}, {"ddns_username_5", "owner"}, {"ddns_passwd_5", password},
           {"ddns_hostname_5", "home.example.com"}, {"ddns_custom_5", "127.0.0.1"},
           {"ddns_path_5", "/update?host=%h&ip=%i"}, {"ddns_ssl", "0"}, {"ddns_wan_ip", "1"}, {"ddns_once", "1"},
           {"ddns_force", "10"}, {"wan_proto", "dhcp"}, {"wan_ipaddr", "203.0.113.7"}, {"wanup", "1"}})
    nvram_set(k, v);
  root.write("/bin/inadyn", "#!/bin/sh\nexec /usr/sbin/inadyn -n \"$@\" > \"$NRV_ROOT/inadyn.out\" 2>&1\n", 0755);
  root.write("/var/run/.keep", "");
  root.write("/provider.py",
             "import base64, http.server, sys\n"
             "class H(http.server.BaseHTTPRequestHandler):\n"
             "    def do_GET(self):\n"
             "        auth = self.headers.get('Authorization', '').split(' ')[-1]\n"
             "        with open(sys.argv[1], 'a') as f:\n"
             "            f.write(self.path + '\\n' + base64.b64decode(auth).decode() + '\\n')\n"
             "        self.send_response(200); self.end_headers(); self.wfile.write(b'good 203.0.113.7')\n"
             "    def log_message(self, *a): pass\n"
             "http.server.HTTPServer(('127.0.0.1', 80), H).serve_forever()\n");
  EXPECT_IN_NETNS([&] {
    mkdir(root.at("/sbin").c_str(), 0755);
    symlink(NRV_SERVICE_BIN, root.at("/sbin/service").c_str());
    mkdir(root.at("/tmp/ddns").c_str(), 0744);
    symlink(root.at("/tmp/ddns/namecheap-home.example.com.cache").c_str(),
            root.at("/tmp/ddns/home.example.com.cache").c_str());
    nrv::test::sh("python3 " + root.at("/provider.py") + " " + root.at("/requests") + " >/dev/null 2>&1 & echo $! > " +
                  root.at("/provider.pid"));
    for (int i = 0; i < 100 && nrv::test::sh("ss -Hltn 'sport = :80'").empty(); ++i) usleep(20000);
    const std::map<std::string, std::string> env{
        {"NRV_ROOT", root.path()}, {"PATH", root.at("/bin") + ":" NRV_BUILD_DIR ":" + std::getenv("PATH")}};
    nrv::test::run_service({"ddns", "start"}, env);
    std::string cache;
    for (int i = 0; i < 100; ++i, usleep(100000)) {
      nrv::nvram_reset_for_tests();
      if (!(cache = nvram_safe_get("ddns_cache")).empty()) break;
    }
    NS_CHECK_EQ(cache, "203.0.113.7");
    NS_CHECK_EQ(root.read("/requests"), "/update?host=home.example.com&ip=203.0.113.7\nowner:" + password + "\n");
    NS_CHECK_EQ(std::string(nvram_safe_get("ddns_passwd_buf")), password);
    nrv::test::run_service({"ddns", "stop"}, env);
    nrv::test::sh("kill $(cat " + root.at("/provider.pid") + ")");
  });
}

}  // namespace
