// The nvram command through the real binary.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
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
  EXPECT_LT(r.out.find("empty="), r.out.find("multi=l1\nl2\n"));  // key order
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
      {{}, 2},
      {{"set", "noequals"}, 0},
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
    std::string what = c.args.empty() ? "(none)" : c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : "");
    if (c.status)
      EXPECT_EQ(r.status, c.status) << what;
    else
      EXPECT_NE(r.status, 0) << what;
    EXPECT_NE(r.err, "") << what;
    EXPECT_EQ(r.out, "") << what;
  }
  EXPECT_EQ(nvram({"show"}).out, before);
  EXPECT_NE(run_service({}, {}, "nvram").err.find("usage:"), std::string::npos);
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
  RunResult big = nvram({"set", "v=" + std::string(64 * 1024 + 1, 'x')});
  EXPECT_EQ(big.status, 1);
  EXPECT_NE(big.err.find("nvram: cannot set v: value of v: 65537 bytes, more than 65536"), std::string::npos)
      << big.err;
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
