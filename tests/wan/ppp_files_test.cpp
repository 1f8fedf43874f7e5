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
#include "wan/ppp_test_support.h"

using nrv::test::TempRoot;

namespace {

// The PPPoE options text for the seeded user and password with no other setting given. Most cases
// state their expected text as this one with a piece swapped, so a change in the order or wording
// of the generated file must be made here first. The empty second line is where the service name
// and the host tag go when they are set.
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

// The settings are laid over the seeded credentials, and dual is handed on as the second argument
// of the generator. The want field is the whole file, compared byte for byte, so the order of the
// options counts as well as their presence.
struct OptionsCase {
  const char* name;
  std::map<std::string, std::string> settings;
  bool dual;
  std::string want;
};

// The credentials go in first and the case's settings after them, so a case can replace the user
// name or password by giving the same key. Callers construct their TempRoot before they seed.
void seed(const std::map<std::string, std::string>& extra) {
  nvram_set("ppp_username", "isp-user");
  nvram_set("ppp_passwd", "pw");
  for (const auto& [k, v] : extra) nvram_set(k, v);
}

// Swaps the first occurrence only and works on its own copy, so the base text stays as it was. The
// piece must be there: with no match, replace gets npos as its position and throws
// std::out_of_range. A base text that drifts away from its cases therefore stops the program while
// the tables are being built, instead of leaving an expectation silently unchanged.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  text.replace(text.find(from), from.size(), to);
  return text;
}

