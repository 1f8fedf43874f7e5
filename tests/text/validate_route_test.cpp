// Unit tier: the number, table and scope parsers of routes and rules.
#include <gtest/gtest.h>

#include "text/validate.h"

TEST(ValidateRouteWords, HexNumbersTablesScopes) {
  EXPECT_EQ(nrv::parse_hex("1f", 0xff), 0x1fu);
  EXPECT_EQ(nrv::parse_hex("0X1F", 0xff), 0x1fu);
  // With a limit of 0xff, 100 and 0x100 are hexadecimal 256, one too many; a bare prefix has no
  // digits.
  for (const char* bad : {"", "0x", "1g", "-1", " 1", "100", "0x100"}) EXPECT_FALSE(nrv::parse_hex(bad, 0xff)) << bad;
  // A 64-bit value holds 16 hex digits, so the limit of all ones cannot catch this one; the parser
  // itself must notice the overflow.
  EXPECT_FALSE(nrv::parse_hex("11111111111111111", ~0ULL));  // 17 digits

  EXPECT_EQ(nrv::parse_u32("4294967295"), 4294967295u);
  EXPECT_EQ(nrv::parse_u32("0xffffffff"), 4294967295u);
  // A leading zero does not select octal, which would give 8.
  EXPECT_EQ(nrv::parse_u32("010"), 10u);
  for (const char* bad : {"4294967296", "0x100000000", "", "x1", "1.5"}) EXPECT_FALSE(nrv::parse_u32(bad)) << bad;

  EXPECT_EQ(nrv::parse_route_table("main"), 254u);
  EXPECT_EQ(nrv::parse_route_table("local"), 255u);
  EXPECT_EQ(nrv::parse_route_table("default"), 253u);
  EXPECT_EQ(nrv::parse_route_table("100000"), 100000u);
  // Names match by case, and 0 is refused though it fits 32 bits.
  for (const char* bad : {"0", "", "Main", "4294967296"}) EXPECT_FALSE(nrv::parse_route_table(bad)) << bad;

  EXPECT_EQ(nrv::parse_route_scope("global"), 0);
  EXPECT_EQ(nrv::parse_route_scope("universe"), 0);
  EXPECT_EQ(nrv::parse_route_scope("site"), 200);
  EXPECT_EQ(nrv::parse_route_scope("link"), 253);
  EXPECT_EQ(nrv::parse_route_scope("host"), 254);
  EXPECT_EQ(nrv::parse_route_scope("nowhere"), 255);
  EXPECT_EQ(nrv::parse_route_scope("17"), 17);
  for (const char* bad : {"256", "", "planet"}) EXPECT_FALSE(nrv::parse_route_scope(bad)) << bad;
}
