// The live settings store of this process: a mapped snapshot plus the
// journal records read so far, kept in step with the files under
// /tmp/nvram/ (see nvram_format.h).
//
// Readers never lock and make no system call on a read that finds nothing
// new: they compare the journal's shared length word with what they have
// read, and map the new snapshot when the journal is marked superseded.
// Writers take flock on the store directory, append one record per write(),
// then publish it by advancing the length; they compact when the journal
// grows large. Memory handed out (mapped
// snapshots, journal records) is never released, so returned pointers stay
// valid for the life of the process.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "store/nvram_format.h"

namespace nrv::store {

// Paths of the live store, under the root prefix.
std::string live_dir();

class Store {
 public:
  static Store& instance();

  // Value of `key` (NUL-terminated) or null when unset.
  const char* find(std::string_view key);
  // Sets (value non-null) or unsets one key; 0 or -1.
  int write(std::string_view key, const std::string_view* value);
  // Every entry in key order; views stay valid for the life of the process.
  std::vector<Entry> entries();
  // Replaces the whole store at once (restore, clear).
  int replace_all(const std::vector<Entry>& sorted);

  // The writer lock, nestable. lock() also brings the view up to date.
  bool lock();
  void unlock();
  bool locked() const { return lock_depth_ > 0; }

  // A batch holds the lock; its writes reach the files in one compaction
  // when the outermost batch ends.
  void begin_batch();
  void end_batch();

  // Forget everything (tests move the root). Mapped memory stays mapped.
  void reset();
  // Journal size that triggers a compaction.
  void set_compact_threshold(size_t bytes) { compact_bytes_ = bytes; }

 private:
  Store();
  bool refresh();
  bool load();
  bool load_once(bool* retry);
  bool seed();
  bool repair();
  bool read_tail(uint64_t length);
  bool ensure_journal();
  bool compact(const std::vector<Entry>* content = nullptr);
  bool write_snapshot(uint64_t generation, const std::vector<Entry>& sorted);
  bool write_journal(uint64_t generation);
  const char* lookup(std::string_view key) const;
  void apply(std::string_view key, const char* value);
  static void after_fork();

  bool ready_ = false;
  ImageView snap_;
  uint64_t snap_gen_ = 0;
  int jfd_ = -1;
  JournalHeader* jmap_ = nullptr;  // shared mapping of the journal header
  uint64_t jparsed_ = 0;   // end of the records read so far
  bool jstale_ = false;    // journal unusable for appending (old, superseded, missing)
  int lock_fd_ = -1;
  int lock_depth_ = 0;
  bool fresh_under_lock_ = false;
  int batch_depth_ = 0;
  bool batch_dirty_ = false;
  size_t compact_bytes_ = 8 * 1024;
  struct Overlay;
  Overlay* overlay_;
};

// Keeps the writer lock for a scope.
class LockGuard {
 public:
  LockGuard() : ok_(Store::instance().lock()) {}
  ~LockGuard() {
    if (ok_) Store::instance().unlock();
  }
  LockGuard(const LockGuard&) = delete;
  LockGuard& operator=(const LockGuard&) = delete;
  bool ok() const { return ok_; }

 private:
  bool ok_;
};

// Entries a fresh live store starts from: the newest valid persistent copy,
// else the built-in defaults. Storage is owned by `keep`.
std::vector<Entry> initial_entries(std::string& keep);

}  // namespace nrv::store
