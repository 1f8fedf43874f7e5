#include "store/nvram_store.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "platform/sys/atomic_file.h"
#include "platform/sys/log.h"
#include "platform/sys/root.h"
#include "store/nvram_live.h"
#include "text/text.h"

namespace nrv::store {
namespace {

// This process's user: the owner every file of the store must have.
uid_t me() {
  static const uid_t uid = ::geteuid();
  return uid;
}

bool pread_all(int fd, char* buf, size_t size, off_t off) {
  while (size > 0) {
    ssize_t n = ::pread(fd, buf, size, off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    buf += n;
    size -= static_cast<size_t>(n);
    off += n;
  }
  return true;
}

struct ViewHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};
using InternSet = std::unordered_set<std::string, ViewHash, std::equal_to<>>;

}  // namespace

std::string live_dir() { return rooted("/tmp/nvram"); }

// Keys set or unset by journal records (or a batch) over the snapshot;
// a null value is an unset.
struct Store::Overlay {
  std::unordered_map<std::string_view, const char*> map;
};

// The memory behind one view: the snapshot mapping, journal records read,
// copies of values written, a repaired snapshot.
struct Store::Epoch {
  void* map = nullptr;
  size_t map_size = 0;
  std::vector<char*> blocks;
  char* cur = nullptr;
  size_t left = 0;
  bool pinned = false;  // a pointer into it was handed out
  ~Epoch() {
    if (map) ::munmap(map, map_size);
    for (char* b : blocks) std::free(b);
  }
};

namespace {
// Views that handed out pointers stay reachable to the end of the process;
// so do interned values. Never destroyed.
// Made on first use, not before main: a command that never reads the store
// pays nothing for them.
std::vector<void*>& kept_epochs() {
  static auto* v = new std::vector<void*>;
  return *v;
}
std::vector<void*>& held_epochs() {
  static auto* v = new std::vector<void*>;
  return *v;
}
InternSet& interned() {
  static auto* set = new InternSet;
  return *set;
}
}  // namespace

Store::Store() : overlay_(new Overlay), epoch_(new Epoch) { pthread_atfork(nullptr, nullptr, &Store::after_fork); }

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
  s.batch_bytes_ = 0;
  s.commit_pending_ = false;
  s.fresh_under_lock_ = false;
}

