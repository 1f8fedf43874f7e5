// The PPPoE options file and the secrets files: text by case, the stock pppd
// reading the options, credentials that cannot add a line.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <sstream>
#include <string>

#include "store/nvram.h"
#include "support/testenv.h"
#include "wan/ppp_files.h"

using nrv::test::TempRoot;

namespace {

const std::string kPersist =
    "plugin /usr/lib/rp-pppoe.so\n"
    "\n"
    "nic-eth1\n"
    "noccp\nnomppc\n"
    "noipdefault\nnoauth\ndefaultroute\nnoaccomp\nnobsdcomp\nnodeflate\nnopcomp\n"
    "nomppe\n"
    "usepeerdns\nuser 'isp-user'\npassword 'pw'\n"
    "default-asyncmap\n"
    "persist\nlcp-echo-interval 3\nlcp-echo-failure 20\nlcp-echo-adaptive\n";

struct OptionsCase {
  const char* name;
  std::map<std::string, std::string> settings;
  bool dual;
  std::string want;
};

void seed(const std::map<std::string, std::string>& extra) {
  nvram_set("ppp_username", "isp-user");
  nvram_set("ppp_passwd", "pw");
  for (const auto& [k, v] : extra) nvram_set(k, v);
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  text.replace(text.find(from), from.size(), to);
  return text;
}

const OptionsCase kCases[] = {
    {"no service name, no host tag: an empty third line", {}, false, kPersist},
    {"demand with an idle time of 5 minutes",
     {{"ppp_demand", "1"}, {"ppp_idletime", "5"}},
     false,
     "connect true\n" + replaced(kPersist, "persist\nlcp-echo-interval 3\nlcp-echo-failure 20\nlcp-echo-adaptive\n",
                                 "demand\nidle 300\n10.112.112.112:10.112.112.113\nlcp-echo-interval 600\n"
                                 "lcp-echo-failure 10\nlcp-echo-adaptive\nipcp-accept-remote\nipcp-accept-local\n"
                                 "ktune\n")},
    {"MTU by hand", {{"mtu_enable", "1"}, {"wan_mtu", "1492"}}, false,
     replaced(kPersist, "default-asyncmap\n", "default-asyncmap\nmtu 1492\nmru 1492\n")},
    {"no MTU by hand, PPPoE MTU 0: no MTU line", {{"mtu_enable", "0"}, {"pppoe_ppp_mtu", "0"}}, false, kPersist},
    {"service name and host tag share a line",
     {{"pppoe_service", "isp"}, {"pppoe_host_uniq", "0a1b"}, {"ppp_compression", "1"}, {"ppp_mlppp", "1"},
      {"ppp_asyncmap", "1"}, {"ppp_debug", "1"}, {"ipv6_enable", "1"}},
     false,
     replaced(replaced(replaced(replaced(replaced(kPersist, "\n\nnic", "\n rp_pppoe_service isp host-uniq 0a1b\nnic"),
                                         "noccp\nnomppc\n", "mppc\n"),
                                "nomppe\n", "nomppe\nmp\n"),
                       "default-asyncmap\n", "asyncmap 0\ndebug\n"),
              "lcp-echo-adaptive\n", "lcp-echo-adaptive\n+ipv6\n")},
    {"dual access: persist always, its own IPv6 line",
     {{"ppp_demand", "1"}, {"ipv6_enable", "1"}},
     true,
     kPersist + "ipv6 ,\n"},
    {"quotes and backslashes in the credentials are escaped",
     {{"ppp_username", "o'brien\\x"}, {"ppp_passwd", "p'w"}},
     false,
     replaced(kPersist, "user 'isp-user'\npassword 'pw'\n", "user 'o\\'brien\\\\x'\npassword 'p\\'w'\n")},
    {"a hostile tag is left out, the rest stays",
     {{"pppoe_service", "isp\nplugin /tmp/evil.so"}, {"ppp_mppe", "x\nplugin /tmp/evil.so"}},
     false,
     kPersist},
};

TEST(PppoeOptions, TextByCase) {
  for (const OptionsCase& c : kCases) {
    SCOPED_TRACE(c.name);
    TempRoot root;
    seed(c.settings);
    auto text = nrv::wan::pppoe_options_text("eth1", c.dual);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, c.want);
  }
}

TEST(PppoeOptions, CredentialsThatWouldEndTheLineAreRefused) {
  for (const char* key : {"ppp_username", "ppp_passwd"}) {
    TempRoot root;
    seed({{key, "user'\nplugin /tmp/evil.so\n'"}});
    EXPECT_EQ(nrv::wan::write_pppoe_options("eth1", false), -1);
    EXPECT_FALSE(root.exists("/tmp/ppp/options.pppoe"));
    EXPECT_NE(root.log().find(std::string(key) + " refused"), std::string::npos);
  }
}

// The stock pppd reads each file to its end. Without the PPPoE plugin
// (kernel support absent here) its "plugin", "nic-" and discovery-tag lines go,
// and "mppc"/"nomppc", which only a firmware build's pppd knows.
TEST(PppoeOptions, StockPppdReadsEveryCase) {
  if (access("/usr/sbin/pppd", X_OK) != 0) GTEST_SKIP() << "pppd (package ppp) is not installed";
  for (const OptionsCase& c : kCases) {
    SCOPED_TRACE(c.name);
    TempRoot root;
    seed(c.settings);
    std::istringstream in(*nrv::wan::pppoe_options_text("eth1", c.dual));
    std::string line, kept;
    while (std::getline(in, line))
      if (line.rfind("plugin", 0) != 0 && line.rfind("nic-", 0) != 0 && line.rfind(" rp_pppoe", 0) != 0 &&
          line != "mppc" && line != "nomppc")
        kept += line + "\n";
    root.write("/opts", kept);
    auto r = nrv::test::run_program({"/usr/sbin/pppd", "file", root.at("/opts"), "pty", "true", "dryrun", "nodetach"});
    // 4: the options were read and pppd stopped at the kernel's PPP check; 2: an option it did not take.
    EXPECT_EQ(r.status, 4) << r.out << r.err;
  }
}

TEST(PppSecrets, OneLineEachMode0600) {
  TempRoot root;
  root.write("/tmp/ppp/.keep", "");
  ASSERT_EQ(nrv::wan::write_ppp_secrets({"o\"brien", "pa\\ss word"}), 0);
  for (const char* f : {"/tmp/ppp/pap-secrets", "/tmp/ppp/chap-secrets"}) {
    EXPECT_EQ(root.read(f), "\"o\\\"brien\" * \"pa\\\\ss word\" *\n");
    struct stat st {};
    ASSERT_EQ(stat(root.at(f).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  EXPECT_EQ(nrv::wan::write_ppp_secrets({"user", "pw\"\n* * \"x"}), -1);
  EXPECT_EQ(root.read("/tmp/ppp/pap-secrets"), "\"o\\\"brien\" * \"pa\\\\ss word\" *\n");
}

}  // namespace
