#include "router/host_names.h"

#include "platform/sys/system.h"
#include "store/nvram.h"

int set_host_domain_name() {
  const char* name = nvram_safe_get("router_name");
  int rc = nrv_sethostname(*name ? name : "norvane");
  const char* domain = nvram_safe_get("wan_domain");
  if (*domain && nrv_setdomainname(domain) != 0) rc = -1;
  return rc;
}
