// The share, user and RADIUS lists read from their JSON settings: what a
// list that is no JSON list gives, and a table of RADIUS entries, each
// taken or refused by its fields (the share lists' hostile names are in the
// daemons' tests, where their files are read by the real programs).
#include <gtest/gtest.h>

#include <string>

#include "router/radius_db.h"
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

TEST(ShareLists, RadiusEntries) {
  struct Case {
    const char* entry;
    bool users;  // a user entry (else a client)
    const char* refused;  // "" when taken
  };
  const Case cases[] = {
      {R"({"user":"alice@home","passwd":"pw","downstream":2048,"upstream":512,"created":1767225600,"lease":30})", true, ""},
      {R"({"user":"bob","passwd":"pw"})", true, ""},
      {R"({"user":"a b","passwd":"pw"})", true, "user name"},
      {R"({"user":"x\"y","passwd":"pw"})", true, "user name"},
      {R"({"user":"carol","passwd":"p\"w"})", true, "the password"},
      {R"({"user":"carol","passwd":"p\nw"})", true, "the password"},
      {R"({"user":"carol","passwd":""})", true, "the password"},
      {R"({"user":"dave","passwd":"pw","downstream":-1})", true, "the speeds"},
      {R"({"user":"dave","passwd":"pw","lease":"30"})", true, "wrong type"},
      {R"({"client":"192.168.1.0/24","secret":"s3cret"})", false, ""},
      {R"({"client":"2001:db8::1","secret":"s3cret"})", false, ""},
      {R"({"client":"192.168.1.0/33","secret":"s"})", false, "client"},
      {R"({"client":"host.example","secret":"s"})", false, "client"},
      {R"({"client":"10.0.0.1","secret":"two words"})", false, "the secret"},
      {R"({"client":"10.0.0.1","secret":"a\n}"})", false, "the secret"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    TempRoot root;
    const std::string list = std::string("[") + c.entry + "]";
    size_t taken = c.users ? nrv::parse_radius_users(list).size() : nrv::parse_radius_clients(list).size();
    EXPECT_EQ(taken, *c.refused ? 0u : 1u);
    if (*c.refused) {
      EXPECT_NE(root.log().find(c.refused), std::string::npos) << root.log();
    }
  }
  auto users = nrv::parse_radius_users(
      R"([{"user":"alice","passwd":"pw","downstream":2048,"upstream":512,"created":1767225600,"lease":30},{"user":"bob","passwd":"pw"}])");
  ASSERT_EQ(users.size(), 2u);
  EXPECT_EQ(users[0].expires, 1767225600 + 30 * 86400);
  EXPECT_EQ(users[0].downstream, 2048);
  EXPECT_EQ(users[1].expires, 0);
}

}  // namespace
