/*
 * Finds built-in files by exact path and brings the copy on disk into line with them.
 */
#include "router/image_files.h"

#include "platform/sys/files.h"
#include "platform/sys/log.h"

namespace nrv {

std::optional<std::string_view> image_file(std::string_view path) {
  for (unsigned i = 0; i < nrv_image_files_count; ++i)
    if (path == nrv_image_files[i].path) return std::string_view(nrv_image_files[i].data, nrv_image_files[i].size);
  return std::nullopt;
}

int install_image_file(std::string_view path, mode_t mode) {
  auto content = image_file(path);
  if (!content) {
    nrv_loginfo("service", "no built-in %.*s", static_cast<int>(path.size()), path.data());
    return -1;
  }
  auto present = read_file(path);
  // Matching content is not written again, but the mode is still set and its result becomes the
  // answer.
  if (present && *present == *content) return set_mode(path, mode);
  auto slash = path.rfind('/');
  // For "/etc/a.conf" the parent is "/etc"; a file directly under "/" has no directory to make.
  if (slash != std::string_view::npos && slash > 0 && !is_dir(path.substr(0, slash))) mkdir_p(path.substr(0, slash), 0755);
  if (write_file(path, *content, mode) < 0) {
    nrv_loginfo("service", "cannot write %.*s", static_cast<int>(path.size()), path.data());
    return -1;
  }
  return 0;
}

}  // namespace nrv
