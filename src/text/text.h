// Small text and memory helpers shared by every subsystem.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// snprintf that always terminates and returns the length written (never more
// than size - 1).
[[gnu::format(printf, 3, 4)]] int nrv_snprintf(char* buf, size_t size, const char* fmt, ...);

// Appends `s` to the string in `buf` (of `size` bytes) without overflowing.
char* nrv_strncat(char* buf, size_t size, const char* s);

// malloc that zeroes and never returns null (aborts on exhaustion).
void* nrv_malloc(size_t size);

namespace nrv {

// printf into a std::string.
[[gnu::format(printf, 1, 2)]] std::string format(const char* fmt, ...);
[[gnu::format(printf, 1, 0)]] std::string vformat(const char* fmt, va_list ap);

// Blank-separated words of a list (runs of blanks and tabs are skipped).
std::vector<std::string_view> split_words(std::string_view list);

// Splits at any of the separator characters, keeping empty fields.
std::vector<std::string_view> split_fields(std::string_view s, std::string_view seps);

bool starts_with(std::string_view s, std::string_view prefix);

// Parses a whole decimal integer (optional sign); false on anything else.
bool parse_int(std::string_view s, long long& out);

// Removes one trailing line break ("\n" or "\r\n").
void chomp(std::string& s);

// Text for a web page: & < > " ' as character references.
std::string html_escape(std::string_view s);

// The standard base64 form of `bytes` (with '=' padding).
std::string base64(std::string_view bytes);
// A value that may hold anything, for a log line: its first `max` bytes
// with control characters escaped ("\x0a").
std::string shown(std::string_view v, size_t max = 64);

}  // namespace nrv
