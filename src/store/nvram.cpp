// The settings store's public functions, over the live store of this process.
#include "store/nvram.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>

#include "store/default_audit.h"
#include "store/nvram_persist.h"
#include "store/nvram_states.h"
#include "store/nvram_store.h"
#include "text/text.h"

using nrv::store::Store;

namespace {

int to_int(const char* v) { return v ? static_cast<int>(std::strtol(v, nullptr, 10)) : 0; }

bool has_value(const char* v) { return v && *v; }

}  // namespace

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
  const char* now = nvram_get(key);
  return now ? now : def;
}

int nvram_default_geti(std::string_view key, int def) {
  const char* v = nvram_get(key);
  if (has_value(v)) return to_int(v);
  nvram_seti(key, def);
  return def;
}

bool nvram_exists(std::string_view key) { return nvram_get(key) != nullptr; }
bool nvram_empty(std::string_view key) { return !has_value(nvram_get(key)); }

const char* nvram_prefix_get(std::string_view key, std::string_view prefix) {
  std::string full;
  full.reserve(prefix.size() + key.size() + 1);
  full.append(prefix).append("_").append(key);
  return nvram_safe_get(full);
}

bool nvram_match(std::string_view key, std::string_view s) { return nvram_safe_get(key) == s; }
bool nvram_invmatch(std::string_view key, std::string_view s) { return !nvram_match(key, s); }
bool nvram_matchi(std::string_view key, int n) { return nvram_match(key, std::to_string(n)); }
bool nvram_invmatchi(std::string_view key, int n) { return !nvram_matchi(key, n); }

bool nvram_default_match(std::string_view key, std::string_view s, const char* def) {
  const char* v = nvram_get(key);
  return (has_value(v) ? std::string_view(v) : std::string_view(def ? def : "")) == s;
}

bool nvram_default_matchi(std::string_view key, int n, int def) {
  const char* v = nvram_get(key);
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

int nvram_set(std::string_view key, std::string_view value) { return Store::instance().write(key, &value); }
int nvram_seti(std::string_view key, int n) { return nvram_set(key, std::to_string(n)); }
int nvram_unset(std::string_view key) { return Store::instance().write(key, nullptr); }
// Not a read of the setting: the audit of defaults leaves it alone.
int nvram_safe_unset(std::string_view key) { return Store::instance().find(key) ? nvram_unset(key) : 0; }
int nvram_commit() { return nrv::store::commit(); }
int nvram_async_commit() { return nrv::store::async_commit(); }

bool nvram_states(std::string_view list) { return nrv::store::states_changed(list); }
void nvram_delstates(std::string_view list) { nrv::store::states_forget(list); }
bool nvram_state_change(std::string_view key) { return nrv::store::states_changed(key); }

size_t nvram_size() {
  size_t n = 1;
  for (const auto& e : Store::instance().entries()) n += e.key.size() + e.value.size() + 2;
  return n;
}

int nvram_getall(char* buf, size_t size) {
  if (!buf) return -1;
  size_t pos = 0;
  for (const auto& e : Store::instance().entries()) {
    size_t need = e.key.size() + e.value.size() + 2;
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
  if (pos + 1 > size) return -1;
  buf[pos] = '\0';
  return 0;
}

int nvram_clear() { return Store::instance().replace_all({}); }
int nvram_backup(const char* path) { return nrv::store::backup(path); }
int nvram_restore(const char* path) { return nrv::store::restore(path); }

namespace nrv {

NvramBatch::NvramBatch() { store::Store::instance().begin_batch(); }
NvramBatch::~NvramBatch() { store::Store::instance().end_batch(); }

void nvram_foreach(const std::function<void(std::string_view key, std::string_view value)>& f) {
  for (const auto& e : store::Store::instance().entries()) f(e.key, e.value);
}

void nvram_reset_for_tests() { store::Store::instance().reset(); }
void nvram_compact_threshold_for_tests(size_t bytes) { store::Store::instance().set_compact_threshold(bytes); }

}  // namespace nrv
