#include "platform/sys/mounts.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <climits>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/sys/files.h"
#include "platform/sys/log.h"
#include "platform/sys/root.h"
#include "platform/sys/system.h"
#include "text/text.h"

namespace nrv {
namespace {

// A mountinfo field with its octal escapes ("\040" for a blank) undone.
std::string unescape(std::string_view field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3') {
      out.push_back(static_cast<char>(((field[i + 1] - '0') << 6) | ((field[i + 2] - '0') << 3) | (field[i + 3] - '0')));
      i += 3;
      continue;
    }
    out.push_back(field[i]);
  }
  return out;
}

// `path` without the root prefix; false when it lies outside the root.
bool under_root(std::string& path) {
  const std::string& r = root();
  if (r.empty()) return true;
  if (path == r) {
    path = "/";
    return true;
  }
  if (path.size() <= r.size() || path.compare(0, r.size(), r) != 0 || path[r.size()] != '/') return false;
  path.erase(0, r.size());
  return true;
}

}  // namespace

std::vector<MountEntry> mounts() {
  std::vector<MountEntry> out;
  // The process's own view of the kernel, whatever the root prefix.
  int fd = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  std::string text;
  char buf[8192];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  ::close(fd);
  // "id parent major:minor root target options [optional...] - fstype source superoptions"
  for (auto line : split_fields(text, "\n")) {
    auto f = split_words(line);
    size_t dash = 6;
    while (dash < f.size() && f[dash] != "-") ++dash;
    if (f.size() < 5 || dash + 2 >= f.size()) continue;
    MountEntry e{unescape(f[dash + 2]), unescape(f[4]), unescape(f[dash + 1])};
    if (!under_root(e.target)) continue;
    under_root(e.source);  // a source outside the root stays as it is
    out.push_back(std::move(e));
  }
  return out;
}

namespace {

int mount_one(const std::string& dev, const std::string& dir, const char* fstype, unsigned long flags,
              const char* data) {
  return ::mount(dev.c_str(), dir.c_str(), fstype, flags, data) == 0 ? 0 : errno;
}

// The file systems the kernel offers; with `block_only` those that need a
// device (the lines without "nodev").
std::vector<std::string> filesystems(bool block_only) {
  std::vector<std::string> out;
  auto text = read_file("/proc/filesystems");
  if (!text) return out;
  for (auto line : split_fields(*text, "\n")) {
    auto w = split_words(line);
    if (w.size() == 1 || (w.size() == 2 && !block_only)) out.emplace_back(w.back());
  }
  return out;
}

}  // namespace

bool kernel_has_filesystem(std::string_view fstype) {
  for (const auto& fs : filesystems(false))
    if (fs == fstype) return true;
  return false;
}

int mount_device(std::string_view device, std::string_view target, const char* fstype, unsigned long flags,
                 const char* data) {
  if (device.empty() || device[0] != '/' || target.empty() || target[0] != '/') return -1;
  std::string dev(device), dir(target);
  if (record_mode()) {
    // The words of nrv_mount's line; no type when the kernel is to find it.
    nrv_mount(dev.c_str(), dir.c_str(), fstype, flags, data);
    return 0;
  }
  std::string real_dev = rooted(device), real_dir = rooted(target);
  int err = ENODEV;
  if (fstype) {
    err = mount_one(real_dev, real_dir, fstype, flags, data);
  } else {
    for (const auto& fs : filesystems(true))
      if ((err = mount_one(real_dev, real_dir, fs.c_str(), flags, data)) == 0) break;
  }
  if (err == 0) return 0;
  nrv_loginfo("service", "cannot mount %s on %s%s%s: %s", dev.c_str(), dir.c_str(), fstype ? " as " : "",
              fstype ? fstype : "", std::strerror(err));
  return -1;
}

int umount_lazy(std::string_view target) {
  if (target.empty() || target[0] != '/') return -1;
  if (record_mode()) {
    record_call("umount -l " + std::string(target));
    return 0;
  }
  std::string real = rooted(target);
  if (::umount2(real.c_str(), MNT_DETACH | UMOUNT_NOFOLLOW) == 0) return 0;
  if (errno != EINVAL && errno != ENOENT)
    nrv_loginfo("service", "cannot unmount %.*s: %s", static_cast<int>(target.size()), target.data(),
                std::strerror(errno));
  return -1;
}

std::string resolved_path(std::string_view path) {
  char buf[PATH_MAX];
  if (!::realpath(rooted(path).c_str(), buf)) return std::string(path);
  std::string out = buf;
  if (!under_root(out)) return std::string(path);
  return out;
}

bool device_opens(std::string_view path) {
  std::string real = rooted(path);
  int fd = ::open(real.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

}  // namespace nrv
