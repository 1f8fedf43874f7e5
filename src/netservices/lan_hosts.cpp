// Stand-ins for the LAN's host-table calls, used until the LAN subsystem's
// own definitions are linked in (those replace these weak ones).
#include "netservices/lan_hosts.h"

#include <string>

#include "platform/files.h"
#include "platform/lists.h"
#include "platform/nvram.h"
#include "platform/validate.h"

// A name already in the table keeps its first address, since a match returns before the append.
// The comparison is against the name after qualification, so "nas" and "nas.lan" can both be
// listed.
[[gnu::weak]] void add_host_entry(const char* name, const char* address, int qualify) {
  if (!name || !*name || !address || !nrv::parse_ipv4(address)) return;
  if (!nrv::valid_hostname(name)) return;
  std::string host = name;
  const char* domain = nvram_safe_get("lan_domain");
  if ((qualify & 1) && *domain && host != "localhost" && nrv::valid_domain(domain)) host += std::string(".") + domain;
  std::string table = nrv::read_file("/tmp/hosts").value_or("");
  for (auto w : nrv::words(table))
    if (w == host) return;
  nrv::append_file("/tmp/hosts", std::string(address) + "\t" + host + "\n");
}

// The old table goes first, because add_host_entry() skips names it finds there.
[[gnu::weak]] void write_lan_hosts() {
  nrv::remove_file("/tmp/hosts");
  add_host_entry("localhost", "127.0.0.1", 0);
  const char* name = nvram_safe_get("wan_hostname");
  if (!*name) name = nvram_safe_get("router_name");
  if (!*name) return;
  const char* lan = nvram_safe_get("lan_ipaddr");
  add_host_entry(name, lan, 0);
  // With "lan_domain" set to "lan", "router" also gets "router.lan"; without a domain this repeats
  // the line above and is dropped as a duplicate.
  add_host_entry(name, lan, 1);
}
