// The nvram command through the real binary.
#include <gtest/gtest.h>

#include <string>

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
