#include "store/nvram_persist.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/sys/atomic_file.h"
#include "platform/sys/dirlist.h"
#include "platform/sys/log.h"
#include "platform/sys/proc.h"
#include "platform/sys/root.h"
#include "store/defaults.h"
#include "store/nvram_format.h"
#include "store/nvram_store.h"
#include "text/text.h"

namespace nrv::store {
namespace {

constexpr char kBin[] = "nvram.bin";
constexpr char kPrev[] = "nvram.prev";
constexpr char kBinTmp[] = "nvram.bin.tmp";
constexpr char kPrevTmp[] = "nvram.prev.tmp";
// No image of a store within the limits comes near this.
constexpr size_t kMaxImageBytes = 4 * kMaxStoreBytes;

// The persistent directory, opened when it is ours and nobody else can
// write it (a forged copy could otherwise win at boot). The image may make
// it a link to the flash's mount: the directory it leads to is checked.
// -1 with *why set.
int open_persist_dir(bool create, std::string* why) {
  std::string dir = persist_dir();
  if (create && !make_dirs(dir, 0700)) {
    *why = format("%s: %s", dir.c_str(), std::strerror(errno));
    return -1;
  }
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    *why = format("%s: %s", dir.c_str(), std::strerror(errno));
    return -1;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & 022) != 0) {
    *why = dir + " is not a directory of this user that only it can write";
    ::close(fd);
    errno = EPERM;
    return -1;
  }
  return fd;
}

enum class Read { kOk, kMissing, kFailed };

// Reads a regular file whole without ever blocking on a FIFO or device;
// with `private_only`, only a file of ours that others cannot write.
Read read_regular(int dirfd, const char* path, bool private_only, std::string& out, std::string& why) {
  int fd = ::openat(dirfd, path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    why = std::strerror(errno);
    return errno == ENOENT ? Read::kMissing : Read::kFailed;
  }
  struct stat st;
  bool ok = false;
  if (::fstat(fd, &st) != 0)
    why = std::strerror(errno);
  else if (!S_ISREG(st.st_mode))
    why = "not a regular file";
  else if (private_only && (st.st_uid != ::geteuid() || (st.st_mode & 022) != 0))
    why = "not a file of this user that only it can write";
  else if (static_cast<uint64_t>(st.st_size) > kMaxImageBytes)
    why = format("%jd bytes, too large for a settings image", static_cast<intmax_t>(st.st_size));
  else
    ok = true;
  out.clear();
  if (ok) out.resize(static_cast<size_t>(st.st_size));
  size_t got = 0;
  while (ok && got < out.size()) {
    ssize_t n = ::read(fd, out.data() + got, out.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      why = n < 0 ? std::strerror(errno) : "shorter than it was";
      ok = false;
    }
    got += n > 0 ? static_cast<size_t>(n) : 0;
  }
  ::close(fd);
  return ok ? Read::kOk : Read::kFailed;
}

enum class Copy { kMissing, kBad, kGood };

struct SavedCopy {
  Copy state = Copy::kMissing;
  std::string data, why;
  ImageHeader h{};
};

SavedCopy read_copy(int dirfd, const char* name) {
  SavedCopy c;
  Read r = read_regular(dirfd, name, true, c.data, c.why);
  if (r != Read::kOk) {
    c.state = r == Read::kMissing ? Copy::kMissing : Copy::kBad;
    return c;
  }
  if (!check_image(c.data.data(), c.data.size(), kPersistMagic, true, &c.h)) {
    c.why = "does not check out";
    c.state = Copy::kBad;
    return c;
  }
  c.state = Copy::kGood;
  return c;
}

// Keeps a copy that does not check out for inspection, out of the way of
// the next commit.
void set_aside(int dirfd, const char* name, const SavedCopy& c) {
  std::string aside = std::string(name) + ".bad";
  if (::renameat(dirfd, name, dirfd, aside.c_str()) == 0)
    nrv_loginfo("nvram", "%s/%s %s: kept as %s", persist_dir().c_str(), name, c.why.c_str(), aside.c_str());
  else
    nrv_loginfo("nvram", "%s/%s %s", persist_dir().c_str(), name, c.why.c_str());
}

// The newer of two good copies; null when neither is.
const SavedCopy* newest(const SavedCopy& bin, const SavedCopy& prev) {
  bool a = bin.state == Copy::kGood, b = prev.state == Copy::kGood;
  if (!a && !b) return nullptr;
  return a && (!b || bin.h.generation >= prev.h.generation) ? &bin : &prev;
}

