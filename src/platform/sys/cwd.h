// The working directory of this process (and of the daemons it starts).
#pragma once

#include <string_view>

namespace nrv {
// chdir to `path` under the root prefix; 0 or -1.
int change_dir(std::string_view path);
}  // namespace nrv
