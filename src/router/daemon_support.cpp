/*
 * Builds configuration paths under /tmp, ignoring the service name, and puts the configured time
 * zone into this process's environment, from which child processes started later inherit it.
 */
#include "router/daemon_support.h"

#include <cstdlib>

#include "store/nvram.h"
#include "text/text.h"
#include "text/validate.h"

char* getdefaultconfig(const char* service, char* buf, size_t size, const char* file) {
  (void)service;
  nrv_snprintf(buf, size, "/tmp/%s", file);
  return buf;
}

std::string getdefaultconfig(const char* service, const char* file) {
  (void)service;
  return std::string("/tmp/") + file;
}

void update_timezone() {
  std::string_view tz = nvram_safe_get("time_zone");
  if (tz.empty() || !nrv::safe_text(tz)) return;
  setenv("TZ", std::string(tz).c_str(), 1);
}
