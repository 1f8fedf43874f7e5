// The nvram command: reads and changes the settings store from a shell.
//
//   nvram get KEY          value and a newline; exit 1 and no output when unset
//   nvram set KEY=VALUE    VALUE may be empty
//   nvram unset KEY
//   nvram show             "key=value" lines in key order (values printed as
//                          they are, newlines included), then "size: N bytes"
//   nvram commit
//   nvram backup FILE
//   nvram restore FILE     exit 1 and no change when FILE is not a good backup
//
// Failures print "nvram: ..." on stderr and exit 1 (2 for usage). A store
// that cannot be read at all exits 3 with its reason, whatever the verb:
// no answer of this command is ever a guess.
#include <cstdio>
#include <string>
#include <string_view>

#include "store/nvram.h"
#include "store/nvram_format.h"
#include "store/nvram_persist.h"
#include "tools/commands.h"

namespace nrv {
namespace {

constexpr int kUnreadable = 3;

int usage() {
  std::fputs(
      "usage: nvram get KEY | set KEY=VALUE | unset KEY | show | commit | backup FILE | restore FILE\n",
      stderr);
  return 2;
}

int fail(const char* what, std::string_view detail) {
  std::fprintf(stderr, "nvram: %s: %.*s\n", what, static_cast<int>(detail.size()), detail.data());
  return 1;
}

int fail_because(const char* what, std::string_view detail, std::string_view why) {
  std::fprintf(stderr, "nvram: %s %.*s: %.*s\n", what, static_cast<int>(detail.size()), detail.data(),
               static_cast<int>(why.size()), why.data());
  return 1;
}

int bad_key(std::string_view key) {
  return fail("bad key (1 to 128 printable characters, no blank or '=')", key);
}

int show() {
  // The size is counted from the same listing, as nvram_size() counts it.
  std::string out;
  size_t size = 1;
  nvram_foreach([&](std::string_view k, std::string_view v) {
    out.append(k).push_back('=');
    out.append(v).push_back('\n');
    size += k.size() + v.size() + 2;
  });
  out += "size: " + std::to_string(size) + " bytes\n";
  return std::fwrite(out.data(), 1, out.size(), stdout) == out.size() ? 0 : 1;
}

}  // namespace

int nvram_main(int argc, char** argv) {
  if (argc < 2) return usage();
  std::string_view verb = argv[1];
  const char* arg = argc > 2 ? argv[2] : nullptr;
  bool needs_arg = verb == "get" || verb == "set" || verb == "unset" || verb == "backup" || verb == "restore";
  if (needs_arg && !arg) return fail("missing argument for", verb);
  if (argc > (needs_arg ? 3 : 2)) return fail("too many arguments for", verb);
  nvram_exit_when_unreadable(kUnreadable);

  if (verb == "get") {
    if (!store::valid_key(arg)) return bad_key(arg);
    const char* v = nvram_get(arg);
    if (!v) return 1;
    std::printf("%s\n", v);
    return 0;
  }
  if (verb == "set") {
    std::string_view kv = arg;
    size_t eq = kv.find('=');
    if (eq == std::string_view::npos) return fail("expected KEY=VALUE, got", kv);
    std::string_view key = kv.substr(0, eq);
    if (!store::valid_key(key)) return bad_key(key);
    return nvram_set(key, kv.substr(eq + 1)) == 0 ? 0 : fail_because("cannot set", key, nvram_error());
  }
  if (verb == "unset") {
    if (!store::valid_key(arg)) return bad_key(arg);
    return nvram_unset(arg) == 0 ? 0 : fail_because("cannot unset", arg, nvram_error());
  }
  if (verb == "show") return show();
  if (verb == "commit") return nvram_commit() == 0 ? 0 : fail("commit failed", nvram_error());
  std::string why;
  if (verb == "backup") return store::backup(arg, &why) == 0 ? 0 : fail("cannot write backup", why);
  if (verb == "restore") return store::restore(arg, &why) == 0 ? 0 : fail("cannot restore", why);
  fail("unknown command", verb);
  return usage();
}

}  // namespace nrv
