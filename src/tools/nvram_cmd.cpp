// The nvram command: reads and changes the settings store from a shell.
//
//   nvram get KEY          value and a newline; exit 1 and no output when unset
//   nvram set KEY=VALUE    VALUE may be empty
//   nvram set KEY -        the value from stdin, less one final newline (so
//                          `nvram get A | nvram set B -` copies A exactly)
//   nvram unset KEY
//   nvram show             "key=value" lines in key order, then "size: N
//                          bytes"; the lines after the first of a value
//                          that holds newlines start with a tab (no key
//                          does), so no value reads as another key
//   nvram export [PREFIX]  key="value" lines (settings_text.h), in key order
//   nvram import FILE|-    sets (and unsets) the lines of FILE or stdin in
//                          one batch: all of them or, on any bad line, none
//   nvram changes          what differs from the committed copy: key="value"
//                          for a key set or changed since, -key for one unset
//   nvram revert [KEY]     drops the changes not committed (of one key)
//   nvram commit
//   nvram backup FILE
//   nvram restore FILE     exit 1 and no change when FILE is not a good backup
//
// Exit status: 0; 1 when the verb failed ("nvram: ..." on stderr) or get
// found nothing; 2 for a usage error; 3 when the store cannot be read at
// all, whatever the verb: no answer of this command is ever a guess.
// "The committed copy" is what a reboot starts from: the newest good copy
// on the flash, else the built-in defaults.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sys/files.h"
#include "store/nvram.h"
#include "store/nvram_format.h"
#include "store/nvram_persist.h"
#include "store/nvram_store.h"
#include "tools/commands.h"
#include "tools/settings_text.h"

namespace nrv {
namespace {

using store::Entry;
using tools::SettingLine;

constexpr int kFailed = 1;
constexpr int kUsage = 2;
constexpr int kUnreadable = 3;

constexpr const char kUsageText[] =
    "usage: nvram get KEY | set KEY=VALUE | set KEY - | unset KEY | show\n"
    "       nvram export [PREFIX] | import FILE|- | changes | revert [KEY]\n"
    "       nvram commit | backup FILE | restore FILE | --help | --version\n";

int usage_error(const char* what, std::string_view detail) {
  std::fprintf(stderr, "nvram: %s%s%.*s\n", what, detail.empty() ? "" : ": ", static_cast<int>(detail.size()),
               detail.data());
  std::fputs(kUsageText, stderr);
  return kUsage;
}

int fail(const char* what, std::string_view detail) {
  std::fprintf(stderr, "nvram: %s: %.*s\n", what, static_cast<int>(detail.size()), detail.data());
  return kFailed;
}

int fail_because(const char* what, std::string_view detail, std::string_view why) {
  std::fprintf(stderr, "nvram: %s %.*s: %.*s\n", what, static_cast<int>(detail.size()), detail.data(),
               static_cast<int>(why.size()), why.data());
  return kFailed;
}

int bad_key(std::string_view key) {
  return fail("bad key (1 to 128 printable characters, no blank or '=')", key);
}

int print(const std::string& out) {
  if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size() || std::fflush(stdout) != 0)
    return fail("cannot write the output", std::strerror(errno));
  return 0;
}

// The live settings in key order; false (with a message) when unreadable.
bool live_entries(std::vector<std::pair<std::string, std::string>>& out) {
  return nvram_foreach([&](std::string_view k, std::string_view v) { out.emplace_back(k, v); });
}

int show() {
  // The size is counted from the same listing, as nvram_size() counts it.
  std::string out;
  size_t size = 1;
  nvram_foreach([&](std::string_view k, std::string_view v) {
    if (store::valid_key(k))
      out.append(k);
    else
      out += tools::quoted(k);  // a key of an older build: never a line of its own
    out.push_back('=');
    for (char c : v) {
      out.push_back(c);
      if (c == '\n') out.push_back('\t');
    }
    out.push_back('\n');
    size += k.size() + v.size() + 2;
  });
  out += "size: " + std::to_string(size) + " bytes\n";
  return print(out);
}

int export_settings(std::string_view prefix) {
  std::string out;
  nvram_foreach([&](std::string_view k, std::string_view v) {
    if (k.starts_with(prefix)) out += tools::setting_line(k, v) + "\n";
  });
  return print(out);
}

// All of stdin; false on a read error.
bool read_stdin(std::string& out) {
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, stdin)) > 0) out.append(buf, n);
  return !std::ferror(stdin);
}

