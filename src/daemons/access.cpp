// The router's own web server and the remote-desktop repeater.
#include <string>

#include "daemons/daemons.h"
#include "daemons/family.h"
#include "platform/sys/cwd.h"
#include "platform/sys/exec.h"
#include "platform/sys/files.h"
#include "platform/sys/log.h"
#include "router/wan.h"
#include "store/nvram.h"
#include "text/validate.h"

namespace nrv::daemons {
namespace {

// httpd: "-n" serves HTTP, "-S" HTTPS; the ports follow.
bool httpd_wanted() {
  // Wanted while at least one of the two protocols is not set to 0. An existing pid file counts as
  // a running server, so a second start does nothing until that file is gone.
  return (!nvram_matchi("http_enable", 0) || !nvram_matchi("https_enable", 0)) && !f_exists("/var/run/httpd.pid");
}
// With HTTP on at port 80 and HTTPS off, the command becomes "httpd -n -p 80". Returns -1 when a
// port is refused, and launch_httpd then starts nothing.
int httpd_args(nrv::Argv& argv) {
  const bool http = !nvram_matchi("http_enable", 0), https = !nvram_matchi("https_enable", 0);
  argv.add("httpd");
  if (http) argv.add("-n");
  if (https) argv.add("-S");
  const struct {
    bool on;
    const char* key;
    const char* flag;
  } ports[] = {{http, "http_lanport", "-p"}, {https, "https_lanport", "-m"}};
  for (const auto& p : ports) {
    std::string_view v = nvram_safe_get(p.key);
    // The port of a protocol that is off is not examined, so a bad https_lanport cannot stop an
    // HTTP-only server. An empty port leaves out its flag.
    if (!p.on || v.empty()) continue;
    // One bad port refuses the whole start; the server is not run with the remaining one.
    if (!value_ok("httpd", p.key, v, Check::kPort, 5)) return -1;
    argv.add(p.flag).add(v);
  }
  return 0;
}
// The server runs in "/www"; this process returns to "/" whether or not the
// start went through, since the boot sequence starts more daemons after it.
int launch_httpd() {
  // When this fails the directory has not changed, so returning here without going back to "/" is
  // correct.
  if (nrv::change_dir("/www") != 0) {
    nrv_loginfo("httpd", "no /www");
    return -1;
  }
  nrv::Argv argv;
  // Kept in a variable instead of returned at once, so that the change back to "/" below is
  // reached on failure too.
  const int rc = httpd_args(argv);
  const int started = rc == 0 ? argv.start_daemon("httpd") : rc;
  nrv::change_dir("/");
  return started;
}
const Member kHttpd{.name = "httpd", .enable_fn = httpd_wanted, .launch = launch_httpd};

// vncrepeater: two ports opened on the WAN, a fixed file, and the daemon
// started through the shell as "repeater".
const Line kVncLines[] = {{"[general]"},
                          {"viewerport=5900"},
                          {"serverport=5500"},
                          {"ownipaddress=0.0.0.0"},
                          {"maxsessions=100"},
                          {"runasuser=root"},
                          {"allowedmodes=3"},
                          {"logginglevel=1"},
                          {"[mode1]"},
                          {"allowedmode1serverport=0"},
                          {"requirelistedserver=0"},
                          {"srvListAllow0=0.0.0.0"},
                          {"[mode2]"},
                          {"requirelistedid=0"},
                          {"[eventinterface]"},
                          {"useeventinterface=false"}};
// Reports 0 even when no rule was added, so a missing uplink does not count as a failed
// preparation.
int open_vnc_ports() {
  vncrepeater_rules("-I");
  return 0;
}
int launch_repeater() {
  // The path is quoted because the line passes through a shell. The trailing "&" puts the repeater
  // in the background, so the result tells nothing about whether it stays up.
  return sysprintf("repeater %s&", nrv::sh_quote(daemon_path("/tmp/vncrepeater.ini")).c_str()) < 0 ? -1 : 0;
}
const Member kVncrepeater{.name = "vncrepeater",
                          .enable_key = "vncr_enable",
                          .enable_is_one = true,
                          .conf = "/tmp/vncrepeater.ini",
                          .lines = kVncLines,
                          .prepare = open_vnc_ports,
                          .launch = launch_repeater,
                          .log_tag = "vncrepeater",
                          .log_msg = "daemon successfully started"};

}  // namespace

// The operation is a parameter so that one rule text serves both ways: iptables deletes with "-D"
// by matching the same words that "-I" inserted.
void vncrepeater_rules(const char* op) {
  std::string wan = safe_get_wan_face();
  // Without a usable uplink name no rule is touched; an empty name must not reach "-i".
  if (!nrv::valid_ifname(wan)) return;
  // These are the viewerport and serverport of kVncLines; a port changed there has to change here
  // as well, or the firewall opens the wrong one.
  for (const char* port : {"5900", "5500"})
    eval_va("iptables", op, "INPUT", "-p", "tcp", "-i", wan, "--dport", port, "-j", "ACCEPT");
}

}  // namespace nrv::daemons

int start_httpd() { return nrv::daemons::start_member(nrv::daemons::kHttpd); }
int start_vncrepeater() { return nrv::daemons::start_member(nrv::daemons::kVncrepeater); }
