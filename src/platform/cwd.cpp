/*
 * Enters a directory under the root prefix; 0 or -1.
 */
#include "platform/cwd.h"

#include <unistd.h>

#include "platform/root.h"

namespace nrv {
int change_dir(std::string_view path) { return ::chdir(rooted(path).c_str()) == 0 ? 0 : -1; }
}  // namespace nrv
