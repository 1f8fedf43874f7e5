// The share and user lists read from their JSON settings: what a list that
// is no JSON list gives, and the fields of an entry (the lists' hostile
// names are in the daemons' tests, where their files are read by the real
// programs).
#include <gtest/gtest.h>

#include <string>

#include "router/shares.h"
#include "support/testenv.h"

namespace {

using nrv::test::TempRoot;

TEST(ShareLists, TextThatIsNoListIsReadAsEmptyAndSaidSo) {
  for (const char* text : {"{\"user\":\"a\"}", "[{\"user\":\"a\",\"password\":\"p\"}] trailing", "[", "nonsense", "42"}) {
    SCOPED_TRACE(text);
    TempRoot root;
    EXPECT_TRUE(nrv::parse_share_users(text).empty());
    EXPECT_NE(root.log().find("shares: samba3_users: not a JSON list, read as empty"), std::string::npos) << root.log();
  }
  TempRoot root;
  EXPECT_TRUE(nrv::parse_shares("").empty());
  EXPECT_TRUE(nrv::parse_dlna_shares(" [ ] ").empty());
  EXPECT_EQ(root.log(), "");
  auto users = nrv::parse_share_users(R"([{"user":"a.b_c-1","password":"p w","samba":1,"ftp":false}])");
  ASSERT_EQ(users.size(), 1u);
  EXPECT_EQ(users[0].name, "a.b_c-1");
  EXPECT_EQ(users[0].password, "p w");
  EXPECT_TRUE(users[0].samba);
  EXPECT_FALSE(users[0].ftp);
  EXPECT_EQ(nrv::share_path("/tmp/mnt/sda1", "music"), "/tmp/mnt/sda1/music");
  EXPECT_EQ(nrv::share_path("/tmp/mnt/sda1", "/music"), "/tmp/mnt/sda1/music");
  EXPECT_EQ(nrv::share_path("/tmp/mnt/sda1", ""), "/tmp/mnt/sda1/");
}

}  // namespace
