// Finding and mending damage and the states a killed writer leaves: a
// snapshot record that fails its check, damaged journal records, a missing
// or stale journal, a live store to create anew.
#include "store/nvram_store.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/sys/log.h"
#include "store/nvram_live.h"

namespace nrv::store {

// Replaces the view's snapshot by a sound copy in memory: every record
// that checks out, and for the keys between them that were lost, their
// values from the newest saved copy.
bool Store::salvage() {
  struct Gap {
    std::string_view lo, hi;
    bool has_lo, has_hi;
  };
  std::vector<Entry> good;
  std::vector<Gap> gaps;
  uint32_t bad = 0;
  bool in_gap = false;
  Entry e;
  for (uint32_t i = 0; i < snap_.count(); ++i) {
    if (!snap_.entry(i, &e)) {
      ++bad;
      if (!in_gap) gaps.push_back({good.empty() ? std::string_view{} : good.back().key, {}, !good.empty(), false});
      in_gap = true;
      continue;
    }
    if (in_gap) {
      gaps.back().hi = e.key;
      gaps.back().has_hi = true;
      in_gap = false;
    }
    good.push_back(e);
  }
  if (!bad) return true;
  std::string keep;
  std::vector<Entry> merged = good;
  size_t taken = 0;
  for (const Entry& s : saved_entries(keep))
    for (const Gap& g : gaps)
      if ((!g.has_lo || g.lo < s.key) && (!g.has_hi || s.key < g.hi)) {
        merged.push_back(s);
        ++taken;
        break;
      }
  std::sort(merged.begin(), merged.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });
  std::string image = build_image(kSnapshotMagic, snap_gen_, merged);
  char* buf = alloc(image.size());
  if (!buf) {
    errno = ENOMEM;
    fail(kSnapshot);
    return false;
  }
  std::memcpy(buf, image.data(), image.size());
  snap_ = ImageView(buf, image.size(), decode_image_header(buf));
  snap_salvaged_ = true;
  known_bytes_ = SIZE_MAX;
  nrv_loginfo("nvram", "live snapshot damaged: %u records unreadable, %zu taken back from the saved copy", bad, taken);
  return true;
}

// Writes a repaired view back (once per process) so that other processes
// read a sound store again. Inside a batch the batch's compaction does it.
void Store::repair_damage() {
  if (repair_tried_ || in_batch()) return;
  repair_tried_ = true;
  LockGuard guard;  // its refresh may find the store repaired meanwhile
  if (!guard.ok() || (!snap_salvaged_ && !journal_damaged_)) return;
  if (!compact()) nrv_loginfo("nvram", "cannot write the repaired store: %s", error_.c_str());
}

// Under the lock: creates the live store from the persistent copy or the
// built-in defaults. The old journal goes first: its records belong to the
// store being replaced.
bool Store::seed() {
  std::string keep;
  std::vector<Entry> initial = initial_entries(keep);
  uint64_t gen = snap_gen_ + 1;
  struct stat st;
  int jfd = open_file(kJournal, O_RDWR, &st);
  if (jfd >= 0) {
    if (st.st_size >= static_cast<off_t>(sizeof(JournalHeader))) {
      void* m = ::mmap(nullptr, sizeof(JournalHeader), PROT_READ | PROT_WRITE, MAP_SHARED, jfd, 0);
      if (m != MAP_FAILED) {
        auto* jh = static_cast<JournalHeader*>(m);
        gen = std::max(gen, header_generation(jh) + 1);
        set_superseded(jh, 1);  // a process may still map it: it looks again
        ::munmap(m, sizeof(JournalHeader));
      }
    }
    ::close(jfd);
  }
  ::unlinkat(dir_fd_, kJournal, 0);
  for (const char* n : kLeftovers) ::unlinkat(dir_fd_, n, 0);
  if (!write_file(kSnapshotNew, build_image(kSnapshotMagic, gen, initial))) return false;
  if (::renameat(dir_fd_, kSnapshotNew, dir_fd_, kSnapshot) != 0) {
    fail(kSnapshot);
    return false;
  }
  if (!write_file(kJournalNew, build_journal_header(gen))) return false;
  if (::renameat(dir_fd_, kJournalNew, dir_fd_, kJournal) != 0) {
    fail(kJournal);
    return false;
  }
  return true;
}

// Takes the lock and mends what a writer that died left behind (a missing,
// old or superseded journal); also waits out a compaction in progress.
bool Store::repair() {
  LockGuard guard;
  if (!guard.ok()) return false;
  return ensure_journal();
}

// Under the lock: makes the journal fit for appending, taking no more room
// than that needs. A missing journal gets a fresh header (one page). A
// header that is damaged, names another generation, or was left superseded
// by a compaction that did not finish is mended in place. Bytes past the
// acknowledged end are cut. A view repaired in memory is written back
// first (when there is room; otherwise the damage stays logged).
bool Store::ensure_journal() {
  if ((journal_damaged_ || snap_salvaged_) && !in_batch() && !repair_tried_) {
    repair_tried_ = true;
    if (compact()) return true;
    nrv_loginfo("nvram", "cannot write the repaired store: %s", error_.c_str());
  }
  if (!jmap_) {
    if (!write_file(kJournalNew, build_journal_header(snap_gen_))) return false;
    if (::renameat(dir_fd_, kJournalNew, dir_fd_, kJournal) != 0) {
      fail(kJournal);
      return false;
    }
    ready_ = fresh_under_lock_ = false;
    bool ok = refresh() && jmap_;
    fresh_under_lock_ = ok;
    return ok;
  }
  if (!jwritable_) {
    errno = EACCES;
    fail(kJournal);
    return false;
  }
  if (!jheader_ok_ || jgen_ != snap_gen_)
    rewrite_journal_header();
  else if (superseded(jmap_))
    set_superseded(jmap_, 0);  // the compaction that set it never renamed its snapshot in
  struct stat st;
  if (::fstat(jfd_, &st) != 0) {
    fail(kJournal);
    return false;
  }
  if (static_cast<uint64_t>(st.st_size) > jparsed_ && ::ftruncate(jfd_, static_cast<off_t>(jparsed_)) != 0) {
    fail(kJournal);
    return false;
  }
  return true;
}

// Gives the journal a header of the snapshot's generation, in place. Other
// processes that map it see it superseded while it changes and its new
// generation after, so they look again.
bool Store::rewrite_journal_header() {
  set_superseded(jmap_, 1);
  std::string fresh = build_journal_header(snap_gen_);
  JournalHeader h;
  std::memcpy(&h, fresh.data(), sizeof h);
  std::memcpy(jmap_->magic, h.magic, sizeof h.magic);
  jmap_->version = h.version;
  std::atomic_ref<uint64_t>(jmap_->generation).store(h.generation, std::memory_order_relaxed);
  jmap_->crc = h.crc;
  std::atomic_ref<uint64_t>(jmap_->length).store(jparsed_, std::memory_order_release);
  set_superseded(jmap_, 0);
  jgen_ = snap_gen_;
  jheader_ok_ = true;
  return true;
}

}  // namespace nrv::store
