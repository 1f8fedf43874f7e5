/*
 * Turns a setting into one line of text and reads such a line back. Writing escapes the quote, the
 * backslash and control bytes, so a value with line breaks still fills a single line. Reading
 * drops blank and comment lines first, then takes a key and, for a set, a value, each quoted or
 * bare. One index runs through the line from key to value, and the first problem ends the parse
 * with its reason.
 */
#include "tools/settings_text.h"

#include <cstdio>

#include "store/nvram_format.h"

namespace nrv::tools {
namespace {

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Expects a character is_hex accepted. OR with 0x20 folds upper case to lower: 'B' becomes 'b',
// which gives 11.
int hex_value(char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }

// Reads a quoted text starting at s[at] == '"'; moves `at` past the closing
// quote.
bool unquote(std::string_view s, size_t& at, std::string& out, std::string* why) {
  for (++at; at < s.size(); ++at) {
    char c = s[at];
    if (c == '"') {
      ++at;
      return true;
    }
    if (c != '\\') {
      out.push_back(c);
      continue;
    }
    // A backslash as the last byte leaves the loop, not the switch, and so ends as "no closing
    // quote".
    if (++at == s.size()) break;
    switch (s[at]) {
      case '\\': out.push_back('\\'); break;
      case '"': out.push_back('"'); break;
      case 'n': out.push_back('\n'); break;
      case 't': out.push_back('\t'); break;
      case 'r': out.push_back('\r'); break;
      case 'x':
        if (at + 2 < s.size() && is_hex(s[at + 1]) && is_hex(s[at + 2])) {
          char b = static_cast<char>(hex_value(s[at + 1]) << 4 | hex_value(s[at + 2]));
          if (b == '\0') {
            *why = "\\x00: a value cannot hold NUL";
            return false;
          }
          out.push_back(b);
          // Together with the loop's own step this passes both digits: for \x41 the index goes
          // from 'x' to '1', then beyond it.
          at += 2;
          break;
        }
        *why = "\\x needs two hex digits";
        return false;
      default:
        *why = std::string("unknown escape \\") + s[at];
        return false;
    }
  }
  *why = "no closing quote";
  return false;
}

}  // namespace

std::string quoted(std::string_view value) {
  std::string out = "\"";
  out.reserve(value.size() + 2);
  // Unsigned, so that bytes from 0x80 up are not taken for negative numbers and escaped as control
  // bytes.
  for (unsigned char c : value) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          // Backslash, 'x', two digits and the final NUL make exactly five bytes.
          char esc[5];
          std::snprintf(esc, sizeof esc, "\\x%02x", c);
          out += esc;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
  return out;
}

std::string setting_line(std::string_view key, std::string_view value) {
  std::string line = store::valid_key(key) ? std::string(key) : quoted(key);
  line.push_back('=');
  return line + quoted(value);
}

bool parse_setting_line(std::string_view line, SettingLine& out, std::string* why) {
  std::string reason;
  if (!why) why = &reason;
  out = SettingLine{};
  size_t first = line.find_first_not_of(" \t");
  if (first == std::string_view::npos || line[first] == '#') return true;
  size_t at = 0;
  // The '=' decides: "-a" unsets a, while "-a=b" sets a key named "-a". line[0] exists because an
  // empty line has returned above.
  bool unset = line[0] == '-' && line.find('=') == std::string_view::npos;
  if (unset) at = 1;
  if (at < line.size() && line[at] == '"') {
    if (!unquote(line, at, out.key, why)) return false;
  } else {
    size_t end = unset ? line.size() : line.find('=');
    if (end == std::string_view::npos) {
      *why = "expected KEY=VALUE";
      return false;
    }
    out.key = line.substr(at, end - at);
    at = end;
  }
  if (unset) {
    if (at != line.size()) {
      *why = "text after the key";
      return false;
    }
    out.kind = SettingLine::kUnset;
  } else {
    if (at >= line.size() || line[at] != '=') {
      *why = "expected '=' after the key";
      return false;
    }
    ++at;
    if (at < line.size() && line[at] == '"') {
      if (!unquote(line, at, out.value, why)) return false;
      // Blanks and a carriage return may follow, so files with CRLF line ends parse.
      if (line.find_first_not_of(" \t\r", at) != std::string_view::npos) {
        *why = "text after the closing quote";
        return false;
      }
    } else {
      out.value = line.substr(at);
    }
    out.kind = SettingLine::kSet;
  }
  if (!store::valid_key(out.key)) {
    *why = "bad key (1 to 128 printable characters, no blank or '=')";
    return false;
  }
  return true;
}

}  // namespace nrv::tools
