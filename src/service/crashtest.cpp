// `crashtest`: ends the process with SIGSEGV, to check the crash report.
#include <csignal>

#include "service/rows.h"

int start_crashtest() {
  std::raise(SIGSEGV);
  return 0;
}
