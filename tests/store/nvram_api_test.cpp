// Semantics of the settings store functions, in one process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "store/nvram.h"
#include "support/testenv.h"

using nrv::test::TempRoot;

namespace {

// Each test starts from this small store. It holds an unset key by omission ("nokey"), an empty
// one, a negative number and a list with uneven blanks, because the functions treat these
// differently.
struct Store : ::testing::Test {
  TempRoot root;
  void SetUp() override {
    nvram_clear();
    nvram_set("on", "1");
    nvram_set("off", "0");
    nvram_set("empty", "");
    nvram_set("num", "42");
    nvram_set("list", "  eth0  vlan1\teth1 ");
    nvram_set("wl0_mode", "ap");
    nvram_set("neg", "-7");
  }
};

TEST_F(Store, ReadsAndCompares) {
  // The calls run while the array is built, before the loop, so they all see the store as SetUp
  // left it. An unset key matches "" and counts as empty; only nvram_exists tells it from a key
  // with an empty value.
  struct Case {
    const char* what;
    bool got, want;
  } cases[] = {
      {"match", nvram_match("on", "1"), true},
      {"match unset vs empty", nvram_match("nokey", ""), true},
      {"invmatch", nvram_invmatch("on", "0"), true},
      {"matchi", nvram_matchi("num", 42), true},
      {"matchi negative", nvram_matchi("neg", -7), true},
      {"invmatchi", nvram_invmatchi("num", 41), true},
      {"default_match uses def when unset", nvram_default_match("nokey", "x", "x"), true},
      {"default_match uses def when empty", nvram_default_match("empty", "x", "x"), true},
      {"default_match uses value when set", nvram_default_match("on", "x", "x"), false},
      {"default_matchi unset", nvram_default_matchi("nokey", 5, 5), true},
      {"default_matchi set", nvram_default_matchi("num", 5, 5), false},
      {"nvhas word", nvhas("list", "vlan1"), true},
      {"nvhas after tab", nvhas("list", "eth1"), true},
      {"nvhas no partial word", nvhas("list", "eth"), false},
      {"nvhas empty word", nvhas("list", ""), false},
      {"exists empty", nvram_exists("empty"), true},
      {"exists unset", nvram_exists("nokey"), false},
      {"empty on empty", nvram_empty("empty"), true},
      {"empty on unset", nvram_empty("nokey"), true},
      {"empty on set", nvram_empty("on"), false},
      {"nmatch", nvram_nmatch("ap", "wl%d_mode", 0), true},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
  // Still unset after the default_match calls above: they compare with the default but do not
  // store it, unlike nvram_default_get.
  EXPECT_EQ(nvram_get("nokey"), nullptr);
  EXPECT_STREQ(nvram_safe_get("nokey"), "");
  EXPECT_EQ(nvram_geti("num"), 42);
  // Text that does not start with a number reads as 0, so 0 alone does not prove that a number was
  // stored.
  EXPECT_EQ(nvram_geti("list"), 0);
  EXPECT_EQ(nvram_ngeti("n%s", "um"), 42);
  EXPECT_STREQ(nvram_nget("wl%d_%s", 0, "mode"), "ap");
  EXPECT_STREQ(nvram_prefix_get("mode", "wl0"), "ap");
}

TEST_F(Store, DefaultsStoreTheirValue) {
  EXPECT_STREQ(nvram_default_get("fresh", "abc"), "abc");
  EXPECT_STREQ(nvram_get("fresh"), "abc");
  // An empty value is replaced like an unset one, so the default overwrites it; a key with a value
  // keeps it.
  EXPECT_STREQ(nvram_default_get("empty", "filled"), "filled");
  EXPECT_STREQ(nvram_default_get("on", "other"), "1");
  EXPECT_EQ(nvram_default_geti("fresh_n", 9), 9);
  EXPECT_STREQ(nvram_get("fresh_n"), "9");
  // The default comes first and the key's format after it: 3 is the value, and "wl%d_x" with 1
  // makes the key wl1_x.
  EXPECT_EQ(nvram_default_ngeti(3, "wl%d_x", 1), 3);
  EXPECT_STREQ(nvram_get("wl1_x"), "3");
  EXPECT_EQ(nvram_default_geti("num", 9), 42);
}

TEST_F(Store, WritesAndOddValues) {
  // Line breaks, a tab, '=', a control byte and a byte that is not valid UTF-8 must all come back
  // unchanged; '=' is refused in keys only.
  const std::string odd = "line1\nline2\n\tx=y ä\x01\xff";
  EXPECT_EQ(nvram_set("odd", odd), 0);
  EXPECT_EQ(nvram_get("odd"), odd);
  EXPECT_EQ(nvram_nset("v", "if_%s", "br0"), 0);
  EXPECT_STREQ(nvram_get("if_br0"), "v");
  EXPECT_EQ(nvram_nseti(-3, "n%d", 1), 0);
  EXPECT_EQ(nvram_geti("n1"), -3);
  // Rejected: empty key, '=' or NUL in a key, NUL in a value.
  EXPECT_EQ(nvram_set("", "x"), -1);
  EXPECT_EQ(nvram_set("a=b", "x"), -1);
  // The length is given because a plain literal would end at the NUL and pass as the valid key
  // "a".
  EXPECT_EQ(nvram_set(std::string_view("a\0b", 3), "x"), -1);
  EXPECT_EQ(nvram_set("ok", std::string_view("a\0b", 3)), -1);
  // A refused value must not leave the key behind.
  EXPECT_FALSE(nvram_exists("ok"));
  EXPECT_EQ(nvram_unset("on"), 0);
  EXPECT_FALSE(nvram_exists("on"));
  EXPECT_EQ(nvram_safe_unset("on"), 0);
}

TEST_F(Store, PointersStayValidAcrossChangesAndCompactions) {
  // Lowered so that the 200 writes below, more than 1400 bytes of keys and values, bring on
  // compactions.
  nrv::nvram_compact_threshold_for_tests(256);
  const char* first = nvram_get("num");
  nvram_set("num", "43");
  const char* second = nvram_get("num");
  for (int i = 0; i < 200; ++i) nvram_seti("churn" + std::to_string(i), i);
  // The old pointer still reads the old value: a change does not write over text that was handed
  // out. Callers may keep such a pointer, but it does not follow later changes.
  EXPECT_STREQ(first, "42");
  EXPECT_STREQ(second, "43");
  EXPECT_STREQ(nvram_get("num"), "43");
  // The threshold holds for the whole process, so later tests need the larger one back.
  nrv::nvram_compact_threshold_for_tests(8 * 1024);
}

TEST_F(Store, WholeStoreListing) {
  nvram_clear();
  nvram_set("b", "2");
  nvram_set("a", "x\ny");
  nvram_set("c", "");
  // The records take 6, 4 and 3 bytes with their NULs, and the literal's own terminator is the
  // final empty record: 14 bytes, which is what sizeof counts. They are sorted by key, although
  // "b" was set first.
  const char want[] = "a=x\ny\0b=2\0c=\0";  // plus the final empty record
  ASSERT_EQ(nvram_size(), sizeof want);
  std::vector<char> buf(nvram_size());
  ASSERT_EQ(nvram_getall(buf.data(), buf.size()), 0);
  EXPECT_EQ(std::string(buf.data(), buf.size()), std::string(want, sizeof want));
  // One byte too few is an error, not a shortened listing.
  EXPECT_EQ(nvram_getall(buf.data(), buf.size() - 1), -1);
  std::vector<std::string> keys;
  nrv::nvram_foreach([&](std::string_view k, std::string_view) { keys.emplace_back(k); });
  EXPECT_EQ(keys, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(nvram_clear(), 0);
  // An empty store still takes the one byte of its final empty record.
  EXPECT_EQ(nvram_size(), 1u);
}

TEST_F(Store, BatchIsOneUnitAndNests) {
  {
    // The inner batch ends while this one is still open, so its write has to survive along with
    // those made after it.
    nrv::NvramBatch outer;
    {
      nrv::NvramBatch inner;
      nvram_set("b1", "x");
    }
    nvram_set("b2", "y");
    nvram_unset("num");
    EXPECT_STREQ(nvram_get("b1"), "x");  // the batch's own writes are visible to it
    EXPECT_FALSE(nvram_exists("num"));
  }
  nrv::nvram_reset_for_tests();  // read back as a fresh process would
  EXPECT_STREQ(nvram_get("b1"), "x");
  EXPECT_STREQ(nvram_get("b2"), "y");
  EXPECT_FALSE(nvram_exists("num"));
}

TEST_F(Store, KeyStates) {
  // Asking also records the current values, so a second call without a change in between returns
  // false. One changed key is enough to make the whole list count as changed.
  EXPECT_TRUE(nvram_states("on num"));  // nothing recorded yet
  EXPECT_FALSE(nvram_states("on num"));
  EXPECT_FALSE(nvram_states("on  num"));  // same list, other spacing
  EXPECT_TRUE(nvram_states("num"));       // another list has its own record
  nvram_set("num", "5");
  EXPECT_TRUE(nvram_states("on num"));
  EXPECT_FALSE(nvram_states("on num"));
  nvram_set("empty", "");
  nvram_unset("empty");  // unset differs from empty
  EXPECT_TRUE(nvram_state_change("empty"));
  EXPECT_FALSE(nvram_state_change("empty"));
  // Dropping the record puts the list back to its first state, so the next call reports a change
  // although no value changed.
  nvram_delstates("on num");
  EXPECT_TRUE(nvram_states("on num"));
}

TEST_F(Store, ValuesToFiles) {
  nvram_set("secret", "pw\nline2");
  ASSERT_EQ(writenvram("secret", "/etc/a", 0600), -1);  // no directory
  mkdir(root.at("/etc").c_str(), 0755);
  EXPECT_EQ(writenvram("secret", "/etc/a", 0600), 0);
  // The path comes first here, while writenvram and nvram2file take the key first.
  EXPECT_EQ(write_nvram("/etc/b", "secret"), 0);
  EXPECT_EQ(nvram2file("secret", "/etc/c"), 0);
  for (const char* f : {"/etc/a", "/etc/b", "/etc/c"}) EXPECT_EQ(root.read(f), "pw\nline2") << f;
  struct stat st;
  ASSERT_EQ(stat(root.at("/etc/a").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // An unset key is an error and leaves no file, not even an empty one.
  EXPECT_EQ(writenvram("nokey", "/etc/d"), -1);
  EXPECT_FALSE(root.exists("/etc/d"));
  // A link planted at the target is replaced, never followed.
  root.write("/outside", "keep");
  ASSERT_EQ(symlink(root.at("/outside").c_str(), root.at("/etc/link").c_str()), 0);
  EXPECT_EQ(writenvram("secret", "/etc/link"), 0);
  EXPECT_EQ(root.read("/outside"), "keep");
  EXPECT_EQ(root.read("/etc/link"), "pw\nline2");
  FILE* fp = tmpfile();
  ASSERT_NE(fp, nullptr);
  EXPECT_EQ(fwritenvram("secret", fp), 0);
  // 2 + 1 + 5 bytes for "pw", the line break and "line2": neither a NUL nor a final line break is
  // added.
  EXPECT_EQ(ftell(fp), 8);
  fclose(fp);
}

TEST_F(Store, BackupAndRestore) {
  nvram_set("multi", "a\nb");
  ASSERT_EQ(nvram_backup("/bk"), 0);
  struct stat st;
  ASSERT_EQ(stat(root.at("/bk").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // One key added and one removed after the backup. The restore must undo both, so it replaces the
  // store and does not merge into it.
  nvram_set("later", "1");
  nvram_unset("num");
  ASSERT_EQ(nvram_restore("/bk"), 0);
  EXPECT_FALSE(nvram_exists("later"));
  EXPECT_STREQ(nvram_get("num"), "42");
  EXPECT_STREQ(nvram_get("multi"), "a\nb");

  // Bad files change nothing.
  std::string good = root.read("/bk");
  std::string flipped = good;
  // Changes a single bit and keeps the length, so only a check of the content can notice it;
  // "/short" covers the length.
  flipped[flipped.size() - 3] ^= 1;
  root.write("/flipped", flipped);
  root.write("/short", good.substr(0, good.size() - 1));
  root.write("/text", "num=1\n");
  // Set after the backup was made, so a restore that went through, even in part, could drop it.
  nvram_set("marker", "m");
  for (const char* bad : {"/flipped", "/short", "/text", "/missing", ""}) {
    EXPECT_EQ(nvram_restore(bad), -1) << bad;
    EXPECT_STREQ(nvram_get("marker"), "m") << bad;
  }
}

}  // namespace
