// Directories the starts write into, with a link planted by another user
// (nobody, in the sticky world-writable /tmp and /var/log) or a directory of
// that user in their place: the start refuses them with a log line and
// changes nothing behind them. And an existing directory named as a
// document root keeps its mode.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "store/nvram.h"
#include "support/testenv.h"

namespace {

using nrv::test::TempRoot;

constexpr uid_t kNobody = 65534;

struct Stat {
  mode_t mode = 0;
  uid_t uid = 0;
  bool exists = false;
};

Stat stat_of(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return {};
  return {st.st_mode & 07777, st.st_uid, true};
}

// A root whose /tmp and /var/log another user can plant things in, and a
// directory of that user (0700, empty) for the links to point to.
void shared_root(const TempRoot& root) {
  ::chmod(root.path().c_str(), 0755);
  for (const char* d : {"/tmp", "/var", "/var/log"}) std::filesystem::create_directories(root.at(d));
  ::chmod(root.at("/tmp").c_str(), 01777);
  ::chmod(root.at("/var/log").c_str(), 01777);
  std::filesystem::create_directories(root.at("/victim"));
  ::chmod(root.at("/victim").c_str(), 0700);
  ::chown(root.at("/victim").c_str(), kNobody, kNobody);
}

void as_nobody(const std::string& line) {
  auto r = nrv::test::run_as_nobody(line);
  ASSERT_EQ(r.status, 0) << line << ": " << r.err;
}

struct Case {
  const char* name;
  std::vector<std::string> row;
  std::vector<std::pair<const char*, const char*>> settings;
  const char* planted;  // the directory the start wants
  bool as_link;         // a link to /victim, else a directory of nobody's
  const char* log;
  const char* never_run;  // a command the refused start must not reach
};

TEST(PlantedDirectories, StartsRefuseThemAndChangeNothingBehind) {
  if (!nrv::test::can_plant_as_nobody()) GTEST_SKIP() << "needs root to plant as another user";
  const std::vector<std::pair<const char*, const char*>> lighttpd = {
      {"lighttpd_enable", "1"}, {"lighttpd_port", "81"}, {"lighttpd_root", "/tmp/www"}, {"lan_ipaddr", "192.168.1.1"}};
  const Case cases[] = {
      {"privoxy log link", {"privoxy", "start"}, {{"privoxy_enable", "1"}, {"lan_ipaddr", "192.168.1.1"}},
       "/var/log/privoxy", true, "privoxy: /var/log/privoxy refused: a link or not root's own\n", "exec privoxy"},
      {"privoxy log of nobody's", {"privoxy", "start"}, {{"privoxy_enable", "1"}, {"lan_ipaddr", "192.168.1.1"}},
       "/var/log/privoxy", false, "privoxy: /var/log/privoxy refused: a link or not root's own\n", "exec privoxy"},
      {"lighttpd directory link", {"lighttpd", "start"}, lighttpd, "/tmp/lighttpd", true,
       "lighttpd: /tmp/lighttpd/logs refused: a link or not root's own\n", "exec lighttpd"},
      {"lighttpd directory of nobody's", {"lighttpd", "start"}, lighttpd, "/tmp/lighttpd", false,
       "lighttpd: /tmp/lighttpd/logs refused: a link or not root's own\n", "exec lighttpd"},
      {"tor data link", {"tor", "start"}, {{"tor_enable", "1"}, {"lan_ipaddr", "192.168.1.1"}}, "/tmp/tor", true,
       "tor: /tmp/tor refused: a link or not root's own\n", "exec tor"},
      {"tor data of nobody's", {"tor", "start"}, {{"tor_enable", "1"}, {"lan_ipaddr", "192.168.1.1"}}, "/tmp/tor",
       false, "tor: /tmp/tor refused: a link or not root's own\n", "exec tor"},
      {"account files link", {"mkfiles", "start"}, {}, "/tmp/etc", true,
       "mkfiles: /tmp/etc refused: a link or not root's own\n", nullptr},
      {"home link", {"mkfiles", "start"}, {}, "/tmp/root", true,
       "mkfiles: /tmp/root refused: a link or not root's own\n", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempRoot root;
    shared_root(root);
    for (const auto& [k, v] : c.settings) nvram_set(k, v);
    const std::string at = root.at(c.planted);
    if (c.as_link)
      as_nobody("ln -s " + root.at("/victim") + " " + at);
    else
      as_nobody("mkdir -m 0777 " + at);
    const std::string behind = c.as_link ? root.at("/victim") : at;
    const Stat before = stat_of(behind);
    auto r = nrv::test::run_service(c.row, {{"NRV_SYS", "record"}, {"NRV_RECORD_COMMANDS", "1"}});
    EXPECT_EQ(r.status, 0);
    const Stat after = stat_of(behind);
    EXPECT_EQ(after.mode, before.mode);
    EXPECT_EQ(after.uid, kNobody);
    EXPECT_TRUE(std::filesystem::is_empty(behind)) << "nothing written behind the planted entry";
    EXPECT_NE(root.log().find(c.log), std::string::npos) << root.log();
    if (c.never_run) {
      EXPECT_EQ(root.calls().find(c.never_run), std::string::npos) << root.calls();
    }
  }
}

// A document root that exists is only read: its mode stays, whatever it is
// (the shared /tmp, the store's own directory), and the store still works.
TEST(PlantedDirectories, ExistingDocumentRootKeepsItsMode) {
  const std::pair<const char*, mode_t> roots[] = {{"/tmp", 01777}, {"/tmp/nvram", 0700}};
  for (const auto& [docroot, mode] : roots) {
    SCOPED_TRACE(docroot);
    TempRoot root;
    nvram_set("lighttpd_enable", "1");
    nvram_set("lighttpd_port", "81");
    nvram_set("lan_ipaddr", "192.168.1.1");
    nvram_set("lighttpd_root", docroot);
    ::chmod(root.at("/tmp").c_str(), 01777);
    const mode_t was = stat_of(root.at(docroot)).mode;
    ASSERT_EQ(was, mode);
    auto r = nrv::test::run_service({"lighttpd", "start"}, {{"NRV_SYS", "record"}, {"NRV_RECORD_COMMANDS", "1"}});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(stat_of(root.at(docroot)).mode, mode);
    EXPECT_NE(root.calls().find("exec lighttpd -f"), std::string::npos) << root.calls();
    auto set = nrv::test::run_service({"set", "after=1"}, {}, "nvram");
    EXPECT_EQ(set.status, 0) << set.err;
  }
}

}  // namespace