void Store::reset() {
  for (int* fd : {&jfd_, &lock_fd_, &dir_fd_}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
  if (jmap_) ::munmap(jmap_, sizeof(JournalHeader));
  jmap_ = nullptr;
  overlay_->map.clear();
  retire(epoch_);
  epoch_ = new Epoch;
  ready_ = snap_salvaged_ = jheader_ok_ = jwritable_ = journal_damaged_ = repair_tried_ = false;
  snap_ = {};
  snap_gen_ = jgen_ = jparsed_ = compact_retry_at_ = 0;
  lock_depth_ = batch_depth_ = pinned_retired_ = 0;
  commit_pending_ = false;
  batch_dirty_ = fresh_under_lock_ = intern_ = false;
  batch_bytes_ = 0;
  known_bytes_ = SIZE_MAX;
  error_.clear();
  write_failed_ = told_unreadable_ = told_stale_ = false;
}

void Store::fail(const char* what) {
  int e = errno;
  error_ = format("%s/%s: %s", live_dir().c_str(), what, std::strerror(e));
  errno = e;
}

// A file or directory the store does not trust: logged once in a row.
void Store::refuse(const std::string& why) {
  if (why != error_) nrv_loginfo("nvram", "%s", why.c_str());
  error_ = why;
  errno = EPERM;
}

void Store::note_write_failure(const std::string& why) {
  write_failed_ = true;
  if (!why.empty()) error_ = why;
}

// No view of the store at all: say so once, and end the process when the
// command asked for that (it must not act on settings it cannot see).
void Store::unreadable() {
  if (error_.empty()) error_ = "unknown error";
  if (!told_unreadable_) {
    told_unreadable_ = true;
    nrv_loginfo("nvram", "cannot read the settings store: %s", error_.c_str());
  }
  if (exit_status_ >= 0) {
    std::fprintf(stderr, "%s: cannot read the settings store: %s\n", program_invocation_short_name, error_.c_str());
    std::exit(exit_status_);
  }
}

// ---- Memory of views ----

char* Store::copy(std::string_view a, std::string_view b) {
  Epoch& e = *epoch_;
  size_t need = a.size() + b.size() + 2;
  if (need > e.left) {
    size_t chunk = std::max<size_t>(need, 16 * 1024);
    e.cur = static_cast<char*>(std::malloc(chunk));
    if (!e.cur) std::abort();
    e.blocks.push_back(e.cur);
    e.left = chunk;
  }
  char* out = e.cur;
  if (!a.empty()) std::memcpy(out, a.data(), a.size());
  out[a.size()] = '\0';
  if (!b.empty()) std::memcpy(out + a.size() + 1, b.data(), b.size());
  out[a.size() + 1 + b.size()] = '\0';
  e.cur += need;
  e.left -= need;
  return out;
}

char* Store::alloc(size_t n) {
  char* p = static_cast<char*>(std::malloc(n));
  if (p) epoch_->blocks.push_back(p);
  return p;
}

const char* Store::hand_out(const char* value) {
  if (!value) return value;
  if (!intern_) {
    epoch_->pinned = true;
    return value;
  }
  std::string_view v(value);
  InternSet& set = interned();
  auto it = set.find(v);
  if (it == set.end()) it = set.emplace(v).first;
  return it->c_str();
}

void Store::retire(Epoch* e) {
  if (hold_ > 0) {
    held_epochs().push_back(e);
    return;
  }
  if (!e->pinned) {
    delete e;
    return;
  }
  kept_epochs().push_back(e);
  if (++pinned_retired_ >= 2) intern_ = true;  // a long-running reader
}

void Store::release() {
  if (--hold_ > 0) return;
  std::vector<void*> list;
  list.swap(held_epochs());
  for (void* e : list) retire(static_cast<Epoch*>(e));
}

// ---- Files ----

bool Store::open_dir(bool create) {
  if (dir_fd_ >= 0) return true;
  std::string dir = live_dir();
  if (create && !make_dirs(dir, 0700)) {
    error_ = format("%s: %s", dir.c_str(), std::strerror(errno));
    return false;
  }
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    error_ = format("%s: %s", dir.c_str(), std::strerror(errno));
    return false;
  }
  // Refuse a directory someone else planted in /tmp, or one others can enter.
  struct stat st;
  if (::fstat(fd, &st) != 0 || st.st_uid != me() || (st.st_mode & 077) != 0) {
    ::close(fd);
    refuse(dir + " is not a private directory of this user");
    return false;
  }
  dir_fd_ = fd;
  return true;
}

