#include "tools/commands.h"
namespace nrv {
int nvram_main(int, char**) { return 0; }
}  // namespace nrv
