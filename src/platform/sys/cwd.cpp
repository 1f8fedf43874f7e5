/*
 * Changes the process-wide working directory, resolving the path through rooted() first.
 */
#include "platform/sys/cwd.h"

#include <unistd.h>

#include "platform/sys/root.h"

namespace nrv {
int change_dir(std::string_view path) { return ::chdir(rooted(path).c_str()) == 0 ? 0 : -1; }
}  // namespace nrv