// Entries of a good image; keys this build no longer accepts (blanks,
// control characters: they could forge lines in a listing) are dropped.
std::vector<Entry> usable_entries(const std::string& data, const ImageHeader& h, const char* source) {
  std::vector<Entry> all = ImageView(data.data(), data.size(), h).entries(), out;
  out.reserve(all.size());
  for (const Entry& e : all)
    if (valid_key(e.key)) out.push_back(e);
  if (out.size() != all.size())
    nrv_loginfo("nvram", "%s: %zu settings with keys that are not printable words left out", source,
                all.size() - out.size());
  return out;
}

std::vector<Entry> builtin_entries() {
  // Built-in defaults, sorted and without repeats (the last one wins).
  std::vector<Entry> out;
  for (unsigned i = 0; i < nrv_builtin_defaults_count; ++i)
    out.push_back({nrv_builtin_defaults[i].key, nrv_builtin_defaults[i].value});
  std::stable_sort(out.begin(), out.end(), [](const Entry& x, const Entry& y) { return x.key < y.key; });
  std::vector<Entry> uniq;
  for (const Entry& e : out) {
    if (!valid_key(e.key)) continue;
    if (!uniq.empty() && uniq.back().key == e.key)
      uniq.back() = e;
    else
      uniq.push_back(e);
  }
  return uniq;
}

bool sync_fd(int fd) { return ::fsync(fd) == 0; }

// Writes `data` to `name` in the directory, synced; the file is removed
// again when that fails.
bool write_synced(int dirfd, const char* name, std::string_view data) {
  int fd = ::openat(dirfd, name, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = ::fchmod(fd, 0600) == 0 && write_all(fd, data) && sync_fd(fd);
  int e = errno;
  ok = ::close(fd) == 0 && ok;
  if (!ok) {
    ::unlinkat(dirfd, name, 0);
    errno = e;
  }
  return ok;
}

// Temporary files of commits that were killed (older builds named them
// "<copy>.tmp.<pid>.<n>"); removed under the store lock, where no other
// commit writes them.
void clear_stale_temps(int dirfd) {
  for (const std::string& n : dir_entries("/nvram"))
    if (n.starts_with(kBinTmp) || n.starts_with(kPrevTmp)) ::unlinkat(dirfd, n.c_str(), 0);
}

int commit_failed(const std::string& why) {
  nrv_loginfo("nvram", "commit failed: %s", why.c_str());
  Store::instance().note_write_failure(why);
  return -1;
}

}  // namespace

std::string persist_dir() { return rooted("/nvram"); }

std::vector<Entry> initial_entries(std::string& keep) {
  std::string why;
  int dirfd = open_persist_dir(false, &why);
  if (dirfd < 0) {
    // No saved settings yet (the first start) is not worth a line.
    if (errno != ENOENT)
      nrv_loginfo("nvram", "saved settings not trusted (%s): starting from the built-in defaults", why.c_str());
    return builtin_entries();
  }
  SavedCopy bin = read_copy(dirfd, kBin), prev = read_copy(dirfd, kPrev);
  if (bin.state == Copy::kBad) set_aside(dirfd, kBin, bin);
  if (prev.state == Copy::kBad) set_aside(dirfd, kPrev, prev);
  ::close(dirfd);
  const SavedCopy* use = newest(bin, prev);
  if (!use) {
    if (bin.state != Copy::kMissing || prev.state != Copy::kMissing)
      nrv_loginfo("nvram", "no saved copy checks out: starting from the built-in defaults");
    return builtin_entries();
  }
  if (use == &prev) nrv_loginfo("nvram", "using the previous saved copy");
  keep = use->data;
  return usable_entries(keep, use->h, use == &bin ? kBin : kPrev);
}

std::vector<Entry> saved_entries(std::string& keep) {
  std::string why;
  int dirfd = open_persist_dir(false, &why);
  if (dirfd < 0) return builtin_entries();
  SavedCopy bin = read_copy(dirfd, kBin), prev = read_copy(dirfd, kPrev);
  ::close(dirfd);
  const SavedCopy* use = newest(bin, prev);
  if (!use) return builtin_entries();
  keep = use->data;
  return usable_entries(keep, use->h, use == &bin ? kBin : kPrev);
}

