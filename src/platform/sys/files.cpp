#include "platform/sys/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/sys/atomic_file.h"
#include "platform/sys/log.h"
#include "platform/sys/root.h"
#include "text/text.h"
#include "text/validate.h"

namespace nrv {
int write_file(std::string_view path, std::string_view content, mode_t mode) {
  return write_file_whole(rooted(path), content, mode) ? 0 : -1;
}

int append_file(std::string_view path, std::string_view content, mode_t mode) {
  std::string real = rooted(path);
  int fd = ::open(real.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return -1;
  bool ok = write_all(fd, content);
  return ::close(fd) == 0 && ok ? 0 : -1;
}

int write_fifo(std::string_view path, std::string_view content) {
  std::string real = rooted(path);
  int fd = ::open(real.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) {
    ::close(fd);
    errno = EINVAL;
    return -1;
  }
  // One write of at most PIPE_BUF bytes reaches the reader whole or not at all.
  ssize_t n = content.size() <= PIPE_BUF ? ::write(fd, content.data(), content.size()) : -1;
  int err = n < 0 ? (content.size() > PIPE_BUF ? EINVAL : errno) : 0;
  ::close(fd);
  if (n != static_cast<ssize_t>(content.size())) {
    errno = err ? err : EAGAIN;
    return -1;
  }
  return 0;
}

std::optional<std::string> read_file(std::string_view path) {
  std::string real = rooted(path);
  int fd = ::open(real.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string out;
  char buf[8192];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  ::close(fd);
  if (n < 0) return std::nullopt;
  return out;
}

namespace {

// Opens directory `name` in `dir` for the walk of make_dirs_at. A link is
// followed only when this user made it (the system's own, such as /var ->
// /tmp/var); one planted by someone else ends the walk with ELOOP. With
// `own_only` the directory must belong to this user, and the last one must
// not be a link at all. -1 with errno.
int open_step(int dir, const std::string& name, bool own_only, bool last) {
  int fd = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 && (errno == ELOOP || errno == ENOTDIR)) {
    struct stat st;
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return -1;
    if (!S_ISLNK(st.st_mode)) return errno = ENOTDIR, -1;
    if ((own_only && last) || st.st_uid != ::geteuid()) return errno = ELOOP, -1;
    fd = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  if (fd < 0) return -1;
  struct stat st;
  if (own_only && (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid())) {
    ::close(fd);
    return errno = EPERM, -1;
  }
  return fd;
}

// One step of make_dirs_at: the directory `name` in `dir` made (with `mode`
// when it is the last one, else 0755) or found, and opened. -1 with errno.
int make_step(int dir, const std::string& name, mode_t mode, bool own_only, bool last) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return errno = EINVAL, -1;
  if (::mkdirat(dir, name.c_str(), last ? 0700 : 0755) == 0) {
    int next = open_step(dir, name, true, last);
    if (next >= 0 && ::fchmod(next, last ? mode : 0755) != 0) {
      int err = errno;
      ::close(next);
      return errno = err, -1;
    }
    return next;
  }
  return errno == EEXIST ? open_step(dir, name, own_only, last) : -1;
}

// mkdir -p below the root prefix, one component at a time from a
// descriptor, so no link planted on the way is followed: what is missing is
// made with `mode` exactly (the last one) or 0755 (its parents); what exists
// is left as it is. The last directory opened, or -1 with errno.
int make_dirs_fd(std::string_view path, mode_t mode, bool own_only) {
  const std::string& base = root();
  const bool absolute = path.starts_with('/');
  int fd = ::open(absolute ? (base.empty() ? "/" : base.c_str()) : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  std::vector<std::string_view> parts = split_fields(path, "/");
  std::erase_if(parts, [](std::string_view p) { return p.empty() || p == "."; });
  for (size_t i = 0; i < parts.size(); ++i) {
    int next = make_step(fd, std::string(parts[i]), mode, own_only, i + 1 == parts.size());
    int err = errno;
    ::close(fd);
    if (next < 0) return errno = err, -1;
    fd = next;
  }
  return fd;
}

int make_dirs_at(std::string_view path, mode_t mode, bool own_only) {
  int fd = make_dirs_fd(path, mode, own_only);
  if (fd < 0) return -1;
  ::close(fd);
  return 0;
}

}  // namespace

int mkdir_p(std::string_view path, mode_t mode) { return make_dirs_at(path, mode, false); }

int make_own_dir(std::string_view path, mode_t mode) { return make_dirs_at(path, mode, true); }

OwnDir::OwnDir(std::string_view path, mode_t mode) : path_(path), fd_(make_dirs_fd(path, mode, true)) {}

OwnDir::OwnDir(const OwnDir& parent, std::string_view name, mode_t mode)
    : path_(parent.path_ + "/" + std::string(name)),
      fd_(parent.fd_ < 0 ? (errno = EBADF, -1) : make_step(parent.fd_, std::string(name), mode, true, true)) {}

OwnDir::~OwnDir() {
  if (fd_ >= 0) ::close(fd_);
}

int make_private_dir(std::string_view path) {
  std::string real = rooted(path);
  struct stat st;
  if (::lstat(real.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && ::unlink(real.c_str()) != 0) return -1;
  if (::mkdir(real.c_str(), 0700) != 0 && errno != EEXIST) return -1;
  // Checked through the opened directory itself, so nothing can be swapped
  // in between the check and the mode change.
  int fd = ::open(real.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  bool ok = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && ::fchmod(fd, 0700) == 0;
  ::close(fd);
  if (!ok) nrv_loginfo("service", "%s is not a directory of our own: not used", std::string(path).c_str());
  return ok ? 0 : -1;
}

int remove_file(std::string_view path) {
  std::string real = rooted(path);
  return ::unlink(real.c_str()) == 0 || errno == ENOENT ? 0 : -1;
}

namespace {

// Removes a directory tree without following links; 0 or -1.
int remove_real_tree(const std::string& real) {
  struct stat st;
  if (::lstat(real.c_str(), &st) != 0) return errno == ENOENT ? 0 : -1;
  if (!S_ISDIR(st.st_mode)) return ::unlink(real.c_str()) == 0 ? 0 : -1;
  int rc = 0;
  if (DIR* d = ::opendir(real.c_str())) {
    while (dirent* e = ::readdir(d)) {
      std::string_view n = e->d_name;
      if (n == "." || n == "..") continue;
      if (remove_real_tree(real + "/" + e->d_name) != 0) rc = -1;
    }
    ::closedir(d);
  }
  return ::rmdir(real.c_str()) == 0 && rc == 0 ? 0 : -1;
}

void walk_real(const std::string& base, const std::string& rel, const std::function<void(const std::string&)>& fn) {
  DIR* d = ::opendir((base + rel).c_str());
  if (!d) return;
  while (dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    std::string child = rel + "/" + e->d_name;
    struct stat st;
    if (::lstat((base + child).c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode))
      walk_real(base, child, fn);
    else if (S_ISREG(st.st_mode))
      fn(child.substr(1));
  }
  ::closedir(d);
}

}  // namespace

int remove_tree(std::string_view path) { return remove_real_tree(rooted(path)); }

int remove_dir(std::string_view path) { return ::rmdir(rooted(path).c_str()) == 0 ? 0 : -1; }

int rename_file(std::string_view from, std::string_view to) {
  return ::rename(rooted(from).c_str(), rooted(to).c_str()) == 0 ? 0 : -1;
}

void walk_files(std::string_view dir, const std::function<void(const std::string& rel)>& fn) {
  walk_real(rooted(dir), "", fn);
}

int make_symlink(std::string_view target, std::string_view link) {
  std::string real = rooted(link);
  ::unlink(real.c_str());
  return ::symlink(std::string(target).c_str(), real.c_str()) == 0 ? 0 : -1;
}

int set_mode(std::string_view path, mode_t mode) { return ::chmod(rooted(path).c_str(), mode) == 0 ? 0 : -1; }

bool is_dir(std::string_view path) {
  struct stat st;
  return ::stat(rooted(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::optional<unsigned long long> free_space(std::string_view path) {
  struct statvfs fs;
  if (::statvfs(rooted(path).c_str(), &fs) != 0) return std::nullopt;
  return static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize;
}

}  // namespace nrv

int writeproc(const char* path, const char* value) {
  if (!path || !value) return -1;
  if (nrv::record_mode()) {
    nrv::record_call(nrv::format("write %s %s", path, value));
    return 0;
  }
  std::string real = nrv::rooted(path);
  // Under a root prefix the kernel file is a plain file that may not exist yet.
  int flags = O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_TRUNC;
  if (!nrv::root().empty()) {
    std::string_view p = path;
    nrv::mkdir_p(p.substr(0, p.rfind('/')), 0755);
    flags |= O_CREAT;
  }
  int fd = ::open(real.c_str(), flags, 0644);
  if (fd < 0) {
    nrv_loginfo("service", "cannot write %s: %s", path, std::strerror(errno));
    return -1;
  }
  size_t len = std::strlen(value);
  ssize_t n = ::write(fd, value, len);
  int err = errno;
  ::close(fd);
  if (n != static_cast<ssize_t>(len)) {
    nrv_loginfo("service", "cannot write %s: %s", path, std::strerror(n < 0 ? err : EIO));
    return -1;
  }
  return 0;
}

int writeproc_if_present(const char* path, const char* value) {
  if (!path || (!nrv::record_mode() && nrv::root().empty() && !f_exists(path))) return -1;
  return writeproc(path, value);
}

int writeprocsys(const char* name, const char* value) {
  if (!name || !nrv::safe_relative_path(name)) return -1;
  return writeproc(("/proc/sys/" + std::string(name)).c_str(), value);
}

int writeprocsysnet(const char* name, const char* value) {
  if (!name || !nrv::safe_relative_path(name)) return -1;
  return writeproc(("/proc/sys/net/" + std::string(name)).c_str(), value);
}

int writevaproc(const char* value, const char* fmt, ...) {
  char path[256];
  va_list ap;
  va_start(ap, fmt);
  int n = std::vsnprintf(path, sizeof path, fmt, ap);
  va_end(ap);
  if (n < 0 || static_cast<size_t>(n) >= sizeof path) return -1;
  // A path formatted from values must not climb out of its directory nor
  // lose a component: "..", "." and empty ones anywhere, a trailing one too.
  std::string_view p = path;
  if (!nrv::safe_relative_path(p.starts_with('/') ? p.substr(1) : p)) return -1;
  return writeproc(path, value);
}

int writeint(const char* path, int n) {
  char buf[16];
  nrv_snprintf(buf, sizeof buf, "%d", n);
  return writeproc(path, buf);
}

int writestr(const char* path, const char* s) { return writeproc(path, s); }

bool f_exists(const char* path) {
  struct stat st;
  return path && ::stat(nrv::rooted(path).c_str(), &st) == 0;
}
