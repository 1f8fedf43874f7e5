// Files, /proc and /sys. Every absolute path goes under the root prefix.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

// Writes `value` to a kernel file. In record mode the write goes to the call
// log instead. A file the kernel does not offer is logged and skipped: -1.
int writeproc(const char* path, const char* value);
// The same for a switch of optional hardware: a file the kernel does not
// offer is skipped without a log line (-1).
int writeproc_if_present(const char* path, const char* value);
int writeprocsys(const char* name, const char* value);     // under /proc/sys/
int writeprocsysnet(const char* name, const char* value);  // under /proc/sys/net/
[[gnu::format(printf, 2, 3)]] int writevaproc(const char* value, const char* fmt, ...);
int writeint(const char* path, int n);
int writestr(const char* path, const char* s);
bool f_exists(const char* path);

namespace nrv {

// Writes a whole file: a temporary file beside it, then rename, so a reader
// never sees half of it. Created with `mode` and O_NOFOLLOW; 0 or -1.
int write_file(std::string_view path, std::string_view content, mode_t mode = 0644);
// Appends to a file (created with `mode` when missing).
int append_file(std::string_view path, std::string_view content, mode_t mode = 0644);
std::optional<std::string> read_file(std::string_view path);
// Writes `content` to a daemon's control FIFO without waiting: the open does
// not block when no process reads the FIFO, and a path that is not a FIFO is
// not written. 0, or -1 with errno (ENOENT, ENXIO: nobody reads it, EINVAL:
// not a FIFO, EAGAIN: its reader does not keep up).
int write_fifo(std::string_view path, std::string_view content);
// Like mkdir -p: what is missing is made, the directory with `mode` exactly
// (the umask does not cut it), its parents 0755; what exists is left as it
// is. A link on the way is followed only when this user made it, never one
// planted by someone else; ".." is refused. 0 or -1 with errno.
int mkdir_p(std::string_view path, mode_t mode = 0755);
// mkdir_p for a directory a daemon or the system writes into: it and every
// directory on the way must belong to this user (EPERM), and it must not be
// a link (ELOOP).
int make_own_dir(std::string_view path, mode_t mode);
// A directory made or found as make_own_dir does, held open, so that the
// directories below it are made (or checked) one step each instead of a
// walk from the root each. ok() false: refused, errno says why.
class OwnDir {
 public:
  OwnDir(std::string_view path, mode_t mode);
  // The directory `name` (one plain component) in `parent`, under the same
  // rules: ours, not a link; made with `mode` when missing.
  OwnDir(const OwnDir& parent, std::string_view name, mode_t mode);
  OwnDir(const OwnDir&) = delete;
  OwnDir& operator=(const OwnDir&) = delete;
  ~OwnDir();
  bool ok() const { return fd_ >= 0; }
  const std::string& path() const { return path_; }  // as given, without the root prefix

 private:
  std::string path_;
  int fd_;
};
// A directory only we may enter (0700, owned by us), for files with secrets
// in a shared place such as /tmp: a link or file found in its place is
// removed first; a directory of another owner is refused (-1).
int make_private_dir(std::string_view path);
int remove_file(std::string_view path);
// Moves a file into place in one step (both paths on one file system).
int rename_file(std::string_view from, std::string_view to);
int remove_tree(std::string_view path);
// Removes an empty directory (rmdir): 0, or -1 when it is not empty or not
// there.
int remove_dir(std::string_view path);
// Calls `fn` with the path (relative to `dir`) of every regular file below
// `dir`, not following links.
void walk_files(std::string_view dir, const std::function<void(const std::string& rel)>& fn);
int make_symlink(std::string_view target, std::string_view link);
int set_mode(std::string_view path, mode_t mode);
bool is_dir(std::string_view path);
// The bytes free for this user on the file system holding `path`; nothing
// when it cannot be asked.
std::optional<unsigned long long> free_space(std::string_view path);

}  // namespace nrv
