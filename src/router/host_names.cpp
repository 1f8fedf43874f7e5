#include "router/host_names.h"

#include <string_view>

#include "platform/sys/log.h"
#include "platform/sys/system.h"
#include "store/nvram.h"
#include "text/validate.h"

// Both names reach the kernel and every program that prints them: a bad one
// (a line break, a "$(...)") is left for the default, with a log line. The
// kernel takes at most 64 characters.
int set_host_domain_name() {
  std::string_view name = nvram_safe_get("router_name");
  if (!name.empty() && (name.size() > 64 || !nrv::valid_hostname(name, true))) {
    nrv_loginfo("init", "router_name is not a host name, using norvane");
    name = "";
  }
  int rc = nrv_sethostname(name.empty() ? "norvane" : name);
  std::string_view domain = nvram_safe_get("wan_domain");
  if (!domain.empty() && (domain.size() > 64 || !nrv::valid_domain(domain))) {
    nrv_loginfo("init", "wan_domain is not a domain name, not set");
    domain = "";
  }
  if (!domain.empty() && nrv_setdomainname(domain) != 0) rc = -1;
  return rc;
}
