// Every command of the program as its users meet it: each verb, its exit
// status and what it prints on stdout and stderr, as one table.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>
#include <tuple>
#include <string>
#include <vector>

#include "support/testenv.h"

using nrv::test::run_service;
using nrv::test::RunResult;
using nrv::test::TempRoot;

namespace {

// One run and what it must give. out and err are regular expressions searched anywhere in the
// stream, so a row that needs an exact match anchors its pattern with ^ and $; input goes to the
// program's stdin.
struct Row {
  const char* command;  // the name the program runs under
  std::vector<std::string> args;
  int status;
  std::string out;  // a pattern the output must match; "" = nothing printed
  std::string err;
  std::string input = "";
};

// Runs one row and compares status, stdout and stderr. Failures do not stop the table, and each
// message carries the command with its arguments, since the source line is the same for every row.
void check(const Row& row) {
  RunResult r = run_service(row.args, {}, row.command, row.input);
  std::string what = row.command;
  for (const std::string& a : row.args) what += " " + a;
  EXPECT_EQ(r.status, row.status) << what << "\nstdout: " << r.out << "\nstderr: " << r.err;
  for (auto [want, got, stream] : {std::tuple{row.out, r.out, "stdout"}, {row.err, r.err, "stderr"}}) {
    // An empty pattern would match any text, so it is taken as a demand for silence and compared
    // literally.
    if (want.empty())
      EXPECT_EQ(got, "") << what << ": " << stream;
    else
      EXPECT_TRUE(std::regex_search(got, std::regex(want))) << what << ": " << stream << " is\n" << got;
  }
}

// The bars are escaped because a plain | separates alternatives in a regular expression, and
// either side alone would then match.
constexpr const char* kNvramUsage = "^usage: nvram get KEY \\| set KEY=VALUE \\| set KEY - \\|";
// Follows ^ and the command's name, so --version has to answer under the name the program was run
// as.
constexpr const char* kVersion = " \\(Norvane service manager\\) [0-9]+\\.[0-9]+";
// Has no anchors, so the listing may print more before and after this line.
constexpr const char* kListing = "servicename start\\|stop\\|restart\\|main args\\.\\.\\. \\[-f\\]\n";

TEST(Commands, VerbsStatusesAndOutput) {
  // The paths in the rows, such as /bad.bk and /settings, name files inside this root.
  TempRoot root;
  root.write("/bad.bk", "x=1\n");
  // Covers several forms import reads: a comment, a quoted value whose \n becomes a newline, a
  // bare value split at its first =, an empty line, and -gone, which unsets a key that was not
  // there and is no error.
  root.write("/settings", "# kept\nimported=\"a\\nb\"\nplain=x=y\n\n-gone\n");
  // The order matters, as all rows share one store: k is set, read and unset, fromstdin stays
  // until the bare revert, and the changes rows list just what the rows above them left
  // uncommitted. In a pattern, four backslashes before n match the one backslash that export
  // prints for a newline in a value. For nvram, status 2 is a misused command line and 1 a request
  // that failed.
  const Row rows[] = {
      // nvram
      {"nvram", {}, 2, kNvramUsage, ""},
      {"nvram", {"--help"}, 0, kNvramUsage, ""},
      {"nvram", {"--version"}, 0, std::string("^nvram") + kVersion, ""},
      {"nvram", {"frobnicate"}, 2, "", "^nvram: unknown command: frobnicate\nusage: nvram"},
      {"nvram", {"get"}, 2, "", "^nvram: missing argument for: get\nusage:"},
      {"nvram", {"get", "a", "b"}, 2, "", "^nvram: too many arguments for: get\nusage:"},
      {"nvram", {"get", "router_name"}, 0, "^Norvane\n$", ""},
      {"nvram", {"get", "nokey"}, 1, "", ""},
      {"nvram", {"get", "bad key"}, 1, "", "^nvram: bad key .*: bad key\n$"},
      {"nvram", {"set", "noequals"}, 2, "", "^nvram: expected KEY=VALUE, got: noequals\nusage:"},
      {"nvram", {"set", "k", "v"}, 2, "", "^nvram: expected set KEY=VALUE or set KEY -, got: v\n"},
      {"nvram", {"set", "k=v=w"}, 0, "", ""},
      {"nvram", {"get", "k"}, 0, "^v=w\n$", ""},
      {"nvram", {"set", "a b=1"}, 1, "", "^nvram: bad key"},
      {"nvram", {"set", "fromstdin", "-"}, 0, "", "", "line 1\nline 2\n"},
      {"nvram", {"get", "fromstdin"}, 0, "^line 1\nline 2\n$", ""},
      {"nvram", {"unset", "k"}, 0, "", ""},
      {"nvram", {"unset"}, 2, "", "^nvram: missing argument for: unset\n"},
      {"nvram", {"show"}, 0, "\nfromstdin=line 1\n\tline 2\n", ""},
      {"nvram", {"show"}, 0, "\nsize: [0-9]+ bytes\n$", ""},
      {"nvram", {"show", "x"}, 2, "", "^nvram: too many arguments for: show\n"},
      {"nvram", {"export", "fromstd"}, 0, "^fromstdin=\"line 1\\\\nline 2\"\n$", ""},
      {"nvram", {"export", "nothing_has_this_prefix"}, 0, "", ""},
      {"nvram", {"import"}, 2, "", "^nvram: missing argument for: import\n"},
      {"nvram", {"import", "/missing"}, 1, "", "^nvram: cannot read /missing: No such file or directory\n$"},
      {"nvram", {"import", "-"}, 1, "", "^nvram: import: nothing set: stdin line 2: no closing quote\n$",
       "good=1\nbad=\"x\n"},
      {"nvram", {"get", "good"}, 1, "", ""},  // nothing of a bad import is set
      {"nvram", {"import", "/settings"}, 0, "", ""},
      {"nvram", {"get", "imported"}, 0, "^a\nb\n$", ""},
      {"nvram", {"get", "plain"}, 0, "^x=y\n$", ""},
      {"nvram", {"changes"}, 0, "^fromstdin=\"line 1\\\\nline 2\"\nimported=\"a\\\\nb\"\nplain=\"x=y\"\n$", ""},
      {"nvram", {"unset", "router_name"}, 0, "", ""},
      {"nvram", {"changes"}, 0, "\nplain=\"x=y\"\n-router_name\n$", ""},
      {"nvram", {"revert", "router_name"}, 0, "", ""},
      {"nvram", {"revert", "plain"}, 0, "", ""},
      {"nvram", {"changes"}, 0, "^fromstdin=\"line 1\\\\nline 2\"\nimported=\"a\\\\nb\"\n$", ""},
      {"nvram", {"revert", "a", "b"}, 2, "", "^nvram: too many arguments for: revert\n"},
      {"nvram", {"revert"}, 0, "", ""},
      {"nvram", {"changes"}, 0, "", ""},
      {"nvram", {"get", "router_name"}, 0, "^Norvane\n$", ""},
      {"nvram", {"commit"}, 0, "", ""},
      {"nvram", {"backup"}, 2, "", "^nvram: missing argument for: backup\n"},
      {"nvram", {"backup", "/bk"}, 0, "", ""},
      {"nvram", {"restore", "/bad.bk"}, 1, "", "^nvram: cannot restore: /bad.bk is not a valid backup\n$"},
      {"nvram", {"restore", "/bk"}, 0, "", ""},
      // service
      {"service", {}, 255, kListing, ""},
      {"service", {"lan"}, 255, kListing, ""},
      {"service", {"--help"}, 0, kListing, ""},
      {"service", {"--version"}, 0, std::string("^service") + kVersion, ""},
      {"service", {"nfs", "start"}, 255, "", "^method nfs not found\n$"},
      {"service", {"hostname", "stop"}, 255, "", ""},
      {"service", {"getmask", "main", "255.255.255.0"}, 0, "^24$", ""},
      // the commands around it
      {"startservice", {}, 2, "", "^usage: startservice <name> \\[-f\\]\n$"},
      {"startservice", {"--help"}, 0, "^usage: startservice <name> \\[-f\\]\n$", ""},
      {"startservice", {"--version"}, 0, std::string("^startservice") + kVersion, ""},
      {"startservice", {"lan", "now"}, 2, "", "^usage: startservice"},
      {"startservice", {"nfs"}, 255, "", "^method nfs not found\n$"},
      {"startservice_f", {}, 2, "", "^usage: startservice_f <name>\n$"},
      {"startservice_f", {"lan", "-f"}, 2, "", "^usage: startservice_f <name>\n$"},
      {"stopservice", {}, 2, "", "^usage: stopservice <name> \\[-f\\]\n$"},
      {"stopservice", {"--version"}, 0, std::string("^stopservice") + kVersion, ""},
      {"startservices", {"x"}, 2, "", "^usage: startservices \n$"},
      {"stopservices", {"--help"}, 0, "^usage: stopservices \n$", ""},
      {"rc", {}, 2, "", "^usage: rc ip-up\\|ip-down\\|dhcpc\\|dhcpc_tv\\|dhcp6c-state \\[args\\.\\.\\.\\]\n$"},
      {"rc", {"frobnicate"}, 2, "", "^rc: unknown hook frobnicate\nusage: rc "},
      {"rc", {"--version"}, 0, std::string("^rc") + kVersion, ""},
      {"ip-up", {"--version"}, 0, std::string("^ip-up") + kVersion, ""},
      {"dhcpc", {"--help"}, 0, "^usage: dhcpc \\[args\\.\\.\\.\\]\n$", ""},
      {"filter", {"--version"}, 0, std::string("^filter") + kVersion, ""},
  };
  // These have to run before the directory's mode changes below, as many of them read the store.
  for (const Row& row : rows) check(row);

  // A store that cannot be read: 3 with the reason for everything that
  // would read it; usage errors and --version still answer.
  chmod(root.at("/tmp/nvram").c_str(), 0755);
  // Mode 0755 lets others in, which is enough for the store to be refused even though its contents
  // are intact. There is no ^ because nvram puts its own name before the message.
  const char* kUnreadable = "cannot read the settings store: .* is not a private directory of this user\n";
  // The set with - also has input waiting on stdin, and still ends in 3. The rows with status 2 or
  // 0 show that the command line is judged without needing the store.
  const Row unreadable[] = {
      {"nvram", {"get", "router_name"}, 3, "", kUnreadable},
      {"nvram", {"export"}, 3, "", kUnreadable},
      {"nvram", {"changes"}, 3, "", kUnreadable},
      {"nvram", {"import", "/settings"}, 3, "", kUnreadable},
      {"nvram", {"revert"}, 3, "", kUnreadable},
      {"nvram", {"set", "k", "-"}, 3, "", kUnreadable, "v"},
      {"nvram", {"frobnicate"}, 2, "", "^nvram: unknown command"},
      {"nvram", {"--version"}, 0, "^nvram", ""},
      {"service", {"get_wanface", "main"}, 3, "", kUnreadable},
      {"startservice", {"sshd"}, 3, "", kUnreadable},
      {"rc", {"ip-up"}, 3, "", kUnreadable},
      {"startservice", {}, 2, "", "^usage: startservice"},
  };
  for (const Row& row : unreadable) check(row);
  // Owner-only again, the mode the store accepts.
  chmod(root.at("/tmp/nvram").c_str(), 0700);
}

}  // namespace
