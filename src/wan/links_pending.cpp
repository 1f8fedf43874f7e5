// Stand-ins for the uplink clients not built yet (see links.h): each logs
// that it was asked for and does nothing, so the bring-up and its tests run
// on a router without them.
#include "platform/sys/log.h"
#include "wan/links.h"

namespace {
int pending(const char* function, const char* arg = nullptr) {
  if (arg)
    nrv_loginfo("wan", "%s %s: not built yet", function, arg);
  else
    nrv_loginfo("wan", "%s: not built yet", function);
  return -1;
}
}  // namespace

int start_dhcpc(const char* ifname, const char*, const char*) { return pending("start_dhcpc", ifname); }
int stop_dhcpc() { return pending("stop_dhcpc"); }
int start_pppoe_dual(int) { return pending("start_pppoe_dual"); }
int start_l2tp(int) { return pending("start_l2tp"); }
int write_pptp_options(const char* server, const char*) { return pending("write_pptp_options", server); }
int start_pppmodules() { return pending("start_pppmodules"); }
int start_redial() { return pending("start_redial"); }
int start_force_to_dial() { return pending("start_force_to_dial"); }
int start_3g_link(int) { return pending("start_3g_link"); }
