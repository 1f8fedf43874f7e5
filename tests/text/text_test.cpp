/*
 * Checks that bounded appending and formatting stop at the end of the buffer, and how words,
 * fields and integers are split and parsed.
 */
#include <gtest/gtest.h>

#include "text/text.h"

TEST(Text, StrncatNeverOverflows) {
  char buf[8] = "abc";
  nrv_strncat(buf, sizeof buf, "defghij");
  EXPECT_STREQ(buf, "abcdefg");
  nrv_strncat(buf, sizeof buf, "x");
  EXPECT_STREQ(buf, "abcdefg");
}

TEST(Text, SnprintfReportsWhatFits) {
  char buf[4];
  // Counts the 3 characters stored, where standard snprintf would return 6.
  EXPECT_EQ(nrv_snprintf(buf, sizeof buf, "%s", "abcdef"), 3);
  EXPECT_STREQ(buf, "abc");
}

TEST(Text, WordsAndFields) {
  auto w = nrv::split_words("  eth0\t eth1  vlan2 ");
  ASSERT_EQ(w.size(), 3u);
  EXPECT_EQ(w[2], "vlan2");
  auto f = nrv::split_fields("a>b>>c", ">");
  // Unlike blanks between words, doubled separators yield an empty field.
  ASSERT_EQ(f.size(), 4u);
  EXPECT_EQ(f[2], "");
  long long n;
  EXPECT_TRUE(nrv::parse_int("-42", n));
  EXPECT_EQ(n, -42);
  EXPECT_FALSE(nrv::parse_int("4 2", n));
  EXPECT_FALSE(nrv::parse_int("", n));
}
