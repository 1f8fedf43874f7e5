// The service definitions an access restriction names, and the telemetry
// address lists.
#include <gtest/gtest.h>

#include "firewall/services.h"
#include "store/nvram.h"
#include "support/testenv.h"
#include "text/validate.h"

namespace {

using nrv::fw::SvcProto;

// The stored string splits at <&nbsp;> into eight pieces. irc, ping and vpn are kept; the empty
// piece, nope without a port, gre, port 70000 and the one-digit length in $NAME:2:xx yield no
// entry. The number before each value is its length: 009 for 6660:6669.
TEST(FilterServices, StoredDefinitions) {
  nrv::test::TempRoot root;
  auto s = nrv::fw::parse_services(
      "k",
      "$NAME:003:irc$PROT:003:tcp$PORT:009:6660:6669<&nbsp;>$PORT:001:0$PROT:004:icmp$NAME:004:ping<&nbsp;>"
      "$NAME:003:vpn$PROT:004:both$PORT:004:1194<&nbsp;><&nbsp;>"
      "$NAME:004:nope$PROT:003:tcp<&nbsp;>$NAME:003:bad$PROT:003:gre$PORT:001:1<&nbsp;>"
      "$NAME:003:big$PROT:003:udp$PORT:005:70000<&nbsp;>$NAME:2:xx$PROT:003:tcp$PORT:001:1");
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s[0].name, "irc");
  EXPECT_EQ(s[0].proto, SvcProto::tcp);
  EXPECT_EQ(s[0].ports.lo, 6660);
  EXPECT_EQ(s[0].ports.hi, 6669);
  EXPECT_EQ(s[1].name, "ping") << "fields in any order";
  EXPECT_EQ(s[1].proto, SvcProto::icmp);
  EXPECT_EQ(s[2].proto, SvcProto::both);
  EXPECT_EQ(s[2].ports.lo, 1194);
  // Each reason may stand anywhere in the log, so this does not tie a reason to the entry that
  // caused it.
  for (const char* why : {"not a service definition", "not a service name and protocol", "not a port or port range"})
    EXPECT_NE(root.log().find(why), std::string::npos) << why << "\n" << root.log();
}

TEST(FilterServices, BuiltInsThenTheOwnersOwn) {
  nrv::test::TempRoot root;
  nvram_set("filter_services", "$NAME:004:game$PROT:003:udp$PORT:005:27015");
  auto all = nrv::fw::filter_services();
  // Stops here on an empty list, since front() and back() need an element.
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.front().name, "ftp");
  EXPECT_EQ(all.back().name, "game");
  bool telemetry = false;
  for (const auto& s : all) telemetry = telemetry || s.name == "windows-telemetry";
  EXPECT_TRUE(telemetry);
}

TEST(FilterServices, TelemetryListsAreBlocks) {
  for (const auto& t : nrv::fw::telemetry_lists()) {
    SCOPED_TRACE(t.name);
    for (auto block : t.blocks) {
      auto c = nrv::parse_cidr(block, 32);
      ASSERT_TRUE(c) << block;
      // A round trip: text that parses but is not the form cidr_text prints fails here.
      EXPECT_EQ(nrv::cidr_text(*c), block) << "written as a block, as the rule needs it";
    }
  }
  // Pins the list's exact length, so adding or dropping a block means changing this number too.
  EXPECT_EQ(nrv::fw::find_telemetry("windows-telemetry")->blocks.size(), 167u);
  // ftp is a built-in service but has no address list, so a lookup can return null.
  EXPECT_EQ(nrv::fw::find_telemetry("ftp"), nullptr);
}

}  // namespace
