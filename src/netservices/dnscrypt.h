// The DNSCrypt proxy that dnsmasq forwards to ("dns_crypt" 1): it listens on
// 127.0.0.1 port 30 and speaks to the resolver "dns_crypt_resolver".
#pragma once

namespace nrv::dns {

// Stops a running proxy; starts a new one when "dns_crypt" is 1.
void restart_dnscrypt();
// Stops the proxy (used by the stop of dnsmasq).
void stop_dnscrypt();

}  // namespace nrv::dns
