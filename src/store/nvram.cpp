// The settings store's public functions, over the live store of this process.
#include "store/nvram.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/sys/log.h"
#include "store/default_audit.h"
#include "store/nvram_persist.h"
#include "store/nvram_states.h"
#include "store/nvram_store.h"
#include "text/text.h"

using nrv::store::Store;

namespace {

// A decimal number at the start of `v` (as strtol reads it); `fallback`
// when there is none or it does not fit an int: never a wrapped value.
int to_int(const char* v, int fallback = 0) {
  if (!v) return fallback;
  char* end;
  // strtol sets errno only on failure, so an ERANGE left by an earlier call would turn a good
  // number into the fallback.
  errno = 0;
  long n = std::strtol(v, &end, 10);
  // "12ab" gives 12 and "ab" the fallback. "3000000000" is caught by the INT_MAX test where long
  // has 64 bits, and by ERANGE where it has 32.
  if (end == v || errno == ERANGE || n < INT_MIN || n > INT_MAX) return fallback;
  return static_cast<int>(n);
}

bool has_value(const char* v) { return v && *v; }

}  // namespace

// The other readers of single settings here come through this function, which is how the audit
// sees them; nvram_safe_unset and the whole-store functions ask Store directly and are not
// audited.
const char* nvram_get(std::string_view key) {
  nrv::store::audit_read(key);
  return Store::instance().find(key);
}

const char* nvram_safe_get(std::string_view key) {
  const char* v = nvram_get(key);
  return v ? v : "";
}

int nvram_geti(std::string_view key) { return to_int(nvram_get(key)); }

const char* nvram_default_get(std::string_view key, const char* def) {
  const char* v = nvram_get(key);
  if (has_value(v) || !def) return v ? v : "";
  nvram_set(key, def);
  // Read back so that the caller gets the store's own pointer and not def, whose lifetime is the
  // caller's. def itself is returned only when the key still reads as unset.
  const char* now = nvram_get(key);
  return now ? now : def;
}

// With def 5, an unset or empty key is set to "5" and gives 5; a key holding "ab" also gives 5 but
// keeps its text.
int nvram_default_geti(std::string_view key, int def) {
  const char* v = nvram_get(key);
  if (has_value(v)) return to_int(v, def);
  nvram_seti(key, def);
  return def;
}

bool nvram_exists(std::string_view key) { return nvram_get(key) != nullptr; }
bool nvram_empty(std::string_view key) { return !has_value(nvram_get(key)); }

// Key "ssid" with prefix "wl0" reads "wl0_ssid": the prefix is second in the call but first in the
// name.
const char* nvram_prefix_get(std::string_view key, std::string_view prefix) {
  std::string full;
  full.reserve(prefix.size() + key.size() + 1);
  full.append(prefix).append("_").append(key);
  return nvram_safe_get(full);
}

bool nvram_match(std::string_view key, std::string_view s) { return nvram_safe_get(key) == s; }
bool nvram_invmatch(std::string_view key, std::string_view s) { return !nvram_match(key, s); }
// Compares text, not numbers: a stored "01" does not match 1, although nvram_geti reads it as 1.
bool nvram_matchi(std::string_view key, int n) { return nvram_match(key, std::to_string(n)); }
bool nvram_invmatchi(std::string_view key, int n) { return !nvram_matchi(key, n); }

bool nvram_default_match(std::string_view key, std::string_view s, const char* def) {
  const char* v = nvram_get(key);
  return (has_value(v) ? std::string_view(v) : std::string_view(def ? def : "")) == s;
}

bool nvram_default_matchi(std::string_view key, int n, int def) {
  const char* v = nvram_get(key);
  // The default's text is a temporary that lives until this full expression ends, so the
  // comparison must stay inside it; a view kept in a variable would dangle.
  return (has_value(v) ? std::string_view(v) : std::string_view(std::to_string(def))) == std::to_string(n);
}

bool nvhas(std::string_view key, std::string_view word) {
  if (word.empty()) return false;
  for (std::string_view w : nrv::split_words(nvram_safe_get(key)))
    if (w == word) return true;
  return false;
}

const char* nvram_nget(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string key = nrv::vformat(fmt, ap);
  va_end(ap);
  return nvram_safe_get(key);
}

int nvram_ngeti(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string key = nrv::vformat(fmt, ap);
  va_end(ap);
  return nvram_geti(key);
}

// Not a pure read: def is stored under the formatted key when that has no value.
int nvram_default_ngeti(int def, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string key = nrv::vformat(fmt, ap);
  va_end(ap);
  return nvram_default_geti(key, def);
}

bool nvram_nmatch(const char* s, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string key = nrv::vformat(fmt, ap);
  va_end(ap);
  return nvram_match(key, s ? s : "");
}

