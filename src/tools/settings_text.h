// Settings as text lines, for `nvram export`, `import` and `changes`:
//
//   key="value"    a key and its value; in the quotes \\ \" \n \t \r and
//                  \xHH stand for the byte, every other byte but NUL as is
//   key=value      the rest of the line taken as it is (hand-written files)
//   -key           the key unset (what `changes` prints for a removed key)
//   # comment, or an empty line: nothing
//
// Any value but one holding NUL survives a line, newlines included.
#pragma once

#include <string>
#include <string_view>

namespace nrv::tools {

// `key="value"` without a line end. A key the store would not take today
// (kept from an older build) is quoted too.
std::string setting_line(std::string_view key, std::string_view value);
// The value quoted as in setting_line.
std::string quoted(std::string_view value);

struct SettingLine {
  enum Kind { kNothing, kSet, kUnset } kind = kNothing;
  std::string key;
  std::string value;
};

// One line (without its line end). False with the reason in *why when the
// line does not parse.
bool parse_setting_line(std::string_view line, SettingLine& out, std::string* why);

}  // namespace nrv::tools
