#include "store/nvram_store.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <unordered_map>

#include "platform/sys/atomic_file.h"
#include "platform/sys/log.h"
#include "platform/sys/root.h"

namespace nrv::store {
namespace {

std::string snap_path() { return live_dir() + "/snapshot"; }
std::string journal_path() { return live_dir() + "/journal"; }

// Never-freed storage for journal records and batch values.
char* arena_copy(std::string_view a, std::string_view b = {}) {
  static char* cur = nullptr;
  static size_t left = 0;
  size_t need = a.size() + b.size() + 2;
  if (need > left) {
    size_t chunk = std::max<size_t>(need, 64 * 1024);
    cur = static_cast<char*>(std::malloc(chunk));
    if (!cur) std::abort();
    static auto* chunks = new std::vector<char*>;  // keeps them reachable, never destroyed
    chunks->push_back(cur);
    left = chunk;
  }
  char* out = cur;
  if (!a.empty()) std::memcpy(out, a.data(), a.size());
  out[a.size()] = '\0';
  if (!b.empty()) std::memcpy(out + a.size() + 1, b.data(), b.size());
  out[a.size() + 1 + b.size()] = '\0';
  cur += need;
  left -= need;
  return out;
}

bool pread_all(int fd, char* buf, size_t size, off_t off) {
  while (size > 0) {
    ssize_t n = ::pread(fd, buf, size, off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    buf += n;
    size -= static_cast<size_t>(n);
    off += n;
  }
  return true;
}

}  // namespace

std::string live_dir() { return rooted("/tmp/nvram"); }

// Keys set or unset by journal records (or a batch) over the snapshot;
// a null value is an unset.
struct Store::Overlay {
  std::unordered_map<std::string_view, const char*> map;
};

Store::Store() : overlay_(new Overlay) { pthread_atfork(nullptr, nullptr, &Store::after_fork); }

Store& Store::instance() {
  static Store* s = new Store;  // lives to the end of the process
  return *s;
}

// A forked child shares the parent's lock file description; it must take
// its own, and it does not hold the parent's lock.
void Store::after_fork() {
  Store& s = instance();
  if (s.lock_fd_ >= 0) ::close(s.lock_fd_);
  s.lock_fd_ = -1;
  s.lock_depth_ = 0;
  s.batch_depth_ = 0;
  s.batch_dirty_ = false;
  s.fresh_under_lock_ = false;
}

void Store::reset() {
  if (jfd_ >= 0) ::close(jfd_);
  if (lock_fd_ >= 0) ::close(lock_fd_);
  if (jmap_) ::munmap(jmap_, sizeof(JournalHeader));
  jmap_ = nullptr;
  jfd_ = lock_fd_ = -1;
  ready_ = false;
  snap_ = {};
  overlay_->map.clear();
  lock_depth_ = batch_depth_ = 0;
  batch_dirty_ = fresh_under_lock_ = jstale_ = false;
  jparsed_ = 0;
}

bool Store::lock() {
  if (lock_depth_ > 0) {
    ++lock_depth_;
    return true;
  }
  if (lock_fd_ < 0) {
    std::string dir = live_dir();
    if (!make_dirs(dir, 0700)) return false;
    lock_fd_ = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (lock_fd_ < 0) return false;
    // Refuse a directory someone else planted in /tmp.
    struct stat st;
    if (::fstat(lock_fd_, &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
      nrv_loginfo("nvram", "%s is not a private directory of this user", dir.c_str());
      ::close(lock_fd_);
      lock_fd_ = -1;
      return false;
    }
  }
  while (::flock(lock_fd_, LOCK_EX) != 0)
    if (errno != EINTR) return false;
  lock_depth_ = 1;
  fresh_under_lock_ = false;
  if (!refresh()) {
    unlock();
    return false;
  }
  fresh_under_lock_ = true;
  return true;
}

void Store::unlock() {
  if (lock_depth_ <= 0 || --lock_depth_ > 0) return;
  ::flock(lock_fd_, LOCK_UN);
  fresh_under_lock_ = false;
}

namespace {

uint64_t shared_length(const JournalHeader* h) {
  return std::atomic_ref<const uint64_t>(h->length).load(std::memory_order_acquire);
}
bool superseded(const JournalHeader* h) {
  return std::atomic_ref<const uint32_t>(h->superseded).load(std::memory_order_acquire) != 0;
}

}  // namespace

bool Store::refresh() {
  if (lock_depth_ > 0 && fresh_under_lock_) return true;  // nobody else writes now
  if (!ready_ || !jmap_ || superseded(jmap_)) return load();
  uint64_t len = shared_length(jmap_);
  return len == jparsed_ || read_tail(len);
}

bool Store::load() {
  for (int attempt = 0; attempt < 400; ++attempt) {
    bool retry = false;
    if (load_once(&retry)) return true;
    if (!retry) return false;
    if (attempt % 50 == 49 && !repair()) return false;
    sched_yield();
  }
  return false;
}

// Maps the current snapshot and reads its journal. Sets *retry when the
// files are between two states of a compaction (or a writer died there)
// and another look will do; unlocked readers accept only a journal of the
// snapshot's generation that is not superseded. Under the lock any state
// is taken as it is, for the writer to mend.
bool Store::load_once(bool* retry) {
  int sfd = ::open(snap_path().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (sfd < 0) {
    if (errno != ENOENT) return false;
    if (locked()) {
      *retry = seed();
    } else {
      LockGuard guard;  // its refresh() seeds the store under the lock
      *retry = guard.ok();
    }
    return false;
  }
  struct stat st;
  void* map = MAP_FAILED;
  if (::fstat(sfd, &st) == 0 && st.st_size >= static_cast<off_t>(sizeof(ImageHeader)))
    map = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_SHARED, sfd, 0);
  ::close(sfd);
  ImageHeader h;
  if (map == MAP_FAILED ||
      !check_image(static_cast<const char*>(map), static_cast<size_t>(st.st_size), kSnapshotMagic, false, &h)) {
    if (map != MAP_FAILED) ::munmap(map, static_cast<size_t>(st.st_size));
    if (locked()) {
      nrv_loginfo("nvram", "live snapshot unreadable, seeding it again");
      ::unlink(snap_path().c_str());
      *retry = seed();
    } else {
      LockGuard guard;  // looks again under the lock, where it may replace it
      *retry = guard.ok();
    }
    return false;
  }
  size_t map_size = static_cast<size_t>(st.st_size);

  bool writable = true;
  int jfd = ::open(journal_path().c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (jfd < 0 && errno == EACCES) {
    writable = false;
    jfd = ::open(journal_path().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  }
  uint64_t jgen = 0;
  JournalHeader* jmap = nullptr;
  struct stat jst{};
  if (jfd >= 0 && ::fstat(jfd, &jst) == 0 && jst.st_size >= static_cast<off_t>(sizeof(JournalHeader))) {
    void* m = ::mmap(nullptr, sizeof(JournalHeader), writable ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED,
                     jfd, 0);
    if (m != MAP_FAILED) jmap = static_cast<JournalHeader*>(m);
  }
  bool jok = jmap && check_journal_header(reinterpret_cast<const char*>(jmap), sizeof *jmap, &jgen);
  bool current = jok && jgen == h.generation && !superseded(jmap);
  if (!current && !locked()) {
    if (jmap) ::munmap(jmap, sizeof *jmap);
    if (jfd >= 0) ::close(jfd);
    ::munmap(map, map_size);
    *retry = true;
    return false;
  }
  // From here the view is taken; the snapshot stays mapped for good.
  if (jmap_) ::munmap(jmap_, sizeof *jmap_);
  if (jfd_ >= 0) ::close(jfd_);
  jfd_ = jfd;
  jmap_ = jok ? jmap : nullptr;
  if (jmap && !jok) ::munmap(jmap, sizeof *jmap);
  snap_ = ImageView(static_cast<const char*>(map), map_size, h);
  snap_gen_ = h.generation;
  overlay_->map.clear();
  ready_ = true;
  jparsed_ = sizeof(JournalHeader);
  // Records of a superseded journal of this generation are in no snapshot
  // yet: read them (under the lock) so the writer's compaction keeps them.
  bool records_count = jok && jgen == h.generation;
  jstale_ = !current || !writable;
  if (!records_count) return true;
  uint64_t len = shared_length(jmap_);
  return read_tail(std::min<uint64_t>(len, static_cast<uint64_t>(jst.st_size)));
}

// Reads the records between what was read and `length`, the acknowledged end.
bool Store::read_tail(uint64_t length) {
  if (length <= jparsed_) return true;
  size_t n = static_cast<size_t>(length - jparsed_);
  char* buf = static_cast<char*>(std::malloc(n));
  if (!buf) return false;
  if (!pread_all(jfd_, buf, n, static_cast<off_t>(jparsed_))) {
    std::free(buf);
    return false;
  }
  std::vector<Record> recs;
  size_t used = parse_records(buf, n, recs);
  if (used == 0) {
    std::free(buf);
    return true;
  }
  // The records point into buf: keep it.
  static auto* kept = new std::vector<char*>;  // never destroyed
  kept->push_back(buf);
  for (const Record& r : recs) overlay_->map[r.key] = r.value;
  jparsed_ += used;
  return true;
}

// Under the lock: creates the live store from the persistent copy or the
// built-in defaults.
bool Store::seed() {
  std::string keep;
  std::vector<Entry> initial = initial_entries(keep);
  // A process may still map the journal being dropped: tell it to look again.
  int jfd = ::open(journal_path().c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (jfd >= 0) {
    struct stat st;
    if (::fstat(jfd, &st) == 0 && st.st_size >= static_cast<off_t>(sizeof(JournalHeader))) {
      void* m = ::mmap(nullptr, sizeof(JournalHeader), PROT_READ | PROT_WRITE, MAP_SHARED, jfd, 0);
      if (m != MAP_FAILED) {
        std::atomic_ref<uint32_t>(static_cast<JournalHeader*>(m)->superseded).store(1, std::memory_order_release);
        ::munmap(m, sizeof(JournalHeader));
      }
    }
    ::close(jfd);
  }
  ::unlink(journal_path().c_str());
  return write_snapshot(1, initial) && write_journal(1);
}

// Takes the lock and mends what a writer that died left behind (a missing,
// old or superseded journal); also waits out a compaction in progress.
bool Store::repair() {
  LockGuard guard;
  if (!guard.ok()) return false;
  return ensure_journal();
}

// Under the lock: makes the journal fit for appending. Anything past the
// acknowledged length is a torn or unacknowledged record: cut it, so later
// records are not hidden behind it. A superseded, old or missing journal is
// replaced by a compaction (which keeps the records read from it).
bool Store::ensure_journal() {
  if (jstale_ || !jmap_) return compact();
  struct stat st;
  if (::fstat(jfd_, &st) != 0) return false;
  if (static_cast<uint64_t>(st.st_size) > jparsed_ && ::ftruncate(jfd_, static_cast<off_t>(jparsed_)) != 0)
    return false;
  return true;
}

bool Store::write_snapshot(uint64_t generation, const std::vector<Entry>& sorted) {
  return replace_file(snap_path(), snap_path() + ".tmp", build_image(kSnapshotMagic, generation, sorted), 0600);
}

bool Store::write_journal(uint64_t generation) {
  return replace_file(journal_path(), journal_path() + ".tmp", build_journal_header(generation), 0600);
}

// Under the lock: writes the merged view (or `content`) as the next
// snapshot with an empty journal. The old journal is marked superseded
// first, then the snapshot and the new journal are renamed in; a crash in
// between leaves a state that readers refuse and the next writer mends.
bool Store::compact(const std::vector<Entry>* content) {
  std::vector<Entry> merged;
  if (!content) {
    merged = entries();
    content = &merged;
  }
  uint64_t gen = snap_gen_ + 1;
  std::string snap = build_image(kSnapshotMagic, gen, *content);
  std::string tmp = snap_path() + ".new";
  if (!replace_file(tmp, tmp + ".tmp", snap, 0600)) return false;
  // Readers of the old journal look again from now on (they retry until
  // the new pair is in place).
  if (jmap_) std::atomic_ref<uint32_t>(jmap_->superseded).store(1, std::memory_order_release);
  if (::rename(tmp.c_str(), snap_path().c_str()) != 0 || !write_journal(gen)) return false;
  batch_dirty_ = false;
  fresh_under_lock_ = false;
  ready_ = false;
  bool ok = refresh();
  fresh_under_lock_ = ok;
  return ok;
}

const char* Store::lookup(std::string_view key) const {
  auto it = overlay_->map.find(key);
  if (it != overlay_->map.end()) return it->second;
  return snap_.find(key);
}

void Store::apply(std::string_view key, const char* value) { overlay_->map[key] = value; }

const char* Store::find(std::string_view key) {
  if (!refresh()) return nullptr;
  return lookup(key);
}

int Store::write(std::string_view key, const std::string_view* value) {
  if (!valid_key(key) || (value && !valid_value(*value))) return -1;
  LockGuard guard;
  if (!guard.ok()) return -1;
  const char* cur = lookup(key);
  if (value ? (cur && *value == cur) : !cur) return 0;
  if (batch_depth_ > 0) {
    char* k = arena_copy(key, value ? *value : std::string_view{});
    apply(std::string_view(k, key.size()), value ? k + key.size() + 1 : nullptr);
    batch_dirty_ = true;
    return 0;
  }
  if (!ensure_journal() || jstale_ || !jmap_) return -1;
  std::string rec = build_record(key, value);
  ssize_t n = ::pwrite(jfd_, rec.data(), rec.size(), static_cast<off_t>(jparsed_));
  if (n != static_cast<ssize_t>(rec.size())) {
    if (n > 0 && ::ftruncate(jfd_, static_cast<off_t>(jparsed_)) != 0) return -1;
    return -1;
  }
  jparsed_ += rec.size();
  std::atomic_ref<uint64_t>(jmap_->length).store(jparsed_, std::memory_order_release);  // publish
  char* k = arena_copy(key, value ? *value : std::string_view{});
  apply(std::string_view(k, key.size()), value ? k + key.size() + 1 : nullptr);
  if (jparsed_ > std::max(compact_bytes_, snap_.size() / 8) && !compact())
    nrv_loginfo("nvram", "compaction failed: %s", std::strerror(errno));
  return 0;
}

std::vector<Entry> Store::entries() {
  std::vector<Entry> out;
  if (!refresh()) return out;
  std::vector<std::pair<std::string_view, const char*>> over(overlay_->map.begin(), overlay_->map.end());
  std::sort(over.begin(), over.end());
  out.reserve(snap_.count() + over.size());
  Entry e;
  size_t j = 0;
  auto take_over = [&](size_t idx) {
    if (over[idx].second) out.push_back({over[idx].first, over[idx].second});
  };
  for (uint32_t i = 0; i < snap_.count(); ++i) {
    if (!snap_.entry(i, &e)) continue;
    while (j < over.size() && over[j].first < e.key) take_over(j++);
    if (j < over.size() && over[j].first == e.key) {
      take_over(j++);
      continue;
    }
    out.push_back(e);
  }
  while (j < over.size()) take_over(j++);
  return out;
}

int Store::replace_all(const std::vector<Entry>& sorted) {
  LockGuard guard;
  if (!guard.ok()) return -1;
  // Copy first: `sorted` may point into the memory of the current view.
  std::vector<Entry> copy;
  copy.reserve(sorted.size());
  for (const Entry& e : sorted) {
    char* k = arena_copy(e.key, e.value);
    copy.push_back({std::string_view(k, e.key.size()), std::string_view(k + e.key.size() + 1, e.value.size())});
  }
  if (batch_depth_ > 0) {
    // Inside a batch the new content joins the batch's other writes and
    // reaches the files with them, in one step.
    for (const Entry& e : entries()) apply(e.key, nullptr);
    for (const Entry& e : copy) apply(e.key, e.value.data());
    batch_dirty_ = true;
    return 0;
  }
  return compact(&copy) ? 0 : -1;
}

void Store::begin_batch() {
  if (lock()) ++batch_depth_;
}

void Store::end_batch() {
  if (batch_depth_ <= 0) return;
  if (--batch_depth_ == 0 && batch_dirty_ && !compact())
    nrv_loginfo("nvram", "batch compaction failed: %s", std::strerror(errno));
  unlock();
}

}  // namespace nrv::store