int commit() {
  Store& store = Store::instance();
  // What a batch holds is not in the live store yet: commit when it is.
  if (store.in_batch()) {
    store.defer_commit();
    return 0;
  }
  // The whole commit runs under the store lock, so two commits never
  // write an older content over a newer one.
  LockGuard guard;
  if (!guard.ok()) return commit_failed(store.error());
  std::vector<Entry> entries;
  if (!store.entries(entries)) return commit_failed(store.error());
  std::string why;
  int dirfd = open_persist_dir(true, &why);
  if (dirfd < 0) return commit_failed(why);
  clear_stale_temps(dirfd);
  SavedCopy cur = read_copy(dirfd, kBin), prev = read_copy(dirfd, kPrev);
  uint64_t seq = 0;
  for (const SavedCopy* c : {&cur, &prev})
    if (c->state == Copy::kGood) seq = std::max(seq, c->h.generation);
  std::string image = build_image(kPersistMagic, seq + 1, entries);
  ImageHeader hn = decode_image_header(image.data());
  if (cur.state == Copy::kGood && cur.h.data_crc == hn.data_crc && cur.h.data_size == hn.data_size &&
      cur.h.count == hn.count && std::memcmp(cur.data.data() + sizeof hn, image.data() + sizeof hn, hn.data_size) == 0) {
    ::close(dirfd);
    return 0;  // nothing changed since the last commit
  }
  if (cur.state == Copy::kBad) set_aside(dirfd, kBin, cur);
  // The new copy is written in full before anything is replaced; then the
  // current copy becomes the previous one (a second name for the same file,
  // or a copy where links are not possible) and the new one is renamed in.
  // At every moment a good copy is in place under one of the two names.
  int rc = 0;
  if (!write_synced(dirfd, kBinTmp, image)) {
    rc = commit_failed(format("%s/%s: %s", persist_dir().c_str(), kBinTmp, std::strerror(errno)));
  } else if (cur.state == Copy::kGood &&
             ((::linkat(dirfd, kBin, dirfd, kPrevTmp, 0) != 0 && !write_synced(dirfd, kPrevTmp, cur.data)) ||
              ::renameat(dirfd, kPrevTmp, dirfd, kPrev) != 0)) {
    rc = commit_failed(format("cannot keep the previous copy as %s/%s: %s", persist_dir().c_str(), kPrev,
                              std::strerror(errno)));
  } else if (::renameat(dirfd, kBinTmp, dirfd, kBin) != 0 || !sync_fd(dirfd)) {
    rc = commit_failed(format("%s/%s: %s", persist_dir().c_str(), kBin, std::strerror(errno)));
  }
  // A rename between two names of one file (a commit killed after keeping
  // the previous copy leaves both names on it) does nothing: remove the
  // temporary name in every case.
  ::unlinkat(dirfd, kPrevTmp, 0);
  if (rc != 0) ::unlinkat(dirfd, kBinTmp, 0);
  ::close(dirfd);
  return rc;
}

int async_commit() {
  Store& store = Store::instance();
  if (store.in_batch()) {
    store.defer_commit();
    return 0;
  }
  // Never fork holding the lock: commit in this process instead.
  if (store.locked()) return commit();
  pid_t pid = fork_worker();
  if (pid < 0) return commit();
  if (pid == 0) {
    if (fork_worker() == 0) {
      ::setsid();
      for (int fd = 0; fd < 3; ++fd) ::close(fd);
      _exit(commit() == 0 ? 0 : 1);
    }
    _exit(0);
  }
  int st;
  while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  return 0;
}

int backup(const char* path, std::string* why) {
  std::string reason;
  if (!why) why = &reason;
  if (!path || !*path) {
    *why = "no file named";
    return -1;
  }
  std::string image;
  {
    LockGuard guard;
    std::vector<Entry> entries;
    if (!guard.ok() || !Store::instance().entries(entries)) {
      *why = Store::instance().error();
      return -1;
    }
    image = build_image(kBackupMagic, 1, entries);
  }
  if (write_file_whole(rooted(path), image, 0600)) return 0;
  *why = format("%s: %s", path, std::strerror(errno));
  return -1;
}

int restore(const char* path, std::string* why) {
  std::string reason;
  if (!why) why = &reason;
  if (!path || !*path) {
    *why = "no file named";
    return -1;
  }
  std::string data, err;
  ImageHeader h;
  if (read_regular(AT_FDCWD, rooted(path).c_str(), false, data, err) != Read::kOk) {
    *why = format("%s: %s", path, err.c_str());
    nrv_loginfo("nvram", "restore: %s", why->c_str());
    return -1;
  }
  if (!check_image(data.data(), data.size(), kBackupMagic, true, &h)) {
    *why = format("%s is not a valid backup", path);
    nrv_loginfo("nvram", "restore: %s", why->c_str());
    return -1;
  }
  if (Store::instance().replace_all(usable_entries(data, h, path)) == 0) return 0;
  *why = Store::instance().error();
  nrv_loginfo("nvram", "restore of %s failed: %s", path, why->c_str());
  return -1;
}

}  // namespace nrv::store
