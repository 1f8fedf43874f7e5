/*
 * Walks separated lists and picks single fields out of a word, for C buffers and for string views.
 * The C walk keeps its state in the returned cursor, which the caller passes back in until the
 * buffer comes out empty. Copies into a buffer are cut to fit, whereas strspcattach refuses a word
 * that does not fit.
 */
#include "text/lists.h"

#include <cstring>

namespace {

bool is_sep(char c, const char* seps) {
  // strchr also finds the terminating NUL, so without this test the skipping loop would run past
  // the end of the list.
  if (c == '\0') return false;
  if (std::strchr(seps, c)) return true;
  return (c == '\t' || c == '\n' || c == '\r') && std::strchr(seps, ' ');
}

void copy_out(char* buf, size_t size, std::string_view s) {
  if (size == 0) return;
  size_t n = s.size() < size - 1 ? s.size() : size - 1;
  if (n > 0) std::memcpy(buf, s.data(), n);
  buf[n] = '\0';
}

}  // namespace

const char* foreach_last(const char* cursor, char* buf, const char* seps, size_t size) {
  if (size > 0) buf[0] = '\0';
  if (!cursor) return nullptr;
  if (!seps || !*seps) seps = " ";
  while (is_sep(*cursor, seps)) ++cursor;
  const char* start = cursor;
  while (*cursor && !is_sep(*cursor, seps)) ++cursor;
  copy_out(buf, size, std::string_view(start, static_cast<size_t>(cursor - start)));
  return cursor;
}

const char* foreach_first(const char* list, char* buf, const char* seps, size_t size) {
  return foreach_last(list, buf, seps, size);
}

char* getentrybyidx_d(char* buf, size_t size, const char* word, int index, const char* separators) {
  copy_out(buf, size, nrv::entry_field(word ? word : "", index, separators ? separators : ""));
  return buf;
}

char* getentrybyidx(char* buf, size_t size, const char* word, int index) {
  return getentrybyidx_d(buf, size, word, index, ">:");
}

int strspcattach(char* buf, size_t size, const char* word) {
  if (!buf || !word || !*word) return -1;
  size_t len = std::strlen(buf), wl = std::strlen(word), sep = len > 0 ? 1 : 0;
  // Counts the blank and the NUL: adding "cd" to "ab" needs 2 + 1 + 2 + 1 = 6 bytes.
  if (len + sep + wl + 1 > size) return -1;
  if (sep) buf[len] = ' ';
  std::memcpy(buf + len + sep, word, wl + 1);
  return 0;
}

namespace nrv {

// A plain test per character: find_first_of with a set searches the set
// once per character, which dominated walks over long lists.
// Most bytes are above ' ', so one comparison settles them.
static bool blank(char c) {
  return static_cast<unsigned char>(c) <= ' ' && (c == ' ' || c == '\t' || c == '\r' || c == '\n');
}

void Words::iterator::advance() {
  size_t b = 0, n = rest_.size();
  while (b < n && blank(rest_[b])) ++b;
  if (b == n) {
    // A null word_ is what end() holds, so this stops a range-for.
    rest_ = word_ = std::string_view();
    return;
  }
  size_t e = b;
  while (e < n && !blank(rest_[e])) ++e;
  word_ = rest_.substr(b, e - b);
  rest_.remove_prefix(e);
}

std::string_view entry_field(std::string_view word, int index, std::string_view separators) {
  if (index < 0) return {};
  size_t start = 0;
  for (int i = 0;; ++i) {
    size_t end = word.find_first_of(separators, start);
    // Adjacent separators enclose an empty field: in "a>>b", field 1 is "" and field 2 is "b".
    if (i == index) return word.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (end == std::string_view::npos) return {};
    start = end + 1;
  }
}

void append_word(std::string& list, std::string_view word) {
  if (word.empty()) return;
  if (!list.empty()) list.push_back(' ');
  list.append(word);
}

}  // namespace nrv
