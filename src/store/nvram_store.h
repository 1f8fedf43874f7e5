// The live settings store of this process: a mapped snapshot plus the
// journal records read so far, kept in step with the files under
// /tmp/nvram/ (see nvram_format.h).
//
// Readers never lock and make no system call on a read that finds nothing
// new: they compare the journal's shared length word with what they have
// read, and map the new snapshot when the journal is marked superseded.
// Writers take flock on the store directory, append one record per write(),
// then publish it by advancing the length; they compact when the journal
// grows large.
//
// Failures are loud: a store that cannot be read is never answered as
// "unset" without a log line (and, for commands that ask, the process
// ends); damage found in a record is logged, the record is left out and the
// store repaired.
//
// Memory: pointers handed out stay valid for the life of the process. The
// memory of a superseded view (its mapping, journal records, values this
// process wrote) is released when no pointer was handed out from it; a
// process that keeps views pinned this way (a long-running one) switches to
// handing out interned copies, so it never pins more than a few.
#pragma once

#include <algorithm>
#include <cstdint>
#include <sys/stat.h>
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

  // Value of `key` (NUL-terminated) or null when unset. Also null when the
  // store cannot be read at all: error() then says why.
  const char* find(std::string_view key);
  // Sets (value non-null) or unsets one key; 0, or -1 with errno set.
  int write(std::string_view key, const std::string_view* value);
  // Every entry in key order; views stay valid until the next call into
  // the store. False when the store cannot be read.
  bool entries(std::vector<Entry>& out);
  // Replaces the whole store at once (restore, clear).
  int replace_all(const std::vector<Entry>& sorted);

  // Whether a view of the store can be had (loads it).
  bool readable();
  // Why the store could not be read (or the last write failed).
  const std::string& error() const { return error_; }
  // From now on, a process that cannot read the store at all prints the
  // reason on stderr and exits with `status`. Needs no instance: a command
  // that never reads the store does not make one.
  static void exit_when_unreadable(int status) { exit_status_ = status; }
  // True once a write, batch or commit of this process failed.
  bool write_failed() const { return write_failed_; }
  void note_write_failure(const std::string& why);

  // The writer lock, nestable. lock() also brings the view up to date.
  bool lock();
  void unlock();
  bool locked() const { return lock_depth_ > 0; }

  // A batch holds the lock; its writes reach the files in one compaction
  // when the outermost batch ends. end_batch() returns 0 when they did (or
  // for an inner batch), -1 when they did not: the batch's values are then
  // dropped from this process's view too. A commit asked for inside a
  // batch is deferred to its end: *commit tells whether one was.
  bool begin_batch();
  int end_batch(bool* commit);
  bool in_batch() const { return batch_depth_ > 0; }
  void defer_commit() { commit_pending_ = true; }

  // Keeps the memory of the views seen meanwhile (nvram_foreach).
  void hold() { ++hold_; }
  void release();

  // Forget everything (tests move the root).
  void reset();
  // Journal size that triggers a compaction.
  void set_compact_threshold(size_t bytes) { compact_bytes_ = bytes; }

 private:
  struct Epoch;
  struct Overlay;
  Store();
  bool view();
  bool refresh();
  bool load();
  bool load_once(bool* retry);
  bool open_dir(bool create);
  int open_file(const char* name, int flags, struct stat* st);
  bool seed();
  bool repair();
  bool read_tail(uint64_t length);
  bool ensure_journal();
  bool rewrite_journal_header();
  bool compact(const std::vector<Entry>* content = nullptr);
  bool collect(std::vector<Entry>& out);
  bool salvage();
  void repair_damage();
  bool write_file(const char* name, std::string_view data);
  const char* lookup(std::string_view key, bool* damaged) const;
  size_t approx_bytes() const;
  void apply(std::string_view key, const char* value);
  char* copy(std::string_view a, std::string_view b = {});
  char* alloc(size_t n);  // memory of the current view
  const char* hand_out(const char* value);
  void retire(Epoch* e);
  void unreadable();
  void fail(const char* what);
  void refuse(const std::string& why);
  static void after_fork();

  bool ready_ = false;
  ImageView snap_;
  uint64_t snap_gen_ = 0;
  bool snap_salvaged_ = false;  // snap_ is a repaired copy in memory
  int dir_fd_ = -1;
  int jfd_ = -1;
  JournalHeader* jmap_ = nullptr;  // shared mapping of the journal header
  uint64_t jgen_ = 0;      // generation the journal header names
  bool jheader_ok_ = false;
  uint64_t jparsed_ = 0;   // end of the records read so far
  bool jwritable_ = false;
  bool journal_damaged_ = false;  // damaged records skipped in this view
  bool repair_tried_ = false;
  int lock_fd_ = -1;
  int lock_depth_ = 0;
  bool fresh_under_lock_ = false;
  int batch_depth_ = 0;
  bool batch_dirty_ = false;
  size_t batch_bytes_ = 0;
  size_t known_bytes_ = SIZE_MAX;  // the view's exact size, when known
  bool commit_pending_ = false;
  size_t compact_bytes_ = 8 * 1024;
  uint64_t compact_retry_at_ = 0;  // journal length before which a failed compaction is not retried
  Overlay* overlay_;
  Epoch* epoch_;
  int hold_ = 0;
  int pinned_retired_ = 0;
  bool intern_ = false;
  std::string error_;
  static inline int exit_status_ = -1;
  bool write_failed_ = false;
  bool told_unreadable_ = false;
  bool told_stale_ = false;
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
// else the built-in defaults. Storage is owned by `keep`. Copies that do not
// check out are logged and kept aside.
std::vector<Entry> initial_entries(std::string& keep);

// What a reboot would start from (the newest valid persistent copy, else
// the built-in defaults), without side effects: for repairing a damaged
// live snapshot. Storage is owned by `keep`.
std::vector<Entry> saved_entries(std::string& keep);

}  // namespace nrv::store
