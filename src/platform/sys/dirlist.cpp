/*
 * Reads a directory's names through opendir and readdir, leaving out "." and "..".
 */
#include "platform/sys/dirlist.h"

#include <dirent.h>

#include <algorithm>
#include <cstring>

#include "platform/sys/root.h"

namespace nrv {

std::vector<std::string> dir_entries(std::string_view path) {
  std::vector<std::string> out;
  DIR* d = ::opendir(rooted(path).c_str());
  if (!d) return out;
  while (dirent* e = ::readdir(d))
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) out.emplace_back(e->d_name);
  ::closedir(d);
  // readdir promises no order, so sorting makes the result repeatable.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace nrv