// Opens a file of the store directory: a regular file of ours that nobody
// else can write, never a FIFO or a device (O_NONBLOCK: no open blocks).
int Store::open_file(const char* name, int flags, struct stat* st) {
  int fd = ::openat(dir_fd_, name, flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  if (::fstat(fd, st) != 0 || !S_ISREG(st->st_mode) || st->st_uid != me() || (st->st_mode & 022) != 0) {
    ::close(fd);
    refuse(format("%s/%s is not a private file of this user", live_dir().c_str(), name));
    return -1;
  }
  return fd;
}

bool Store::write_file(const char* name, std::string_view data) {
  int fd = ::openat(dir_fd_, name, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  bool ok = fd >= 0 && write_all(fd, data);
  int e = errno;
  if (fd >= 0) ok = ::close(fd) == 0 && ok;
  if (ok) return true;
  if (fd >= 0) ::unlinkat(dir_fd_, name, 0);  // a partial file only takes room
  errno = e;
  fail(name);
  return false;
}

// ---- Lock ----

bool Store::lock() {
  if (lock_depth_ > 0) {
    ++lock_depth_;
    return true;
  }
  if (lock_fd_ < 0) {
    if (!open_dir(true)) {
      if (!ready_) unreadable();
      return false;
    }
    lock_fd_ = ::openat(dir_fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (lock_fd_ < 0) {
      fail(".");
      return false;
    }
  }
  while (::flock(lock_fd_, LOCK_EX) != 0)
    if (errno != EINTR) {
      fail(".");
      return false;
    }
  lock_depth_ = 1;
  fresh_under_lock_ = false;
  if (!refresh()) {
    unlock();
    if (!ready_) unreadable();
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

// ---- Reading ----

bool Store::refresh() {
  if (lock_depth_ > 0 && fresh_under_lock_) return true;  // nobody else writes now
  if (!ready_ || !jmap_ || superseded(jmap_) || header_generation(jmap_) != jgen_) return load();
  uint64_t len = shared_length(jmap_);
  return len == jparsed_ || read_tail(len);
}

// A view, possibly an older one when the store cannot be read again; false
// (after saying so) when there is none.
bool Store::view() {
  if (!refresh()) {
    if (!ready_) {
      unreadable();
      return false;
    }
    if (!told_stale_) {
      told_stale_ = true;
      nrv_loginfo("nvram", "cannot read the settings store again (%s): using the values read before", error_.c_str());
    }
  }
  if (journal_damaged_) repair_damage();
  return true;
}

bool Store::readable() { return view(); }

bool Store::load() {
  for (int attempt = 0; attempt < 400; ++attempt) {
    bool retry = false;
    if (load_once(&retry)) return true;
    if (!retry) return false;
    if (attempt % 50 == 49 && !repair()) return false;
    sched_yield();
  }
  error_ = live_dir() + ": the files stay between two states";
  errno = EAGAIN;
  return false;
}

// Maps the current snapshot and reads its journal. Sets *retry when the
// files are between two states of a compaction (or a writer died there)
// and another look will do; unlocked readers accept only a journal of the
// snapshot's generation that is not superseded. Under the lock any state
// is taken as it is, for the writer to mend.
bool Store::load_once(bool* retry) {
  if (!open_dir(false)) {
    if (errno == ENOENT && !locked()) {
      LockGuard guard;  // creates the store under the lock
      *retry = guard.ok();
    }
    return false;
  }
  struct stat st;
  int sfd = open_file(kSnapshot, O_RDONLY, &st);
  if (sfd < 0) {
    if (errno != ENOENT) {
      if (errno != EPERM) fail(kSnapshot);
      return false;
    }
    if (locked()) {
      *retry = seed();
    } else {
      LockGuard guard;  // its refresh() seeds the store under the lock
      *retry = guard.ok();
    }
    return false;
  }
  void* map = MAP_FAILED;
  if (st.st_size >= static_cast<off_t>(sizeof(ImageHeader)))
    map = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_SHARED, sfd, 0);
  ::close(sfd);
  const size_t map_size = static_cast<size_t>(st.st_size);
  ImageHeader h;
  if (map == MAP_FAILED || !check_image(static_cast<const char*>(map), map_size, kSnapshotMagic, false, &h)) {
    if (map != MAP_FAILED) ::munmap(map, map_size);
    if (locked()) {
      nrv_loginfo("nvram", "live snapshot damaged: starting again from the saved copy, changes since the last "
                  "commit are lost");
      *retry = seed();
    } else {
      LockGuard guard;  // looks again under the lock, where it may replace it
      *retry = guard.ok();
    }
    return false;
  }

  bool writable = true;
  struct stat jst{};
  int jfd = open_file(kJournal, O_RDWR, &jst);
  if (jfd < 0 && errno == EACCES) {
    writable = false;
    jfd = open_file(kJournal, O_RDONLY, &jst);
  }
  if (jfd < 0 && errno != ENOENT) {
    if (errno != EPERM) fail(kJournal);
    ::munmap(map, map_size);
    return false;
  }
  uint64_t jgen = 0;
  JournalHeader* jmap = nullptr;
  if (jfd >= 0 && jst.st_size >= static_cast<off_t>(sizeof(JournalHeader))) {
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
  // From here the view is taken.
  if (jmap_) ::munmap(jmap_, sizeof *jmap_);
  if (jfd_ >= 0) ::close(jfd_);
  jfd_ = jmap ? jfd : -1;
  if (!jmap && jfd >= 0) ::close(jfd);
  jmap_ = jmap;
  jgen_ = jgen;
  jheader_ok_ = jok;
  jwritable_ = writable;
  overlay_->map.clear();
  Epoch* old = epoch_;
  epoch_ = new Epoch;
  epoch_->map = map;
  epoch_->map_size = map_size;
  retire(old);
  snap_ = ImageView(static_cast<const char*>(map), map_size, h);
  snap_gen_ = h.generation;
  snap_salvaged_ = journal_damaged_ = false;
  known_bytes_ = SIZE_MAX;
  ready_ = true;
  jparsed_ = sizeof(JournalHeader);
  if (!jmap) return true;  // under the lock: ensure_journal() makes one
  if (!jok) {
    // The records most likely extend this snapshot: keep them (the
    // header is rewritten before the next write).
    nrv_loginfo("nvram", "journal header damaged: its records are kept");
    return read_tail(static_cast<uint64_t>(jst.st_size));
  }
  // A journal of another generation holds nothing this snapshot lacks.
  if (jgen != h.generation) return true;
  return read_tail(std::min<uint64_t>(shared_length(jmap_), static_cast<uint64_t>(jst.st_size)));
}

// Reads the records between what was read and `length`, the acknowledged
// end. Everything there was written whole, so a record that does not check
// out is damage: it is skipped, the records after it are kept.
bool Store::read_tail(uint64_t length) {
  if (length <= jparsed_) return true;
  known_bytes_ = SIZE_MAX;  // records of other processes
  size_t n = static_cast<size_t>(length - jparsed_);
  char* buf = static_cast<char*>(std::malloc(n));
  if (!buf) {
    errno = ENOMEM;
    fail(kJournal);
    return false;
  }
  if (!pread_all(jfd_, buf, n, static_cast<off_t>(jparsed_))) {
    fail(kJournal);
    std::free(buf);
    return false;
  }
  std::vector<Record> recs;
  size_t skipped = parse_records_skipping(buf, n, recs);
  if (recs.empty())
    std::free(buf);
  else
    epoch_->blocks.push_back(buf);  // the records point into it
  for (const Record& r : recs) overlay_->map[r.key] = r.value;
  if (skipped) {
    nrv_loginfo("nvram", "journal damaged: %zu bytes between offsets %ju and %ju skipped, the records around them kept",
                skipped, static_cast<uintmax_t>(jparsed_), static_cast<uintmax_t>(length));
    journal_damaged_ = true;
  }
  jparsed_ = length;
  return true;
}

const char* Store::lookup(std::string_view key, bool* damaged) const {
  auto it = overlay_->map.find(key);
  if (it != overlay_->map.end()) return it->second;
  return snap_.find(key, damaged);
}

const char* Store::find(std::string_view key) {
  if (!view()) return nullptr;
  bool damaged = false;
  const char* v = lookup(key, &damaged);
  if (damaged) {
    if (!salvage()) {
      unreadable();
      return nullptr;
    }
    repair_damage();
    damaged = false;
    v = lookup(key, &damaged);
    if (damaged && salvage()) v = lookup(key, &damaged);  // damaged again meanwhile
  }
  return hand_out(v);
}

// The snapshot and the records over it, merged; a damaged snapshot is
// repaired in this view first.
bool Store::collect(std::vector<Entry>& out) {
  out.clear();
  uint32_t damaged = 0;
  std::vector<Entry> base = snap_.entries(&damaged);
  if (damaged) {
    if (!salvage()) return false;
    base = snap_.entries();
  }
  std::vector<std::pair<std::string_view, const char*>> over(overlay_->map.begin(), overlay_->map.end());
  std::sort(over.begin(), over.end());
  out.reserve(base.size() + over.size());
  size_t j = 0;
  auto take_over = [&](size_t idx) {
    if (over[idx].second) out.push_back({over[idx].first, over[idx].second});
  };
  for (const Entry& e : base) {
    while (j < over.size() && over[j].first < e.key) take_over(j++);
    if (j < over.size() && over[j].first == e.key) {
      take_over(j++);
      continue;
    }
    out.push_back(e);
  }
  while (j < over.size()) take_over(j++);
  return true;
}

bool Store::entries(std::vector<Entry>& out) {
  out.clear();
  if (!view() || !collect(out)) return false;
  if (snap_salvaged_ && !repair_tried_) {
    repair_damage();  // may map a new snapshot: collect again
    return view() && collect(out);
  }
  return true;
}

// ---- Writing ----

// Under the lock: writes the merged view (or `content`) as the next
// snapshot with an empty journal. Everything that needs room is written
// first under temporary names; then the old journal is marked superseded
// and the two files are renamed in. A failure before the renames changes
// nothing; a crash between them leaves a state that readers refuse and
// the next writer mends without room.
bool Store::compact(const std::vector<Entry>* content) {
  std::vector<Entry> merged;
  if (!content) {
    if (!collect(merged)) return false;
    content = &merged;
  }
  size_t bytes = store_bytes(*content);
  if (bytes > kMaxStoreBytes) {
    error_ = format("the settings would take %zu bytes, more than the %zu the store holds", bytes, kMaxStoreBytes);
    errno = ENOSPC;
    return false;
  }
  uint64_t gen = snap_gen_ + 1;
  for (const char* n : kLeftovers) ::unlinkat(dir_fd_, n, 0);
  if (!write_file(kJournalNew, build_journal_header(gen)) ||
      !write_file(kSnapshotNew, build_image(kSnapshotMagic, gen, *content))) {
    int e = errno;
    ::unlinkat(dir_fd_, kJournalNew, 0);
    errno = e;
    return false;
  }
  // Readers of the old journal look again from now on (they retry until
  // the new pair is in place).
  if (jmap_) set_superseded(jmap_, 1);
  if (::renameat(dir_fd_, kSnapshotNew, dir_fd_, kSnapshot) != 0) {
    fail(kSnapshot);
    int e = errno;
    if (jmap_) set_superseded(jmap_, 0);
    ::unlinkat(dir_fd_, kSnapshotNew, 0);
    ::unlinkat(dir_fd_, kJournalNew, 0);
    errno = e;
    return false;
  }
  bool renamed = ::renameat(dir_fd_, kJournalNew, dir_fd_, kJournal) == 0;
  batch_dirty_ = false;
  batch_bytes_ = 0;
  compact_retry_at_ = 0;
  ready_ = fresh_under_lock_ = false;
  bool ok = refresh() && (renamed || ensure_journal());
  fresh_under_lock_ = ok && locked();
  return ok;
}

// Upper bound of the bytes the merged store takes.
size_t Store::approx_bytes() const {
  return snap_.size() + static_cast<size_t>(jparsed_) + batch_bytes_;
}

void Store::apply(std::string_view key, const char* value) { overlay_->map[key] = value; }

int Store::write(std::string_view key, const std::string_view* value) {
  if (!valid_key(key)) {
    errno = EINVAL;
    note_write_failure(format("\"%.*s\" is not a valid key (1 to %zu printable characters, no blank or '=')",
                              static_cast<int>(std::min<size_t>(key.size(), 64)), key.data(), kMaxKeyBytes));
    return -1;
  }
  if (value && !valid_value(*value)) {
    errno = value->size() > kMaxValueBytes ? EFBIG : EINVAL;
    note_write_failure(value->size() > kMaxValueBytes
                           ? format("value of %.*s: %zu bytes, more than %zu", static_cast<int>(key.size()),
                                    key.data(), value->size(), kMaxValueBytes)
                           : format("value of %.*s holds a NUL byte", static_cast<int>(key.size()), key.data()));
    return -1;
  }
  LockGuard guard;
  if (!guard.ok()) {
    note_write_failure({});
    return -1;
  }
  bool damaged = false;
  const char* cur = lookup(key, &damaged);
  if (damaged) {
    if (!salvage()) {
      note_write_failure({});
      return -1;
    }
    cur = lookup(key, &damaged);
  }
  if (value ? (cur && *value == cur) : !cur) return 0;
  size_t cur_len = cur ? std::strlen(cur) : 0;
  size_t add = value ? value->size() + (cur ? 0 : key.size() + 2) : 0;
  size_t drop = value ? cur_len : key.size() + cur_len + 2;
  // The size is counted exactly only near the limit (and then kept up to
  // date while this process holds the lock).
  size_t now = known_bytes_ != SIZE_MAX ? known_bytes_ : approx_bytes();
  if (add > drop && now + (add - drop) > kMaxStoreBytes && known_bytes_ == SIZE_MAX) {
    std::vector<Entry> all;
    if (!collect(all)) {
      note_write_failure({});
      return -1;
    }
    now = known_bytes_ = store_bytes(all);
  }
  if (add > drop && now + (add - drop) > kMaxStoreBytes) {
    errno = ENOSPC;
    note_write_failure(format("the settings would take %zu bytes, more than the %zu the store holds",
                              now + (add - drop), kMaxStoreBytes));
    return -1;
  }
  if (batch_depth_ > 0) {
    char* k = copy(key, value ? *value : std::string_view{});
    apply(std::string_view(k, key.size()), value ? k + key.size() + 1 : nullptr);
    batch_dirty_ = true;
    batch_bytes_ += add;
    if (known_bytes_ != SIZE_MAX) known_bytes_ = known_bytes_ + add - drop;
    return 0;
  }
  if (!ensure_journal() || !jmap_) {
    note_write_failure({});
    return -1;
  }
  std::string rec = build_record(key, value);
  ssize_t n = ::pwrite(jfd_, rec.data(), rec.size(), static_cast<off_t>(jparsed_));
  if (n != static_cast<ssize_t>(rec.size())) {
    int e = n < 0 ? errno : ENOSPC;
    if (n > 0 && ::ftruncate(jfd_, static_cast<off_t>(jparsed_)) != 0) e = errno;
    errno = e;
    fail(kJournal);
    note_write_failure({});
    return -1;
  }
  jparsed_ += rec.size();
  std::atomic_ref<uint64_t>(jmap_->length).store(jparsed_, std::memory_order_release);  // publish
  char* k = copy(key, value ? *value : std::string_view{});
  apply(std::string_view(k, key.size()), value ? k + key.size() + 1 : nullptr);
  if (known_bytes_ != SIZE_MAX) known_bytes_ = known_bytes_ + add - drop;
  size_t limit = std::max(compact_bytes_, snap_.size() / 8);
  if (jparsed_ > limit && jparsed_ >= compact_retry_at_ && !compact()) {
    // The write itself is in the journal; compacting waits for more room.
    compact_retry_at_ = jparsed_ + limit;
    nrv_loginfo("nvram", "compaction failed: %s", error_.c_str());
  }
  return 0;
}

int Store::replace_all(const std::vector<Entry>& sorted) {
  LockGuard guard;
  if (!guard.ok()) {
    note_write_failure({});
    return -1;
  }
  size_t bytes = store_bytes(sorted);
  if (bytes > kMaxStoreBytes) {
    errno = ENOSPC;
    note_write_failure(
        format("the settings would take %zu bytes, more than the %zu the store holds", bytes, kMaxStoreBytes));
    return -1;
  }
  // Copy first: `sorted` may point into the memory of the current view.
  std::vector<Entry> fresh;
  fresh.reserve(sorted.size());
  for (const Entry& e : sorted) {
    char* k = copy(e.key, e.value);
    fresh.push_back({std::string_view(k, e.key.size()), std::string_view(k + e.key.size() + 1, e.value.size())});
  }
  if (batch_depth_ > 0) {
    // Inside a batch the new content joins the batch's other writes and
    // reaches the files with them, in one step.
    std::vector<Entry> all;
    if (!collect(all)) {
      note_write_failure({});
      return -1;
    }
    for (const Entry& e : all) apply(e.key, nullptr);
    for (const Entry& e : fresh) apply(e.key, e.value.data());
    batch_dirty_ = true;
    batch_bytes_ += bytes;
    known_bytes_ = bytes;
    return 0;
  }
  if (compact(&fresh)) return 0;
  note_write_failure({});
  return -1;
}

bool Store::begin_batch() {
  if (!lock()) return false;
  ++batch_depth_;
  return true;
}

int Store::end_batch(bool* commit) {
  *commit = false;
  if (batch_depth_ <= 0) return -1;
  if (--batch_depth_ > 0) {
    unlock();
    return 0;
  }
  int rc = 0;
  if (batch_dirty_) {
    if (!compact()) rc = -1;
  } else if (snap_salvaged_ || journal_damaged_) {
    repair_damage();
  }
  if (rc != 0) {
    nrv_loginfo("nvram", "batch not applied: %s", error_.c_str());
    note_write_failure({});
    // The batch's values leave this process's view too: read the files again.
    batch_dirty_ = false;
    batch_bytes_ = 0;
    ready_ = fresh_under_lock_ = false;
    fresh_under_lock_ = refresh();
  }
  *commit = commit_pending_;
  commit_pending_ = false;
  unlock();
  return rc;
}

}  // namespace nrv::store
