// Files of the router's image that the program carries itself (the tree
// data/system/ of the source, compiled in) and installs where a daemon
// expects them.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string_view>

struct ImageFile {
  const char* path;  // absolute, as on the router
  const char* data;
  unsigned size;
};
extern const ImageFile nrv_image_files[];
extern const unsigned nrv_image_files_count;

namespace nrv {

// The built-in content of an image file; none when the program has none.
std::optional<std::string_view> image_file(std::string_view path);
// Writes the built-in file under the root prefix unless it is there already
// with that content, and gives it `mode`. 0, or -1 (logged) when the program
// has no such file or it cannot be written.
int install_image_file(std::string_view path, mode_t mode);

}  // namespace nrv
