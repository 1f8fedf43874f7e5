// syslog: the system log daemon, on flash with rotation when asked, and the
// kernel log daemon.
#include <string>

#include "daemons/daemons.h"
#include "daemons/family.h"
#include "platform/sys/exec.h"
#include "platform/sys/files.h"
#include "platform/sys/log.h"
#include "store/nvram.h"
#include "text/text.h"
#include "text/validate.h"

namespace nrv::daemons {
namespace {

constexpr const char* kFlashLog = "/jffs/log/messages";

// "host" or "host:port", the host an address or a name.
bool remote_ok(std::string_view v) {
  size_t colon = v.rfind(':');
  std::string_view host = v.substr(0, colon);
  if (colon != std::string_view::npos && !nrv::parse_port(v.substr(colon + 1))) return false;
  return nrv::parse_ipv4(host) || nrv::valid_hostname(host);
}

void copy_if_there(const std::string& from, const std::string& to) {
  if (auto text = nrv::read_file(from)) nrv::write_file(to, *text, 0644);
}

// The log on flash: the two older logs kept, the current one emptied.
// False when the current one cannot be emptied (the log then stays in RAM).
bool flash_log_ready() {
  if (!own_dir("syslogd", "/jffs/log", 0700)) return false;
  const std::string log = kFlashLog;
  copy_if_there(log + ".old", log + ".old.old");
  copy_if_there(log, log + ".old");
  return write_daemon_file("syslogd", log, "", 0644) == 0;
}

int launch_syslog() {
  const bool flash = nvram_matchi("syslogd_jffs2", 1) && !nvram_matchi("flash_active", 1) && flash_log_ready();
  nrv::Argv argv{"syslogd", "-Z"};
  if (flash) argv.add("-b").add("5");
  argv.add("-L");
  std::string_view remote = nvram_safe_get("syslogd_rem_ip");
  if (!remote.empty()) {
    if (remote_ok(remote))
      argv.add("-R").add(remote);
    else
      nrv_loginfo("syslogd", "syslogd_rem_ip refused: not a valid value");
  }
  if (flash) argv.add("-O").add(daemon_path(kFlashLog));
  const int rc = argv.start_daemon("syslogd");
  if (!nvram_matchi("klogd_enable", 0)) nrv::Argv{"klogd"}.start_daemon("klogd");
  return rc;
}

const Member kSyslog{
    .name = "syslog", .enable_key = "syslogd_enable", .flags = kTimeZone, .launch = launch_syslog};

}  // namespace
}  // namespace nrv::daemons

int start_syslog() { return nrv::daemons::start_member(nrv::daemons::kSyslog); }
