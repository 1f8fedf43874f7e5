/*
 * Runs the DNSCrypt proxy as a single daemon: a restart ends the old one, then checks the switch
 * and the resolver name before launching another.
 */
#include "netservices/dnscrypt.h"

#include "platform/sys/exec.h"
#include "platform/sys/log.h"
#include "router/daemon_control.h"
#include "store/nvram.h"
#include "text/validate.h"

namespace nrv::dns {

void stop_dnscrypt() { stop_daemon("dnscrypt-proxy", "daemon"); }

void restart_dnscrypt() {
  stop_dnscrypt();
  if (!nvram_matchi("dns_crypt", 1)) return;
  // The resolver is a name from the proxy's resolver list.
  const char* resolver = nvram_safe_get("dns_crypt_resolver");
  // The old proxy is already stopped here, so a refused name leaves none running.
  if (!valid_word(resolver, "._-")) {
    nrv_loginfo("dnscrypt-proxy", "dns_crypt_resolver: bad resolver name, proxy not started");
    return;
  }
  nrv_loginfo("dnscrypt-proxy", "starting dnscrypt-proxy with resolver %s", resolver);
  // Listens on loopback only, so just the router itself can query it.
  log_eval_va("dnscrypt-proxy", "-d", "-S", "-a", "127.0.0.1:30", "-R", resolver, "-L",
              "/etc/dnscrypt/dnscrypt-resolvers.csv");
}

}  // namespace nrv::dns
