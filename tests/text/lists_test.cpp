/*
 * Exercises the word-list walkers, field readers and joiners on both fixed buffers and strings.
 * The walk helper runs the foreach pair as a caller's loop would and collects the words. Small
 * buffers show which operations shorten their result and which refuse.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text/lists.h"

namespace {

std::vector<std::string> walk(const char* list, const char* seps, size_t size = 16) {
  std::vector<std::string> out;
  char buf[16];
  // The loop ends on an empty buf, not on the returned pointer, so foreach_first has to empty buf
  // even for a null list.
  for (const char* c = foreach_first(list, buf, seps, size); *buf; c = foreach_last(c, buf, seps, size))
    out.emplace_back(buf);
  return out;
}

TEST(Lists, ForeachWalksWordsSkippingRuns) {
  using V = std::vector<std::string>;
  EXPECT_EQ(walk("  eth0   vlan1\teth2\n", " "), (V{"eth0", "vlan1", "eth2"}));
  EXPECT_EQ(walk("", " "), V{});
  EXPECT_EQ(walk("   ", " "), V{});
  EXPECT_EQ(walk(nullptr, " "), V{});
  EXPECT_EQ(walk("a,b,,c", ","), (V{"a", "b", "c"}));
  // Size 4 holds three characters and the terminator; the rest of the long word is skipped, not
  // returned as another word.
  EXPECT_EQ(walk("abcdefgh x", " ", 4), (V{"abc", "x"}));  // truncated, never overflows
  std::vector<std::string> r;
  for (std::string_view w : nrv::words(" a  bb\tc ")) r.emplace_back(w);
  EXPECT_EQ(r, (V{"a", "bb", "c"}));
}

TEST(Lists, EntryFields) {
  char buf[8];
  struct Case {
    const char* word;
    int index;
    const char* want;
  } cases[] = {
      {"10.0.0.0:255.0.0.0:1.2.3.4", 2, "1.2.3.4"}, {"a>b>c", 1, "b"}, {"a>b:c", 2, "c"},
      {"a>>c", 1, ""},  {"a>b", 2, ""}, {"a", 0, "a"}, {"a>b", -1, ""}, {"abcdefghijk>x", 0, "abcdefg"},
      // '>' and ':' only: a '<' is text of its field.
      {"a<b>c", 0, "a<b"}, {"a<b>c", 1, "c"}, {"x>1<2", 1, "1<2"},
  };
  for (const Case& c : cases) EXPECT_STREQ(getentrybyidx(buf, sizeof buf, c.word, c.index), c.want) << c.word;
  EXPECT_STREQ(getentrybyidx_d(buf, sizeof buf, "a,b;c", 1, ",;"), "b");
  EXPECT_STREQ(getentrybyidx_d(buf, sizeof buf, "a>b", 1, ","), "");
  EXPECT_EQ(nrv::entry_field("x:y", 1, ":"), "y");
}

TEST(Lists, Attach) {
  char buf[8] = "";
  EXPECT_EQ(strspcattach(buf, sizeof buf, "ab"), 0);
  EXPECT_EQ(strspcattach(buf, sizeof buf, "cd"), 0);
  EXPECT_STREQ(buf, "ab cd");
  // Five characters, a space, two more and the terminator need 9 bytes of 8.
  EXPECT_EQ(strspcattach(buf, sizeof buf, "ef"), -1);  // would not fit
  EXPECT_STREQ(buf, "ab cd");
  std::string s;
  nrv::append_word(s, "x");
  nrv::append_word(s, "y");
  EXPECT_EQ(s, "x y");
}

}  // namespace
