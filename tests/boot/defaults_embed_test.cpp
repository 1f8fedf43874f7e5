// The build step that turns the defaults file into tables: values with the
// characters CMake treats specially, the board sections, and files it must
// refuse.
#include <gtest/gtest.h>

#include "support/testenv.h"

namespace {

using nrv::test::run_program;
using nrv::test::TempRoot;

// Writes the text over the root's one input file and runs the CMake script on it. The -D
// definitions stand before -P because CMake passes a script only the definitions given ahead of
// it.
nrv::test::RunResult embed(const TempRoot& root, const std::string& text) {
  root.write("/defaults.txt", text);
  return run_program({"cmake", "-DIN=" + root.at("/defaults.txt"), "-DOUT=" + root.at("/out.cpp"), "-P",
                      std::string(NRV_SOURCE_DIR) + "/cmake/embed_defaults.cmake"});
}

TEST(DefaultsEmbed, ValuesSectionsAndRefusals) {
  TempRoot root;
  auto r = embed(root,
                 "# comment\n"
                 "a=x;y\n"
                 "b=[z\n"
                 "c=q\"uote\n"
                 "d=line\\none\\\\\n"
                 "e=\n"
                 "f=$1$salt$hash ${NOT_A_VAR}\n"
                 "[board *]\n"
                 "g=1]\n"
                 "[board 10511]\n"
                 "g=2\n");
  ASSERT_EQ(r.status, 0) << r.err;
  std::string out = root.read("/out.cpp");
  for (const char* line : {"{\"a\", \"x;y\"},", "{\"b\", \"[z\"},", "{\"c\", \"q\\\"uote\"},",
                           "{\"d\", \"line\\none\\\\\"},", "{\"e\", \"\"},", "{\"f\", \"$1$salt$hash ${NOT_A_VAR}\"},",
                           "{\"*\", \"g\", \"1]\"},", "{\"10511\", \"g\", \"2\"},"})
    EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;

  // In turn: no equals sign, empty key, blank inside a key, unknown escape, lone backslash at the
  // end, board that is not a number.
  for (const char* bad : {"novalue\n", "=x\n", "a b=1\n", "a=bad\\q\n", "a=trailing\\\n", "[board x]\nk=v\n"}) {
    EXPECT_NE(embed(root, bad).status, 0) << bad;
  }
}

}  // namespace
