// The sharing and media rows on a full /tmp: each start reports the file it
// could not write and starts no daemon on a half-written configuration. The
// full /tmp is a 64 KiB tmpfs (with the settings store), filled, inside a
// throwaway mount namespace; commands are recorded.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <map>
#include <string>

#include "store/nvram.h"
#include "support/netns.h"
#include "support/testenv.h"

namespace {

using nrv::test::run_service;
using nrv::test::TempRoot;

TEST(SharingFaults, FullTmpIsReportedAndStartsNothing) {
  if (!nrv::test::can_use_netns()) GTEST_SKIP() << "needs root and a mount namespace";
  TempRoot root;
  const std::map<std::string, std::string> env{{"NRV_SYS", "record"}, {"NRV_RECORD_COMMANDS", "1"}};
  nvram_set("samba3_enable", "1");
  nvram_set("proftpd_enable", "1");
  nvram_set("dlna_enable", "1");
  nvram_set("transmission_enable", "1");
  nvram_set("transmission_dir", "/tmp/transmission");
  nvram_set("transmission_password", "s3cret");
  nvram_set("lan_ipaddr", "192.168.1.1");
  nvram_set("proftpd_port", "21");
  nvram_set("samba3_users", R"([{"user":"alice","password":"pw","samba":true,"ftp":true}])");
  nvram_set("samba3_shares", R"([{"label":"m","mp":"/tmp/mnt/sda1","users":["alice"],"samba":true,"ftp":true}])");
  root.write("/tmp/.keep", "");
  EXPECT_IN_NETNS([&] {
    // The settings store lives in /tmp too: it moves into the small /tmp.
    root.write("/small/.keep", "");
    NS_CHECK_EQ(mount("tmpfs", root.at("/small").c_str(), "tmpfs", 0, "size=64k"), 0);
    nrv::test::sh("cp -a " + root.at("/tmp") + "/. " + root.at("/small") + "/");
    NS_CHECK_EQ(mount(root.at("/small").c_str(), root.at("/tmp").c_str(), nullptr, MS_BIND, nullptr), 0);
    for (const char* dir : {"/tmp/etc", "/tmp/proftpd", "/tmp/proftpd/etc", "/tmp/proftpd/var", "/tmp/proftpd/users",
                            "/tmp/transmission"})
      root.write(std::string(dir) + "/.keep", "");
    // Fill what is left.
    root.write("/tmp/fill", std::string(64 * 1024, 'x'));
    root.write("/tmp/fill2", std::string(4 * 1024, 'x'));
    for (const char* row : {"samba3", "ftpsrv", "dlna", "transmission"}) run_service({row, "start"}, env);
  });
  const std::string log = root.log(), calls = root.calls();
  for (const char* line : {"samba3: cannot write the account files", "proftpd: cannot write /tmp/proftpd/etc/proftpd.conf",
                           "minidlna: cannot write /tmp/minidlna.conf",
                           "transmission: cannot write /tmp/transmission/settings.json"})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  for (const char* daemon : {"ksmbd.mountd", "proftpd", "minidlna", "transmissiond", "mount --bind"})
    EXPECT_EQ(calls.find(daemon), std::string::npos) << daemon << "\n" << calls;
}

}  // namespace
