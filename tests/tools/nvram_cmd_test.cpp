// The nvram command through the real binary.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>

#include "store/nvram_format.h"
#include "support/testenv.h"

using nrv::test::run_service;
using nrv::test::RunResult;
using nrv::test::TempRoot;

namespace {

RunResult nvram(std::initializer_list<std::string> args) { return run_service(args, {}, "nvram"); }

TEST(NvramCommand, Verbs) {
  TempRoot root;
  EXPECT_EQ(nvram({"set", "a=x=y"}).status, 0);  // the first '=' splits
  EXPECT_EQ(nvram({"set", "multi=l1\nl2"}).status, 0);
  EXPECT_EQ(nvram({"set", "empty="}).status, 0);

  RunResult r = nvram({"get", "a"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "x=y\n");
  EXPECT_EQ(nvram({"get", "multi"}).out, "l1\nl2\n");
  EXPECT_EQ(nvram({"get", "empty"}).out, "\n");
  r = nvram({"get", "nokey"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");

  EXPECT_EQ(nvram({"unset", "a"}).status, 0);
  EXPECT_EQ(nvram({"get", "a"}).status, 1);

  r = nvram({"show"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("\nempty=\n"), std::string::npos) << r.out;
  EXPECT_LT(r.out.find("empty="), r.out.find("multi=l1\n\tl2\n"));  // key order
  EXPECT_LT(r.out.find("multi="), r.out.find("router_name=Norvane\n"));
  EXPECT_NE(r.out.find("\nsize: "), std::string::npos);
  EXPECT_EQ(r.out.substr(r.out.size() - 7), " bytes\n");

  EXPECT_EQ(nvram({"commit"}).status, 0);
  EXPECT_TRUE(root.exists("/nvram/nvram.bin"));
  EXPECT_EQ(nvram({"backup", "/bk"}).status, 0);
  nvram({"set", "later=1"});
  EXPECT_EQ(nvram({"restore", "/bk"}).status, 0);
  EXPECT_EQ(nvram({"get", "later"}).status, 1);
  EXPECT_EQ(nvram({"get", "multi"}).out, "l1\nl2\n");
}

TEST(NvramCommand, BadInputChangesNothing) {
  TempRoot root;
  nvram({"set", "keep=1"});
  root.write("/bad.bk", "keep=2\n");
  struct Case {
    std::vector<std::string> args;
    int status;  // 0 means "any failure"
  } cases[] = {
      {{"set", "noequals"}, 2},
      {{"set", "=v"}, 0},
      {{"set"}, 0},
      {{"get"}, 0},
      {{"get", ""}, 0},
      {{"unset"}, 0},
      {{"frobnicate"}, 2},
      {{"restore", "/bad.bk"}, 0},
      {{"restore", "/missing.bk"}, 0},
      {{"backup"}, 0},
      {{"get", "keep", "extra"}, 0},
  };
  std::string before = nvram({"show"}).out;
  for (const Case& c : cases) {
    RunResult r = run_service(c.args, {}, "nvram");
    std::string what = c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : "");
    if (c.status)
      EXPECT_EQ(r.status, c.status) << what;
    else
      EXPECT_NE(r.status, 0) << what;
    EXPECT_NE(r.err, "") << what;
    EXPECT_EQ(r.out, "") << what;
  }
  EXPECT_EQ(nvram({"show"}).out, before);
}

}  // namespace

namespace {

// Runs the nvram command under a time limit: a read that blocks (a FIFO
// planted as a file) fails the test instead of hanging it.
RunResult nvram_limited(std::initializer_list<std::string> args) {
  nvram({"get", "router_name"});  // makes the command's link
  std::vector<std::string> argv{"timeout", "10",
                                std::filesystem::path(nrv::test::service_bin()).parent_path() / "nvram"};
  argv.insert(argv.end(), args.begin(), args.end());
  return nrv::test::run_program(argv);
}

TEST(NvramCommand, KeysAreWordsSoShowCannotBeForged) {
  TempRoot root;
  for (const char* kv : {"evil\nlan_ipaddr=6.6.6.6", "a b=1", "tab\tkey=1", "ctl\x01=1"}) {
    RunResult r = nvram({"set", kv});
    EXPECT_EQ(r.status, 1) << kv;
    EXPECT_NE(r.err.find("nvram: bad key"), std::string::npos) << r.err;
  }
  RunResult show = nvram({"show"});
  EXPECT_EQ(show.out.find("6.6.6.6"), std::string::npos);
  EXPECT_NE(show.out.find("\nlan_ipaddr=192.168.1.1\n"), std::string::npos);
  RunResult big = nvram({"set", "v=" + std::string(100 * 1024, 'x')});
  EXPECT_EQ(big.status, 0) << big.err;
}

TEST(NvramCommand, UnreadableStoreExitsThreeWithItsReason) {
  TempRoot root;
  nvram({"set", "x=1"});
  chmod(root.at("/tmp/nvram").c_str(), 0755);  // no longer private
  for (std::initializer_list<std::string> args :
       {std::initializer_list<std::string>{"get", "x"}, {"show"}, {"set", "x=2"}, {"commit"}, {"backup", "/bk"}}) {
    RunResult r = nvram(args);
    EXPECT_EQ(r.status, 3) << *args.begin();
    EXPECT_EQ(r.out, "") << *args.begin();
    EXPECT_NE(r.err.find("nvram: cannot read the settings store: "), std::string::npos) << r.err;
  }
  EXPECT_NE(root.log().find("is not a private directory of this user"), std::string::npos) << root.log();
  chmod(root.at("/tmp/nvram").c_str(), 0700);
  EXPECT_EQ(nvram({"get", "x"}).out, "1\n");
}

TEST(NvramCommand, RestoreSaysWhatIsWrong) {
  TempRoot root;
  ASSERT_EQ(mkfifo(root.at("/fifo").c_str(), 0600), 0);
  root.write("/text.bk", "x=1\n");
  struct Case {
    const char* file;
    const char* err;
  } cases[] = {
      {"/fifo", "nvram: cannot restore: /fifo: not a regular file"},
      {"/missing.bk", "nvram: cannot restore: /missing.bk: No such file or directory"},
      {"/text.bk", "nvram: cannot restore: /text.bk is not a valid backup"},
  };
  for (const Case& c : cases) {
    RunResult r = nvram_limited({"restore", c.file});
    EXPECT_EQ(r.status, 1) << c.file;
    EXPECT_EQ(r.err, std::string(c.err) + "\n");
  }
}

// The flash directory is trusted only when it is ours and nobody else's
// to write; a copy that is not a regular file never blocks a start.
TEST(NvramCommand, PlantedSavedCopies) {
  TempRoot root;
  nvram({"set", "x=mine"});
  ASSERT_EQ(nvram({"commit"}).status, 0);
  auto reboot = [&] { std::filesystem::remove_all(root.at("/tmp/nvram")); };

  // A FIFO in place of the current copy: the previous one is used.
  nvram({"set", "x=newer"});
  ASSERT_EQ(nvram({"commit"}).status, 0);
  std::filesystem::remove(root.at("/nvram/nvram.bin"));
  ASSERT_EQ(mkfifo(root.at("/nvram/nvram.bin").c_str(), 0600), 0);
  reboot();
  RunResult r = nvram_limited({"get", "x"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "mine\n");
  EXPECT_NE(root.log().find("/nvram/nvram.bin not a regular file: kept as nvram.bin.bad"), std::string::npos)
      << root.log();
  EXPECT_EQ(nvram_limited({"commit"}).status, 0);

  // A world-writable flash directory with a forged copy of a higher
  // sequence: neither copy is trusted.
  std::vector<nrv::store::Entry> evil = {{"x", "forged"}};
  root.write("/nvram/nvram.prev", nrv::store::build_image(nrv::store::kPersistMagic, 99, evil), 0644);
  chmod(root.at("/nvram").c_str(), 0777);
  reboot();
  r = nvram_limited({"get", "x"});
  EXPECT_EQ(r.status, 1);  // the built-in defaults have no x
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(nvram_limited({"get", "router_name"}).out, "Norvane\n");
  EXPECT_NE(root.log().find("saved settings not trusted"), std::string::npos) << root.log();
  r = nvram_limited({"commit"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("nvram: commit failed: "), std::string::npos) << r.err;
}

}  // namespace

namespace {

RunResult nvram_in(std::initializer_list<std::string> args, const std::string& input) {
  return run_service(args, {}, "nvram", input);
}

// export | import carries every value exactly: each byte but NUL alone,
// at the ends and amid text, newlines and quotes, empty values.
TEST(NvramCommand, ExportImportRoundTripsEveryByte) {
  std::map<std::string, std::string> values;
  std::string all;
  for (int b = 1; b < 256; ++b) {
    char key[16];
    std::snprintf(key, sizeof key, "rt_b%03d", b);
    values[key] = std::string(1, static_cast<char>(b));
    all.push_back(static_cast<char>(b));
  }
  values["rt_all"] = all;
  values["rt_all_twice"] = all + all;
  values["rt_empty"] = "";
  values["rt_newlines"] = "\n\nmiddle\n\n";
  values["rt_looks_like_keys"] = "x\nlan_ipaddr=6.6.6.6\n-router_name\n# not a comment";
  values["rt_escapes_as_text"] = "\\n \\x41 \\\" \"quoted\" '";
  values["rt_tail_blanks"] = "value \t\r";

  std::string exported;
  {
    TempRoot from;
    for (const auto& [k, v] : values) ASSERT_EQ(nvram_in({"set", k, "-"}, v + "\n").status, 0) << k;
    RunResult r = nvram({"export", "rt_"});
    ASSERT_EQ(r.status, 0) << r.err;
    exported = r.out;
    EXPECT_EQ(std::count(exported.begin(), exported.end(), '\n'), static_cast<long>(values.size()));  // one key a line
    for (const auto& [k, v] : values) EXPECT_EQ(nvram({"get", k}).out, v + "\n") << k;
  }
  TempRoot to;
  RunResult r = nvram_in({"import", "-"}, exported);
  ASSERT_EQ(r.status, 0) << r.err;
  for (const auto& [k, v] : values) EXPECT_EQ(nvram({"get", k}).out, v + "\n") << k;
  EXPECT_EQ(nvram({"export", "rt_"}).out, exported);
  // The same through a file and through get | set -.
  to.write("/exported", exported);
  EXPECT_EQ(nvram({"import", "/exported"}).status, 0);
  EXPECT_EQ(nvram({"export", "rt_"}).out, exported);
  ASSERT_EQ(nvram_in({"set", "copy", "-"}, nvram({"get", "rt_newlines"}).out).status, 0);
  EXPECT_EQ(nvram({"get", "copy"}).out, values["rt_newlines"] + "\n");
}

// A forward list of 374 KB, too large for a command line, through set - and
// through export | import into another store.
TEST(NvramCommand, LargeValuesThroughStdin) {
  TempRoot root;
  std::string list;
  for (int i = 0; list.size() < 374 * 1000; ++i)
    list += (i ? "<" : "") + std::string("f") + std::to_string(i) + ">on>tcp>" + std::to_string(10000 + i) +
            ">192.168." + std::to_string(i / 250 % 250) + "." + std::to_string(i % 250 + 2) + ">80";
  ASSERT_GT(list.size(), 131072u);  // beyond what one argument may hold
  RunResult r = nvram_in({"set", "forward_spec", "-"}, list);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(nvram({"get", "forward_spec"}).out, list + "\n");
  RunResult exported = nvram({"export", "forward_"});
  ASSERT_EQ(exported.status, 0) << exported.err;
  EXPECT_EQ(nvram_in({"import", "-"}, "forward_spec=\"" + list + "x\"\n").status, 0);
  EXPECT_EQ(nvram({"get", "forward_spec"}).out, list + "x\n");
  // Past the store's limit of a value: refused, with the reason, nothing changed.
  const size_t over = nrv::store::kMaxValueBytes + 1;
  const std::string why = "value of forward_spec: " + std::to_string(over) + " bytes, more than " +
                          std::to_string(nrv::store::kMaxValueBytes) + "\n";
  std::string huge(over, 'x');
  r = nvram_in({"set", "forward_spec", "-"}, huge);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "nvram: cannot set forward_spec: " + why);
  r = nvram_in({"import", "-"}, "a=1\nforward_spec=" + huge + "\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "nvram: import: nothing set: stdin line 2: " + why);
  EXPECT_EQ(nvram({"get", "a"}).status, 1);
  EXPECT_EQ(nvram({"get", "forward_spec"}).out, list + "x\n");
  // A store too full for the import: nothing of it is set.
  std::string many;
  for (size_t i = 0; i * nrv::store::kMaxValueBytes <= nrv::store::kMaxStoreBytes; ++i)
    many += "big" + std::to_string(i) + "=" + std::string(nrv::store::kMaxValueBytes, 'y') + "\n";
  r = nvram_in({"import", "-"}, many);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("nvram: import: nothing set: the settings would take "), std::string::npos) << r.err;
  EXPECT_EQ(nvram({"get", "big0"}).status, 1);
  // The list exported here reads back whole into another store.
  TempRoot to;
  r = nvram_in({"import", "-"}, exported.out);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(nvram({"get", "forward_spec"}).out, list + "\n");
  EXPECT_EQ(nvram({"export", "forward_"}).out, exported.out);
}

// changes and revert against the committed copy, and against the built-in
// defaults before the first commit.
TEST(NvramCommand, ChangesAndRevert) {
  TempRoot root;
  EXPECT_EQ(nvram({"changes"}).out, "");
  nvram({"set", "lan_ipaddr=10.0.0.1"});
  EXPECT_EQ(nvram({"changes"}).out, "lan_ipaddr=\"10.0.0.1\"\n");
  ASSERT_EQ(nvram({"commit"}).status, 0);
  EXPECT_EQ(nvram({"changes"}).out, "");
  nvram({"set", "lan_ipaddr=10.0.0.2"});
  nvram({"set", "added=1"});
  nvram({"unset", "router_name"});
  EXPECT_EQ(nvram({"changes"}).out, "added=\"1\"\nlan_ipaddr=\"10.0.0.2\"\n-router_name\n");
  // What changes prints imports back.
  std::string changed = nvram({"changes"}).out;
  EXPECT_EQ(nvram({"revert", "lan_ipaddr"}).status, 0);
  EXPECT_EQ(nvram({"get", "lan_ipaddr"}).out, "10.0.0.1\n");
  EXPECT_EQ(nvram({"changes"}).out, "added=\"1\"\n-router_name\n");
  EXPECT_EQ(nvram({"revert"}).status, 0);
  EXPECT_EQ(nvram({"changes"}).out, "");
  EXPECT_EQ(nvram({"get", "router_name"}).out, "Norvane\n");
  EXPECT_EQ(nvram_in({"import", "-"}, changed).status, 0);
  EXPECT_EQ(nvram({"changes"}).out, changed);
  EXPECT_EQ(nvram({"get", "router_name"}).status, 1);
}

}  // namespace
