// Stand-ins for the uplink clients not built yet (see links.h): each logs
// that it was asked for and does nothing, so the bring-up and its tests run
// on a router without them.
#include "platform/sys/log.h"
#include "wan/links.h"

namespace {
int pending(const char* function) {
  nrv_loginfo("wan", "%s: not built yet", function);
  return -1;
}
}  // namespace

int start_3g_link(int) { return pending("start_3g_link"); }
int start_heartbeat_boot() { return pending("start_heartbeat_boot"); }