// The expectations are computed when the program starts, so the table has to stand below kPersist
// and replaced in this file. The idle time is set in minutes and written in seconds: 5 becomes
// "idle 300". A line break inside a quoted word is written as the four characters \012, which
// keeps the password on one line, while the ppp_mppe value with a line break is dropped and the
// nomppe line of the base text stays.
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
     replaced(replaced(replaced(replaced(replaced(kPersist, "\n\nnic", "\n rp_pppoe_service 'isp' host-uniq '0a1b'\nnic"),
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
    {"a blank in the service name stays inside it; a hostile option line is left out",
     {{"pppoe_service", "my isp"}, {"ppp_mppe", "x\nplugin /tmp/evil.so"}},
     false,
     replaced(kPersist, "\n\nnic", "\n rp_pppoe_service 'my isp'\nnic")},
    {"a quote and a line break in the password stay one word",
     {{"ppp_passwd", "p'w\nplugin /tmp/evil.so"}},
     false,
     replaced(kPersist, "password 'pw'\n", "password 'p\\'w\\012plugin /tmp/evil.so'\n")},
};

TEST(PppoeOptions, TextByCase) {
  for (const OptionsCase& c : kCases) {
    SCOPED_TRACE(c.name);
    // Each case needs a root of its own, since settings must not carry over: ppp_demand=1 from the
    // second case would turn the "persist" expected by the third into "demand".
    TempRoot root;
    seed(c.settings);
    auto text = nrv::wan::pppoe_options_text("eth1", c.dual);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, c.want);
  }
}

// The stock pppd reads each file to its end. Without the PPPoE plugin
// (kernel support absent here) its "plugin", "nic-" and discovery-tag lines go.
TEST(PppoeOptions, StockPppdReadsEveryCase) {
  if (!ppptest::have_pppd()) GTEST_SKIP() << "pppd (package ppp) is not installed";
  for (const OptionsCase& c : kCases) {
    SCOPED_TRACE(c.name);
    TempRoot root;
    seed(c.settings);
    std::istringstream in(*nrv::wan::pppoe_options_text("eth1", c.dual));
    std::string line, kept;
    // The prefixes count only at the start of a line, so the password case, which has "plugin" in
    // the middle of its quoted word, still reaches pppd whole. The words mppc and nomppc are
    // compared as full lines and go too, while the similar nomppe is kept.
    while (std::getline(in, line))
      if (line.rfind("plugin", 0) != 0 && line.rfind("nic-", 0) != 0 && line.rfind(" rp_pppoe", 0) != 0 &&
          line != "mppc" && line != "nomppc")
        kept += line + "\n";
    EXPECT_EQ(ppptest::pppd_dryrun(root, kept), 4);
  }
}

// Serves the pptp, l2tp and xl2tpd tables. Only the xl2tpd loop turns a refused text into ""; the
// other two loops assert that there is a text, so an empty want cannot express a refusal in their
// tables.
struct TextCase {
  const char* name;
  std::map<std::string, std::string> settings;
  std::string want;  // "" when the file is refused
};

// The server comes from the test's argument and the local address from seed_tunnel. There is no
// password line, and because the comparison is exact, a password turning up in this file would
// fail each of the cases.
const std::string kPptp =
    "defaultroute\nusepeerdns\n"
    "pty 'pptp vpn.isp.example --localbind 192.0.2.2 --nolaunchpppd'\n"
    "user 'isp-user'\n"
    "nomppe\nnoccp\n"
    "default-asyncmap\nnopcomp\nnoaccomp\nnovj\nnobsdcomp\nnodeflate\nlcp-echo-failure 20\nlcp-echo-interval 3\n"
    "lcp-echo-adaptive\nnoipdefault\nlock\nnoauth\n";

// Synchronous mode shows up twice, as --sync for the pptp client inside the pty word and as pppd's
// own "sync" line, and both must change together. Without a carrier address the whole "
// --localbind" part goes, its leading blank included. Extra options come last, after noauth.
const TextCase kPptpCases[] = {
    {"persistent, buffering, no encryption", {}, kPptp},
    {"no reordering buffer, synchronous",
     {{"pptp_reorder", "0"}, {"pptp_synchronous", "1"}},
     replaced(kPptp, "--nolaunchpppd'\n", "--nolaunchpppd --nobuffer --sync'\nsync\n")},
    {"demand, MTU by hand, encryption, extra options",
     {{"ppp_demand", "1"}, {"ppp_idletime", "5"}, {"mtu_enable", "1"}, {"wan_mtu", "1400"}, {"pptp_encrypt", "1"},
      {"pptp_extraoptions", "debug\nlcp-max-configure 20\n"}},
     replaced(replaced(kPptp, "user 'isp-user'\nnomppe\nnoccp\n",
                       "user 'isp-user'\nmtu 1400\nidle 300\ndemand\npersist\n10.64.64.64:10.112.112.112\n"
                       "ipcp-accept-remote\nipcp-accept-local\nconnect true\nnoipdefault\nktune\n"
                       "mppe required,stateless\n"),
              "noauth\n", "noauth\ndebug\nlcp-max-configure 20\n")},
    {"no carrier address yet: no local binding", {{"wan_ipaddr", ""}},
     replaced(kPptp, " --localbind 192.0.2.2", "")},
    {"a quote in the user name is escaped", {{"ppp_username", "o'brien"}},
     replaced(kPptp, "user 'isp-user'", "user 'o\\'brien'")},
};

// Echo requests are sparser than for pptp: 12 failures at 30 seconds give up on a silent peer
// after about 360 seconds, where the pptp values, 20 at 3 seconds, take about 60.
const std::string kL2tp =
    "defaultroute\nusepeerdns\nuser 'isp-user'\n"
    "default-asyncmap\ncrtscts\nnopcomp\nrefuse-eap\nnoaccomp\n"
    "nomppe\nnoccp\n"
    "novj\nnobsdcomp\nnodeflate\nlcp-echo-failure 12\nlcp-echo-interval 30\nlcp-echo-adaptive\nlock\nnoauth\n";

// The MTU lines open the file here, whereas the pptp text has its MTU after the user line. An idle
// time of 2 minutes becomes "idle 120", with no "demand" line beside it, and encryption brings
// require-mschap-v2 along.
const TextCase kL2tpCases[] = {
    {"persistent, no encryption", {}, kL2tp},
    {"demand, MTU by hand, encryption, IPv6",
     {{"ppp_demand", "1"}, {"ppp_idletime", "2"}, {"mtu_enable", "1"}, {"wan_mtu", "1400"}, {"l2tp_encrypt", "1"},
      {"ipv6_enable", "1"}},
     replaced(replaced(replaced("mtu 1400\nmru 1400\n" + kL2tp, "user 'isp-user'\n",
                                "user 'isp-user'\nidle 120\nipcp-accept-remote\nipcp-accept-local\nnoipdefault\n"
                                "connect true\nktune\n"),
                       "nomppe\nnoccp\n", "mppe required,stateless\nrequire-mschap-v2\n"),
              "noauth\n", "noauth\n+ipv6\n")},
};

// $ROOT stands for the temporary root, whose path is known only once a case runs; under_root fills
// it in.
const std::string kXl2tpd =
    "[global]\nport = 1701\ndebug avp = no\ndebug network = no\ndebug packet = no\ndebug state = no\n"
    "debug tunnel = no\n"
    "[lac lns.isp.example]\nlns = 198.51.100.7\nrequire chap = yes\nrefuse pap = yes\nredial = yes\n"
    "redial timeout = 15\nrequire authentication = yes\nname = isp-user\n"
    "pppoptfile = $ROOT/tmp/ppp/options.l2tp\nlength bit = yes\n";

// In the refused name, the bracket would close the section header and the rest would become a
// second lns line. A semicolon starts a comment in this format, which would cut the user name
// short.
const TextCase kXl2tpdCases[] = {
    {"every choice on", {{"l2tp_req_chap", "1"}, {"l2tp_ref_pap", "1"}, {"l2tp_req_auth", "1"}}, kXl2tpd},
    {"no CHAP required, PAP refused, authentication required",
     {{"l2tp_req_chap", "0"}, {"l2tp_ref_pap", "1"}, {"l2tp_req_auth", "1"}},
     replaced(kXl2tpd, "require chap = yes", "require chap = no")},
    {"a server name that could end its section is refused", {{"l2tp_server_name", "isp]\nlns = 203.0.113.9"}}, ""},
    {"no server address", {{"l2tp_server_ip", "lns.isp.example"}}, ""},
    {"a user name with a comment character is refused", {{"ppp_username", "user;x"}}, ""},
};

void seed_tunnel(const std::map<std::string, std::string>& extra) {
  seed({{"wan_ipaddr", "192.0.2.2"}, {"l2tp_server_name", "lns.isp.example"}, {"l2tp_server_ip", "198.51.100.7"}});
  for (const auto& [k, v] : extra) nvram_set(k, v);
}

// The search starts over after each replacement, so it ends only because the root's path does not
// itself contain "$ROOT". An empty text comes back empty, which keeps the refused cases
// comparable.
std::string under_root(std::string text, const TempRoot& root) {
  for (size_t at; (at = text.find("$ROOT")) != std::string::npos;) text.replace(at, 5, root.path());
  return text;
}

TEST(TunnelFiles, TextByCaseReadByTheStockPppd) {
  // Without pppd only the dry runs are left out. The text comparisons need no daemon, so the test
  // is not skipped as a whole.
  const bool pppd = ppptest::have_pppd();
  for (const TextCase& c : kPptpCases) {
    SCOPED_TRACE(c.name);
    TempRoot root;
    seed_tunnel(c.settings);
    auto text = nrv::wan::pptp_options_text("vpn.isp.example", nvram_safe_get("ppp_username"));
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, c.want);
    // The "pty" line of the file is the pptp client; the check runs "true".
    if (pppd) {
      EXPECT_EQ(ppptest::pppd_dryrun(root, *text), 4);
    }
  }
  for (const TextCase& c : kL2tpCases) {
    SCOPED_TRACE(c.name);
    TempRoot root;
    seed_tunnel(c.settings);
    auto text = nrv::wan::l2tp_options_text(nvram_safe_get("ppp_username"));
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, c.want);
    if (pppd) {
      EXPECT_EQ(ppptest::pppd_dryrun(root, *text), 4);
    }
  }
  for (const TextCase& c : kXl2tpdCases) {
    SCOPED_TRACE(c.name);
    TempRoot root;
    seed_tunnel(c.settings);
    auto text = nrv::wan::xl2tpd_conf_text(nvram_safe_get("ppp_username"));
    EXPECT_EQ(text.value_or(""), under_root(c.want, root));
  }
}

