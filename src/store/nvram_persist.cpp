#include "store/nvram_persist.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/sys/atomic_file.h"
#include "platform/sys/log.h"
#include "platform/sys/root.h"
#include "store/defaults.h"
#include "store/nvram_format.h"
#include "store/nvram_store.h"

namespace nrv::store {
namespace {

std::string bin_path() { return persist_dir() + "/nvram.bin"; }
std::string prev_path() { return persist_dir() + "/nvram.prev"; }

// Reads and fully checks one persistent copy.
bool read_copy(const std::string& path, std::string& data, ImageHeader& h) {
  return read_file_whole(path, data) && check_image(data.data(), data.size(), kPersistMagic, true, &h);
}

}  // namespace

std::string persist_dir() { return rooted("/nvram"); }

std::vector<Entry> initial_entries(std::string& keep) {
  std::string a, b;
  ImageHeader ha{}, hb{};
  bool oka = read_copy(bin_path(), a, ha), okb = read_copy(prev_path(), b, hb);
  if (oka || okb) {
    bool use_a = oka && (!okb || ha.generation >= hb.generation);
    keep = use_a ? std::move(a) : std::move(b);
    const ImageHeader& h = use_a ? ha : hb;
    if (!use_a) nrv_loginfo("nvram", "using the previous saved copy");
    return ImageView(keep.data(), keep.size(), h).entries();
  }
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

int commit() {
  // The whole commit runs under the store lock, so two commits never
  // write an older content over a newer one.
  LockGuard guard;
  if (!guard.ok()) return -1;
  std::vector<Entry> entries = Store::instance().entries();
  if (!make_dirs(persist_dir(), 0700)) return -1;
  std::string cur, prev;
  ImageHeader hc{}, hp{};
  bool okc = read_copy(bin_path(), cur, hc), okp = read_copy(prev_path(), prev, hp);
  uint64_t seq = std::max(okc ? hc.generation : 0, okp ? hp.generation : 0) + 1;
  std::string image = build_image(kPersistMagic, seq, entries);
  ImageHeader hn = decode_image_header(image.data());
  if (okc && hc.data_crc == hn.data_crc && hc.data_size == hn.data_size && hc.count == hn.count &&
      std::memcmp(cur.data() + sizeof hc, image.data() + sizeof hn, hn.data_size) == 0)
    return 0;  // nothing changed since the last commit
  // Keep the current copy as the previous one; nvram.bin itself is only
  // ever replaced by rename, so one good copy exists at every moment.
  if (okc && !write_file_whole(prev_path(), cur, 0600, true)) return -1;
  if (!write_file_whole(bin_path(), image, 0600, true)) {
    nrv_loginfo("nvram", "commit failed: %s", std::strerror(errno));
    return -1;
  }
  return 0;
}

int async_commit() {
  // Never fork holding the lock: inside a batch, commit in this process.
  if (Store::instance().locked()) return commit();
  pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (::fork() == 0) {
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

int backup(const char* path) {
  if (!path || !*path) return -1;
  std::string image;
  {
    LockGuard guard;
    if (!guard.ok()) return -1;
    image = build_image(kBackupMagic, 1, Store::instance().entries());
  }
  return write_file_whole(rooted(path), image, 0600) ? 0 : -1;
}

int restore(const char* path) {
  if (!path || !*path) return -1;
  std::string data;
  ImageHeader h;
  if (!read_file_whole(rooted(path), data) || !check_image(data.data(), data.size(), kBackupMagic, true, &h)) {
    nrv_loginfo("nvram", "restore: %s is not a valid backup", path);
    return -1;
  }
  return Store::instance().replace_all(ImageView(data.data(), data.size(), h).entries());
}

}  // namespace nrv::store
