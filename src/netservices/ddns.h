// Dynamic DNS: the inadyn client that keeps the owner's host names at a
// provider pointed at the router's address.
#pragma once

#include <optional>
#include <string>

// Writes "/tmp/ddns/inadyn.conf" (0600) for the provider "ddns_enable"
// names (1-65), puts back the client's cache from the settings and starts it.
int start_ddns();
// Stops the client and removes its cache files and log (and its file when
// dynamic DNS is off).
int stop_ddns();
// Run by the client after each successful update: its cache and the settings
// that produced the update, into the settings. Always 0.
int ddns_success_main(int argc, char** argv);
// Run by the client as its address check: prints the address to publish, an
// IPv6 one for an IPv6 section (the word "ipv6" as argument, or a provider
// name in INADYN_PROVIDER that holds "ipv6"). 0, or -1 when there is none.
int checkwanip_main(int argc, char** argv);

namespace nrv::ddns {

// The keys and files of the provider "ddns_enable" names now.
struct Provider {
  int index = 0;
  std::string username_key, passwd_key, hostname_key, wildcard_key;
  const char* ipv4_id = nullptr;  // the client's name for the provider; null for the custom one
  const char* ipv6_id = nullptr;  // the IPv6 section's, when IPv6 updates are on
  bool ipv6_only = false;
  std::string cache_ipv4, cache_ipv6;  // the client's cache files
};
// None when "ddns_enable" is not 1-65.
std::optional<Provider> current_provider();

// The provider sections of the client's file; none (each refused value
// logged by key) when a value the client needs cannot be written safely.
std::optional<std::string> provider_sections(const Provider& p);
// The whole "/tmp/ddns/inadyn.conf".
std::optional<std::string> build_inadyn_conf(const Provider& p);

}  // namespace nrv::ddns
