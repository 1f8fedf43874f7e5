/*
 * Bounded C string helpers, printf-style formatting into std::string, and splitting, parsing and
 * escaping of text. The splitters return views into their input, which must outlive them, while
 * the escaping and encoding functions build new strings.
 */
#include "text/text.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <charconv>

int nrv_snprintf(char* buf, size_t size, const char* fmt, ...) {
  if (size == 0) return 0;
  va_list ap;
  va_start(ap, fmt);
  int n = std::vsnprintf(buf, size, fmt, ap);
  va_end(ap);
  if (n < 0) {
    buf[0] = '\0';
    return 0;
  }
  // vsnprintf reports the length the full text would have had; callers get what was stored, so ten
  // characters into a buffer of 8 return 7.
  return static_cast<size_t>(n) >= size ? static_cast<int>(size - 1) : n;
}

char* nrv_strncat(char* buf, size_t size, const char* s) {
  size_t have = strnlen(buf, size);
  // No NUL within size bytes: the buffer is left alone, and the subtraction below cannot wrap.
  if (have >= size) return buf;
  size_t room = size - have - 1;
  size_t add = strnlen(s, room);
  std::memcpy(buf + have, s, add);
  buf[have + add] = '\0';
  return buf;
}

void* nrv_malloc(size_t size) {
  // calloc may answer a size of zero with null, which would be taken for exhausted memory and
  // abort.
  void* p = std::calloc(1, size ? size : 1);
  if (!p) std::abort();
  return p;
}

namespace nrv {

std::string vformat(const char* fmt, va_list ap) {
  char small[256];
  va_list copy;
  // The first pass uses up its argument list, so it runs on a copy and leaves `ap` for the second.
  va_copy(copy, ap);
  int n = std::vsnprintf(small, sizeof small, fmt, copy);
  va_end(copy);
  if (n < 0) return {};
  if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
  // The extra byte takes the NUL vsnprintf writes; resize then drops it.
  std::string out(static_cast<size_t>(n) + 1, '\0');
  std::vsnprintf(out.data(), out.size(), fmt, ap);
  out.resize(static_cast<size_t>(n));
  return out;
}

std::string format(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string out = vformat(fmt, ap);
  va_end(ap);
  return out;
}

std::vector<std::string_view> split_words(std::string_view list) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < list.size()) {
    while (i < list.size() && (list[i] == ' ' || list[i] == '\t')) ++i;
    size_t start = i;
    while (i < list.size() && list[i] != ' ' && list[i] != '\t') ++i;
    if (i > start) out.push_back(list.substr(start, i - start));
  }
  return out;
}

std::vector<std::string_view> split_fields(std::string_view s, std::string_view seps) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (size_t i = 0; i <= s.size(); ++i) {
    // The end of the text closes the last field like a separator, so "a,,b" gives "a", "" and "b",
    // and an empty text gives one empty field.
    if (i == s.size() || seps.find(s[i]) != std::string_view::npos) {
      out.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

bool parse_int(std::string_view s, long long& out) {
  if (s.empty()) return false;
  const char* b = s.data();
  const char* e = s.data() + s.size();
  if (*b == '+') ++b;
  auto [p, ec] = std::from_chars(b, e, out);
  // The whole text has to be a number: "12x" returns false, though `out` already holds 12.
  return ec == std::errc() && p == e && b != e;
}

void chomp(std::string& s) {
  if (!s.empty() && s.back() == '\n') s.pop_back();
  if (!s.empty() && s.back() == '\r') s.pop_back();
}

std::string html_escape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

std::string base64(std::string_view bytes) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 2]);
    out += kDigits[n >> 18 & 63];
    out += kDigits[n >> 12 & 63];
    // A missing byte counts as zero bits and its digit becomes '=': the single byte "M" (0x4d)
    // gives digits 19 and 16, hence "TQ==".
    out += i + 1 < bytes.size() ? kDigits[n >> 6 & 63] : '=';
    out += i + 2 < bytes.size() ? kDigits[n & 63] : '=';
  }
  return out;
}

std::string shown(std::string_view v, size_t max) {
  std::string out;
  // `max` limits the bytes read, not the result, as an escaped byte grows to four characters. With
  // a signed char, bytes from 0x80 up would be negative and pass for control characters.
  for (unsigned char ch : v.substr(0, max)) {
    if (ch < 0x20 || ch == 0x7f)
      out += format("\\x%02x", ch);
    else
      out.push_back(static_cast<char>(ch));
  }
  return out;
}

}  // namespace nrv