// A null s stores an empty value; it does not unset the key.
int nvram_nset(const char* s, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string key = nrv::vformat(fmt, ap);
  va_end(ap);
  return nvram_set(key, s ? s : "");
}

int nvram_nseti(int n, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string key = nrv::vformat(fmt, ap);
  va_end(ap);
  return nvram_seti(key, n);
}

// Store::write tells the two cases apart by the pointer: &value sets, even when the value is
// empty, and null unsets.
int nvram_set(std::string_view key, std::string_view value) { return Store::instance().write(key, &value); }
int nvram_seti(std::string_view key, int n) { return nvram_set(key, std::to_string(n)); }
int nvram_unset(std::string_view key) { return Store::instance().write(key, nullptr); }
// Not a read of the setting: the audit of defaults leaves it alone.
int nvram_safe_unset(std::string_view key) { return Store::instance().find(key) ? nvram_unset(key) : 0; }
int nvram_commit() { return nrv::store::commit(); }
int nvram_async_commit() { return nrv::store::async_commit(); }

bool nvram_states(std::string_view list) { return nrv::store::states_changed(list); }
void nvram_delstates(std::string_view list) { nrv::store::states_forget(list); }
// The same call as nvram_states with a list of one key, so asking also records the current value.
bool nvram_state_change(std::string_view key) { return nrv::store::states_changed(key); }

// One entry "a" = "1" takes 4 bytes as "a=1" with its NUL, plus 1 for the empty record at the end:
// 5. Another process may write before nvram_getall runs, so a buffer of this size can still be too
// small.
size_t nvram_size() {
  std::vector<nrv::store::Entry> all;
  Store::instance().entries(all);
  return nrv::store::store_bytes(all) + 1;
}

int nvram_getall(char* buf, size_t size) {
  if (!buf) return -1;
  if (size > 0) buf[0] = '\0';
  std::vector<nrv::store::Entry> all;
  if (!Store::instance().entries(all)) return -1;
  size_t pos = 0;
  for (const auto& e : all) {
    size_t need = e.key.size() + e.value.size() + 2;
    // The extra 1 keeps room for the closing empty record. On failure the buffer is emptied, so no
    // partial list is left to be read.
    if (pos + need + 1 > size) {
      if (size > 0) buf[0] = '\0';
      return -1;
    }
    std::memcpy(buf + pos, e.key.data(), e.key.size());
    buf[pos + e.key.size()] = '=';
    std::memcpy(buf + pos + e.key.size() + 1, e.value.data(), e.value.size());
    buf[pos + need - 1] = '\0';
    pos += need;
  }
  // Reached with too little room only for an empty store and size 0, where the loop made no test.
  if (pos + 1 > size) return -1;
  buf[pos] = '\0';
  return 0;
}

int nvram_clear() { return Store::instance().replace_all({}); }
int nvram_backup(const char* path) { return nrv::store::backup(path); }
int nvram_restore(const char* path) { return nrv::store::restore(path); }

namespace nrv {

NvramBatch::NvramBatch() : open_(store::Store::instance().begin_batch()) {}
NvramBatch::~NvramBatch() {
  if (open_) (void)end();
}

// Call it once: open_ is false after the first call, so a second one reports failure just as a
// batch that never began does.
int NvramBatch::end() {
  if (!open_) {
    nrv_loginfo("nvram", "batch not applied: %s", store::Store::instance().error().c_str());
    store::Store::instance().note_write_failure({});
    return -1;
  }
  // Cleared before the result is known, so that the destructor does not end the batch again after
  // a failure.
  open_ = false;
  bool commit = false;
  int rc = store::Store::instance().end_batch(&commit);
  if (rc != 0) {
    if (commit) nrv_loginfo("nvram", "commit skipped: the batch did not reach the live store");
    return rc;
  }
  // A commit asked for inside the batch, in place (the lock may still be
  // held by an outer scope: no fork).
  return commit ? store::commit() : 0;
}

// The list is complete before the first call of f, so keys that f adds are not visited and keys
// that it unsets still are.
bool nvram_foreach(const std::function<void(std::string_view key, std::string_view value)>& f) {
  store::Store& s = store::Store::instance();
  std::vector<store::Entry> all;
  s.hold();  // the views stay mapped while f writes
  bool ok = s.entries(all);
  for (const auto& e : all) f(e.key, e.value);
  s.release();
  return ok;
}

bool nvram_readable() { return store::Store::instance().readable(); }
const char* nvram_error() { return store::Store::instance().error().c_str(); }
void nvram_exit_when_unreadable(int status) { store::Store::exit_when_unreadable(status); }
bool nvram_write_failed() { return store::Store::instance().write_failed(); }

void nvram_reset_for_tests() { store::Store::instance().reset(); }
void nvram_compact_threshold_for_tests(size_t bytes) { store::Store::instance().set_compact_threshold(bytes); }

}  // namespace nrv