TEST(TunnelFiles, PptpServerMustBeAHostNameOrAnAddress) {
  TempRoot root;
  seed_tunnel({});
  // The server name ends up inside the pty command, which pppd hands to a shell. The list covers a
  // command separator, a substitution, a leading dash that the client would take as an option, an
  // empty name and a quote that would end the word.
  for (const char* server : {"vpn.isp.example; touch /tmp/x", "$(reboot)", "-oProxyCommand", "", "a'b"})
    EXPECT_FALSE(nrv::wan::pptp_options_text(server, "isp-user").has_value()) << server;
  // The counterpart with the same settings: a plain address is accepted, so the refusals above
  // come from the server name alone.
  EXPECT_TRUE(nrv::wan::pptp_options_text("198.51.100.7", "isp-user").has_value());
}

TEST(PppSecrets, OneLineEachMode0600) {
  TempRoot root;
  root.write("/tmp/ppp/.keep", "");
  ASSERT_EQ(nrv::wan::write_ppp_secrets({"o\"brien", "pa\\ss word"}), 0);
  for (const char* f : {"/tmp/ppp/pap-secrets", "/tmp/ppp/chap-secrets"}) {
    // Words are in double quotes here, so a double quote and a backslash each get a backslash in
    // front, and the blank in the password needs nothing more. The stars stand for any server and
    // any address.
    EXPECT_EQ(root.read(f), "\"o\\\"brien\" * \"pa\\\\ss word\" *\n");
    struct stat st {};
    ASSERT_EQ(stat(root.at(f).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
}

// Hostile credentials and tags: the files are still written, whole, 0600,
// and pppd takes them without running anything they name.
TEST(PppFiles, HostileValuesStayInsideTheirWords) {
  TempRoot root;
  const std::string marker = root.at("/injected");
  // Were the line break written as it is, "logfile" would become an option of its own and pppd
  // would create the marker file, so the marker's absence at the end shows that the value stayed
  // data.
  const std::string hostile = "p\"w'\nlogfile " + marker + "\n";
  seed({{"ppp_username", "o'brien \"x\""}, {"ppp_passwd", hostile}, {"pppoe_service", "my isp'\nlogfile " + marker}});
  root.write("/tmp/ppp/.keep", "");
  ASSERT_EQ(nrv::wan::write_pppoe_options("eth1", false), 0);
  ASSERT_EQ(nrv::wan::write_pptp_file("198.51.100.7", nvram_safe_get("ppp_username")), 0);
  ASSERT_EQ(nrv::wan::write_ppp_secrets(nrv::wan::ppp_credentials()), 0);
  for (const char* f : {"/tmp/ppp/options.pppoe", "/tmp/ppp/options.pptp", "/tmp/ppp/pap-secrets", "/tmp/ppp/chap-secrets"}) {
    SCOPED_TRACE(f);
    struct stat st {};
    ASSERT_EQ(stat(root.at(f).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // One line more than the options written by hand: none.
    EXPECT_EQ(root.read(f).find("\nlogfile"), std::string::npos);
  }
  // The apostrophe stays bare in this file because the words are in double quotes; in the options
  // file, where they are in single quotes, it is the one that gets a backslash.
  const std::string secret = "\"o'brien \\\"x\\\"\" * \"p\\\"w'\\012logfile " + marker + "\\012\" *\n";
  EXPECT_EQ(root.read("/tmp/ppp/pap-secrets"), secret);
  EXPECT_EQ(root.read("/tmp/ppp/chap-secrets"), secret);
  EXPECT_NE(root.read("/tmp/ppp/options.pppoe").find(" rp_pppoe_service 'my isp\\'\\012logfile "),
            std::string::npos);
  // The skip comes after the checks of modes and contents, so those run on machines without pppd
  // too.
  if (!ppptest::have_pppd()) GTEST_SKIP() << "pppd (package ppp) is not installed";
  std::string pppoe = root.read("/tmp/ppp/options.pppoe");
  // The stock pppd has no PPPoE plugin here: the words only the plugin
  // takes go, the rest is read as it is.
  for (const char* word : {"plugin /usr/lib/rp-pppoe.so\n", "nic-eth1\n"})
    pppoe.erase(pppoe.find(word), std::string(word).size());
  // The length runs from the start of the tag line to its line break, plus one to take the break
  // itself. A raw line break in the service name would leave its tail behind for pppd to read.
  pppoe.erase(pppoe.find(" rp_pppoe_service"), pppoe.find("\n", pppoe.find(" rp_pppoe_service")) -
                                                     pppoe.find(" rp_pppoe_service") + 1);
  EXPECT_EQ(ppptest::pppd_dryrun(root, pppoe), 4);
  EXPECT_EQ(ppptest::pppd_dryrun(root, root.read("/tmp/ppp/options.pptp")), 4);
  EXPECT_FALSE(root.exists("/injected"));
}

}  // namespace
