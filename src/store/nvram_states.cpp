/*
 * Tells whether the values behind a list of keys differ from those seen when the same list was
 * last recorded. The words of the list are hashed into an id and their current values into a
 * second hash, and the pair is checked against an array of records that is read whole and replaced
 * whole. The store lock is held from hashing to saving, so a concurrent caller cannot overwrite
 * the records in between.
 */
#include "store/nvram_states.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/sys/atomic_file.h"
#include "platform/sys/log.h"
#include "store/nvram_store.h"
#include "text/text.h"

namespace nrv::store {
namespace {

// The file is a plain array of these, 16 bytes each, so load() treats a 40-byte file as holding no
// records.
struct StateRecord {
  uint64_t list;
  uint64_t values;
};

std::string states_path() { return live_dir() + "/states"; }

// Passing an earlier result as h continues that hash, as if the strings were joined; callers must
// therefore mark where each one ends.
uint64_t fnv(std::string_view s, uint64_t h = 1469598103934665603ull) {
  for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
  return h;
}

// The list is identified by its words, so "a  b" and "a b" are one list.
uint64_t list_hash(const std::vector<std::string_view>& words) {
  uint64_t h = fnv("list");
  // The NUL keeps "ab c" apart from "a bc"; word order counts too, so "a b" and "b a" have
  // separate records.
  for (std::string_view w : words) h = fnv(std::string_view("\0", 1), fnv(w, h));
  return h;
}

uint64_t values_hash(const std::vector<std::string_view>& words) {
  uint64_t h = fnv("values");
  for (std::string_view w : words) {
    const char* v = Store::instance().find(w);
    h = fnv(v ? std::string_view("S", 1) : std::string_view("U", 1), h);  // unset differs from ""
    if (v) h = fnv(v, h);
    h = fnv(std::string_view("\0", 1), h);
  }
  return h;
}

std::vector<StateRecord> load() {
  std::string data;
  std::vector<StateRecord> out;
  if (!read_file_whole(states_path(), data) || data.size() % sizeof(StateRecord) != 0) return out;
  out.resize(data.size() / sizeof(StateRecord));
  if (!out.empty()) std::memcpy(out.data(), data.data(), data.size());
  return out;
}

// A record that cannot be saved only makes the next start check run the
// start again; it is logged.
bool save(const std::vector<StateRecord>& recs) {
  if (replace_file(states_path(), states_path() + ".tmp",
                   std::string_view(reinterpret_cast<const char*>(recs.data()), recs.size() * sizeof(StateRecord)),
                   0600))
    return true;
  nrv_loginfo("nvram", "cannot record key states in %s: %s", states_path().c_str(), std::strerror(errno));
  return false;
}

}  // namespace

bool states_changed(std::string_view list) {
  std::vector<std::string_view> words = split_words(list);
  LockGuard guard;
  // Without the lock nothing is compared or recorded, and the answer errs towards changed.
  if (!guard.ok()) return true;
  uint64_t id = list_hash(words), now = values_hash(words);
  std::vector<StateRecord> recs = load();
  for (StateRecord& r : recs) {
    if (r.list != id) continue;
    if (r.values == now) return false;
    r.values = now;
    save(recs);
    return true;
  }
  recs.push_back({id, now});
  save(recs);
  return true;
}

void states_forget(std::string_view list) {
  std::vector<std::string_view> words = split_words(list);
  LockGuard guard;
  if (!guard.ok()) return;
  uint64_t id = list_hash(words);
  std::vector<StateRecord> recs = load(), kept;
  for (const StateRecord& r : recs)
    if (r.list != id) kept.push_back(r);
  // With no matching record the file is left untouched.
  if (kept.size() != recs.size()) save(kept);
}

}  // namespace nrv::store
