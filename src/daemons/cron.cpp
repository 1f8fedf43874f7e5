// cron: the scheduler and the job files it reads from "/tmp/cron.d".
#include <cctype>
#include <initializer_list>
#include <string>
#include <string_view>

#include "daemons/daemons.h"
#include "daemons/family.h"
#include "platform/sys/clock.h"
#include "platform/sys/dirlist.h"
#include "platform/sys/exec.h"
#include "platform/sys/files.h"
#include "platform/sys/log.h"
#include "router/accounts.h"
#include "router/flash.h"
#include "store/nvram.h"
#include "text/text.h"
#include "text/validate.h"

namespace nrv::daemons {
namespace {

constexpr const char* kCronDir = "/tmp/cron.d";

// One field of a job's time: "*" or a comma list of numbers and ranges
// within [lo, hi], each with an optional "/step".
bool cron_field(std::string_view f, int lo, int hi) {
  if (f.empty() || f.size() > 64) return false;
  for (std::string_view item : nrv::split_fields(f, ",")) {
    std::string_view range = item.substr(0, item.find('/'));
    if (item.find('/') != std::string_view::npos && !nrv::parse_number(item.substr(item.find('/') + 1), 1, hi))
      return false;
    if (range == "*") continue;
    size_t dash = range.find('-');
    auto a = nrv::parse_number(range.substr(0, dash), lo, hi);
    if (!a) return false;
    if (dash != std::string_view::npos) {
      auto b = nrv::parse_number(range.substr(dash + 1), lo, hi);
      if (!b || *b < *a) return false;
    }
  }
  return true;
}

// The fields of `keys` checked against their bounds: all good, or a log
// line naming the first bad key.
struct Field {
  const char* key;
  int lo, hi;
};
bool fields_ok(std::initializer_list<Field> fields) {
  for (const Field& f : fields) {
    if (cron_field(nvram_safe_get(f.key), f.lo, f.hi)) continue;
    nrv_loginfo("cron", "%s refused: not a valid value", f.key);
    return false;
  }
  return true;
}

// Letters, digits and "-._~" stay; every other byte is "%XX".
std::string url_escaped(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~')
      out.push_back(static_cast<char>(c));
    else
      out += nrv::format("%%%02X", c);
  }
  return out;
}

// The operator's check-in page: "http://" or "https://" and a plain path.
bool checkin_url_ok(std::string_view url) {
  std::string_view rest = url.starts_with("https://") ? url.substr(8) : url.starts_with("http://") ? url.substr(7) : "";
  return !rest.empty() && url.size() <= 255 &&
         rest.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789.-_~/:") ==
             std::string_view::npos &&
         nrv::valid_hostname(rest.substr(0, rest.find_first_of(":/")));
}

// The hosted hotspot's hourly check-in, three minutes from now.
std::string hotspot_checkin() {
  std::string_view url = nvram_safe_get("hotss_checkin_url");
  if (!checkin_url_ok(url)) {
    nrv_loginfo("cron", "hotss_checkin_url refused: not a valid value");
    return "";
  }
  std::string mac = nvram_safe_get("lan_hwaddr");
  for (char& c : mac)
    if (c == ':') c = '-';
  const std::string nasid = std::string(nvram_safe_get("hotss_operatorid")) + "_" + nvram_safe_get("hotss_locationid");
  const long long minute = (nrv_now() / 60 + 3) % 60;
  // The escaped values hold no character the shell reads.
  return nrv::format("%lld * * * * root wget -q -O %s \"%s?mac=%s&nasid=%s&os_date=%s&install=2&uptime="
                     "$(cut -d. -f1 /proc/uptime)\"\n",
                     minute, daemon_path("/tmp/lastup.html").c_str(), std::string(url).c_str(), url_escaped(mac).c_str(),
                     url_escaped(nasid).c_str(), url_escaped(nvram_safe_get("os_date")).c_str());
}

// The job files: each removed first, so that a job switched off goes.
void write_jobs() {
  auto job = [](const char* name, const std::string& text) {
    const std::string path = std::string(kCronDir) + "/" + name;
    nrv::remove_file(path);
    if (!text.empty()) write_daemon_file("cron", path, text, 0644);
  };
  job("check_ps", "*/2 * * * * root " + daemon_path("/sbin/check_ps") + "\n");

  std::string text;
  if (nvram_matchi("reconnect_enable", 1) && fields_ok({{"reconnect_minutes", 0, 59}, {"reconnect_hours", 0, 23}}))
    text = nrv::format("%s %s * * * root %s wan_redial start\n", nvram_safe_get("reconnect_minutes"),
                       nvram_safe_get("reconnect_hours"), daemon_path("/sbin/service").c_str());
  job("pppoe_reconnect", text);

  text.clear();
  if (nvram_matchi("schedule_enable", 1) && nvram_matchi("schedule_hour_time", 2) &&
      fields_ok({{"schedule_minutes", 0, 59}, {"schedule_hours", 0, 23}, {"schedule_weekdays", 0, 7}}))
    text = nrv::format("%s %s * * %s root %s run_rc_shutdown start; %s\n", nvram_safe_get("schedule_minutes"),
                       nvram_safe_get("schedule_hours"), nvram_safe_get("schedule_weekdays"),
                       daemon_path("/sbin/service").c_str(), daemon_path("/sbin/reboot").c_str());
  job("check_schedules", text);

  text.clear();
  if (jffs_mounted()) {
    const std::string to = daemon_path("/jffs/etc/freeradius/");
    if (nvram_matchi("pppoeserver_enabled", 1))
      text += "1 0,12 * * * root /bin/cp " + daemon_path("/tmp/pppoe_peer.db") + " " + to + "\n";
    if (nvram_matchi("pptpd_enable", 1))
      text += "1 0,12 * * * root /bin/cp " + daemon_path("/tmp/pptp_peer.db") + " " + to + "\n";
  }
  job("ppp_peer_backup", text);

  // The owner's own jobs, as written.
  std::string_view own = nvram_safe_get("cron_jobs");
  job("cron_jobs", own.empty() ? "" : std::string(own) + "\n");

  job("hotss_checkalive", nvram_matchi("hotss_enable", 1) ? hotspot_checkin() : "");
}

int prepare_cron() {
  // The scheduler's own account: uid 0, locked and without a shell.
  if (nrv::declare_accounts("cron", {{"crontabs", 0, 0, "Contab User,,,", "/var", "/bin/false"}}) != 0) return -1;
  if (!nrv::is_dir("/var/spool")) {
    own_dir("cron", "/var/spool", 0700);
    own_dir("cron", "/var/spool/cron", 0700);
  }
  if (!own_dir("cron", kCronDir, 0700)) return -1;
  write_jobs();
  // The owner's job folders, copied in as they are.
  for (const char* dir : {"/tmp/mycron.d", "/jffs/mycron.d", "/mmc/mycron.d"})
    for (const std::string& name : nrv::dir_entries(dir))
      eval_va("cp", "-af", daemon_path(std::string(dir) + "/" + name), daemon_path(std::string(kCronDir) + "/"));
  return 0;
}

const Arg kCronArgs[] = {{Arg::kWord, "cron"}};
const Member kCron{.name = "cron",
                   .enable_key = "cron_enable",
                   .flags = kTimeZone,
                   .prepare = prepare_cron,
                   .args = kCronArgs};

}  // namespace
}  // namespace nrv::daemons

int start_cron() { return nrv::daemons::start_member(nrv::daemons::kCron); }
