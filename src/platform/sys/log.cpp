/*
 * Formats printf-style calls into one text and passes it to log_line, which tries syslog and the
 * optional file independently. The environment is read on each call, so a changed variable counts
 * from the next line.
 */
#include "platform/sys/log.h"

#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/sys/root.h"
#include "text/text.h"

namespace nrv {

bool debug_enabled() {
  return std::getenv("NRV_DEBUG") != nullptr;
}

void log_line(int priority, std::string_view tag, std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  // syslog keeps the pointer given to openlog, so this copy must live until closelog.
  std::string t(tag);
  if (root().empty()) {
    openlog(t.c_str(), LOG_PID, LOG_DAEMON);
    syslog(priority, "%.*s", static_cast<int>(text.size()), text.data());
    closelog();
  }
  if (const char* file = std::getenv("NRV_LOG"); file && *file) {
    // Built whole, so a single appending write carries tag, text and newline together.
    std::string line = t + ": " + std::string(text) + "\n";
    int fd = ::open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ssize_t n = ::write(fd, line.data(), line.size());
      (void)n;
      ::close(fd);
    }
  }
}

}  // namespace nrv

void nrv_loginfo(const char* tag, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string text = nrv::vformat(fmt, ap);
  va_end(ap);
  nrv::log_line(LOG_INFO, tag, text);
}

void nrv_logstart(const char* tag, int result) {
  if (result == 0)
    nrv_loginfo(tag, "%s successfully started", tag);
  else
    nrv_loginfo(tag, "error starting %s", tag);
}

void nrv_debug(int category, const char* fmt, ...) {
  // Checked before formatting, so a disabled debug line costs only the lookup.
  if (!nrv::debug_enabled()) return;
  va_list ap;
  va_start(ap, fmt);
  std::string text = nrv::vformat(fmt, ap);
  va_end(ap);
  char tag[16];
  // Category 3 is logged under "debug3".
  std::snprintf(tag, sizeof tag, "debug%d", category);
  nrv::log_line(LOG_DEBUG, tag, text);
}