int import(const char* file) {
  std::string text;
  std::string_view name = file;
  if (name == "-") {
    name = "stdin";
    if (!read_stdin(text)) return fail("cannot read stdin", std::strerror(errno));
  } else if (auto content = read_file(file)) {
    text = std::move(*content);
  } else {
    return fail_because("cannot read", file, std::strerror(errno));
  }
  // Every line is checked before anything is written: a bad line anywhere
  // changes nothing.
  std::vector<SettingLine> lines;
  size_t number = 0;
  for (size_t at = 0; at < text.size();) {
    size_t nl = text.find('\n', at);
    std::string_view line = std::string_view(text).substr(at, nl == std::string::npos ? std::string::npos : nl - at);
    at = nl == std::string::npos ? text.size() : nl + 1;
    ++number;
    SettingLine s;
    std::string why;
    if (!tools::parse_setting_line(line, s, &why))
      return fail_because("import: nothing set:", std::string(name) + " line " + std::to_string(number), why);
    if (s.kind == SettingLine::kSet && !store::valid_value(s.value))
      return fail_because("import: nothing set:", std::string(name) + " line " + std::to_string(number),
                          "value of " + s.key + ": " + std::to_string(s.value.size()) + " bytes, more than " +
                              std::to_string(store::kMaxValueBytes));
    if (s.kind != SettingLine::kNothing) lines.push_back(std::move(s));
  }
  // The new content is built over the live one under the store's lock and
  // replaces it in one step, so a failure (the store too full...) leaves
  // the store as it was and no other writer's change is lost meanwhile.
  store::LockGuard guard;
  std::vector<Entry> now;
  if (!guard.ok() || !store::Store::instance().entries(now)) return fail("import: nothing set", nvram_error());
  std::map<std::string, std::optional<std::string>, std::less<>> merged;
  for (const Entry& e : now) merged.emplace(std::string(e.key), std::string(e.value));
  for (SettingLine& s : lines) {
    if (s.kind == SettingLine::kSet)
      merged[s.key] = std::move(s.value);
    else
      merged[s.key] = std::nullopt;
  }
  std::vector<Entry> content;
  for (const auto& [k, val] : merged)
    if (val) content.push_back({k, *val});
  if (store::Store::instance().replace_all(content) != 0) return fail("import: nothing set", nvram_error());
  return 0;
}

int set_from_stdin(std::string_view key) {
  if (!store::valid_key(key)) return bad_key(key);
  std::string value;
  if (!read_stdin(value)) return fail("cannot read stdin", std::strerror(errno));
  if (!value.empty() && value.back() == '\n') value.pop_back();
  if (value.find('\0') != std::string::npos) return fail_because("cannot set", key, "the value holds NUL");
  return nvram_set(key, value) == 0 ? 0 : fail_because("cannot set", key, nvram_error());
}

// What a reboot starts from, in key order; `keep` owns the memory.
std::vector<Entry> committed(std::string& keep) { return store::saved_entries(keep); }

int changes() {
  std::vector<std::pair<std::string, std::string>> live;
  if (!live_entries(live)) return fail("cannot read the settings store", nvram_error());
  std::string keep;
  std::vector<Entry> saved = committed(keep);
  std::string out;
  size_t i = 0, j = 0;
  while (i < live.size() || j < saved.size()) {
    if (j == saved.size() || (i < live.size() && live[i].first < saved[j].key)) {
      out += tools::setting_line(live[i].first, live[i].second) + "\n";
      ++i;
    } else if (i == live.size() || saved[j].key < live[i].first) {
      out += "-" + (store::valid_key(saved[j].key) ? std::string(saved[j].key) : tools::quoted(saved[j].key)) + "\n";
      ++j;
    } else {
      if (live[i].second != saved[j].value) out += tools::setting_line(live[i].first, live[i].second) + "\n";
      ++i;
      ++j;
    }
  }
  return print(out);
}

