/*
 * Seven command entry points that ignore their arguments and return 0 at once, without doing any
 * work.
 */
#include "tools/commands.h"
namespace nrv {
int service_main(int, char**) { return 0; }
int rc_main(int, char**) { return 0; }
int startservice_main(int, char**) { return 0; }
int startservice_f_main(int, char**) { return 0; }
int stopservice_main(int, char**) { return 0; }
int startservices_main(int, char**) { return 0; }
int stopservices_main(int, char**) { return 0; }
}  // namespace nrv
