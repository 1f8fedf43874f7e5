// Walking blank-separated lists and the '>'/':'-separated fields of a word.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// First word of `list` into `buf` (at most size - 1 bytes); returns the
// cursor for foreach_last. Runs of separators are skipped (a blank in `seps`
// also stands for tabs and newlines); an empty `buf` ends the walk:
//   for (const char* c = foreach_first(list, buf, " ", sizeof buf); *buf;
//        c = foreach_last(c, buf, " ", sizeof buf))
const char* foreach_first(const char* list, char* buf, const char* seps, size_t size);
const char* foreach_last(const char* cursor, char* buf, const char* seps, size_t size);

// Field `index` (from 0) of `word`, split at '>' or ':', copied into `buf`
// (at most size - 1 bytes; "" when there is no such field). Returns buf.
char* getentrybyidx(char* buf, size_t size, const char* word, int index);
// The same with the separator set given, such as "><:,".
char* getentrybyidx_d(char* buf, size_t size, const char* word, int index, const char* separators);

// Appends `word` to the blank-separated list in `buf` (of `size` bytes);
// -1 and no change when it does not fit.
int strspcattach(char* buf, size_t size, const char* word);

namespace nrv {

// Words of a blank-separated list for range-for; views into `list`.
class Words {
 public:
  explicit Words(std::string_view list) : list_(list) {}
  class iterator {
   public:
    iterator(std::string_view rest) : rest_(rest) { advance(); }
    std::string_view operator*() const { return word_; }
    iterator& operator++() {
      advance();
      return *this;
    }
    bool operator!=(const iterator& o) const { return word_.data() != o.word_.data() || word_.size() != o.word_.size(); }

   private:
    void advance();
    std::string_view rest_, word_;
  };
  iterator begin() const { return iterator(list_); }
  iterator end() const { return iterator(std::string_view()); }

 private:
  std::string_view list_;
};
inline Words words(std::string_view list) { return Words(list); }

// Field `index` of `word` split at any of `separators`; "" when missing.
std::string_view entry_field(std::string_view word, int index, std::string_view separators = "><");

// Appends a word to a blank-separated list.
void append_word(std::string& list, std::string_view word);

}  // namespace nrv