int revert(const char* key) {
  std::string keep;
  std::vector<Entry> saved = committed(keep);
  if (!key) {
    if (store::Store::instance().replace_all(saved) != 0) return fail("cannot revert", nvram_error());
    return 0;
  }
  if (!store::valid_key(key)) return bad_key(key);
  for (const Entry& e : saved)
    if (e.key == key) return nvram_set(key, e.value) == 0 ? 0 : fail_because("cannot revert", key, nvram_error());
  return nvram_safe_unset(key) == 0 ? 0 : fail_because("cannot revert", key, nvram_error());
}

struct Verb {
  std::string_view name;
  int min_args, max_args;
};
constexpr Verb kVerbs[] = {
    {"get", 1, 1},    {"set", 1, 2},     {"unset", 1, 1},   {"show", 0, 0},    {"export", 0, 1},
    {"import", 1, 1}, {"changes", 0, 0}, {"revert", 0, 1},  {"commit", 0, 0},  {"backup", 1, 1},
    {"restore", 1, 1},
};

}  // namespace

int nvram_main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs(kUsageText, stdout);
    return kUsage;
  }
  std::string_view verb = argv[1];
  if (argc == 2 && verb == "--help") {
    std::fputs(kUsageText, stdout);
    return 0;
  }
  if (argc == 2 && verb == "--version") return print_version("nvram");
  const Verb* v = nullptr;
  for (const Verb& candidate : kVerbs)
    if (candidate.name == verb) v = &candidate;
  if (!v) return usage_error("unknown command", verb);
  int args = argc - 2;
  if (args < v->min_args) return usage_error("missing argument for", verb);
  if (args > v->max_args) return usage_error("too many arguments for", verb);
  const char* arg = args > 0 ? argv[2] : nullptr;
  if (verb == "set" && args == 2 && std::string_view(argv[3]) != "-")
    return usage_error("expected set KEY=VALUE or set KEY -, got", argv[3]);
  if (verb == "set" && args == 1 && !std::strchr(arg, '='))
    return usage_error("expected KEY=VALUE, got", arg);
  nvram_exit_when_unreadable(kUnreadable);

  if (verb == "get") {
    if (!store::valid_key(arg)) return bad_key(arg);
    const char* value = nvram_get(arg);
    if (!value) return kFailed;
    std::printf("%s\n", value);
    return 0;
  }
  if (verb == "set") {
    if (args == 2) return set_from_stdin(arg);
    std::string_view kv = arg;
    size_t eq = kv.find('=');
    std::string_view key = kv.substr(0, eq);
    if (!store::valid_key(key)) return bad_key(key);
    return nvram_set(key, kv.substr(eq + 1)) == 0 ? 0 : fail_because("cannot set", key, nvram_error());
  }
  if (verb == "unset") {
    if (!store::valid_key(arg)) return bad_key(arg);
    return nvram_unset(arg) == 0 ? 0 : fail_because("cannot unset", arg, nvram_error());
  }
  if (verb == "show") return show();
  if (verb == "export") return export_settings(arg ? arg : "");
  if (verb == "import") return import(arg);
  if (verb == "changes") return changes();
  if (verb == "revert") return revert(arg);
  if (verb == "commit") return nvram_commit() == 0 ? 0 : fail("commit failed", nvram_error());
  std::string why;
  if (verb == "backup") return store::backup(arg, &why) == 0 ? 0 : fail("cannot write backup", why);
  return store::restore(arg, &why) == 0 ? 0 : fail("cannot restore", why);
}

}  // namespace nrv
