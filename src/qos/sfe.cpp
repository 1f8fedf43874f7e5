// Forwarding acceleration: the engine "sfe" selects is loaded and the others
// unloaded; the stop unloads them all. No result is examined: a board
// without an engine simply lacks its modules and switches, and is not told
// so in the log.
#include "qos/qos.h"
#include "platform/sys/files.h"
#include "platform/sys/log.h"
#include "platform/sys/module_params.h"
#include "platform/sys/modules.h"
#include "store/nvram.h"

namespace {

void unload_shortcut() { rmmod("fast-classifier shortcut-fe-ipv6 shortcut-fe"); }
void unload_ecm() { rmmod("ecm hyfi-bridging qca-nss-sfe"); }
void stop_ecm_front_ends() {
  writeproc_if_present("/sys/kernel/debug/ecm/front_end_ipv4_stop", "1");
  writeproc_if_present("/sys/kernel/debug/ecm/front_end_ipv6_stop", "1");
  writeproc_if_present("/sys/kernel/debug/ecm/ecm_db/defunct_all", "1");
}
void nss_redirect(bool on) { writeproc_if_present("/proc/sys/dev/nss/general/redirect", on ? "1" : "0"); }
void ctf(bool on) { writeproc_if_present("/proc/ctf", on ? "1" : "0"); }

// The connection manager's modes: its front end and the NSS redirect.
struct EcmMode {
  const char* sfe;
  const char* front_end;
  bool redirect;
  const char* message;
};
constexpr EcmMode kEcmModes[] = {
    {"3", "front_end_selection=1", true, "Enhanced Connection Manager (ECM) forwarding engine successfully started"},
    {"4", "front_end_selection=2", false, "shortcut (NSS-SFE) forwarding engine successfully started"},
    {"5", "front_end_selection=4", true,
     "Enhanced Connection Manager (ECM+NSS-SFE) forwarding engine successfully started"},
};

}  // namespace

int start_sfe() {
  if (nvram_match("sfe", "1")) {
    modprobe("ipv6");
    insmod("shortcut-fe shortcut-fe-ipv6 fast-classifier");
    ctf(false);
    stop_ecm_front_ends();
    unload_ecm();
    writeproc_if_present("/sys/fast_classifier/skip_to_bridge_ingress", "1");
    nss_redirect(false);
    nrv_loginfo("sfe", "shortcut (SFE) forwarding engine successfully started");
    return 0;
  }
  if (nvram_match("sfe", "2")) {
    unload_shortcut();
    stop_ecm_front_ends();
    unload_ecm();
    ctf(true);
    nss_redirect(false);
    nrv_loginfo("ctf", "fast path (CTF) forwarding successfully started");
    return 0;
  }
  for (const EcmMode& m : kEcmModes) {
    if (!nvram_match("sfe", m.sfe)) continue;
    unload_shortcut();
    ctf(false);
    insmod("qca-nss-sfe");
    insmod("hyfi-bridging");
    insmod_params("ecm", {m.front_end});
    nss_redirect(m.redirect);
    nrv_loginfo("ecm-nss", "%s", m.message);
    return 0;
  }
  // "0" or an engine this board does not have: none.
  unload_shortcut();
  stop_ecm_front_ends();
  nss_redirect(false);
  unload_ecm();
  ctf(false);
  return 0;
}

int stop_sfe() {
  unload_shortcut();
  stop_ecm_front_ends();
  nss_redirect(false);
  unload_ecm();
  ctf(false);
  nrv_loginfo("sfe", "shortcut forwarding engine successfully stopped");
  return 0;
}
