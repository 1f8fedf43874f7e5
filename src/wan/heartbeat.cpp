// The heartbeat login: after the DHCP lease, "bpalogin" logs in to the
// provider's heartbeat server and keeps the login alive; it reports log-in
// and log-out through hb_connect and hb_disconnect.
#include <syslog.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "daemons/stops.h"
#include "platform/sys/exec.h"
#include "platform/sys/files.h"
#include "platform/sys/log.h"
#include "platform/sys/root.h"
#include "router/wan.h"
#include "store/nvram.h"
#include "text/validate.h"
#include "wan/heartbeat.h"
#include "wan/links.h"
#include "wan/wan.h"

namespace nrv::wan {
namespace {

// Picks the heartbeat server, writes the login configuration and launches "bpalogin" with it. That
// program later runs hb_connect and hb_disconnect, whose entry points stand at the end: the first
// records the link, finishes bringing up the WAN and opens the heartbeat port, the second undoes
// the link. The two halves share no memory, as they run in different processes; they meet in the
// stored settings and in "/tmp/ppp/link".
constexpr const char* kTag = "heartbeat";
constexpr const char* kConf = "/tmp/bpalogin.conf";
// Longest server and domain text, in characters. A dotted IPv4 address has at most 15, so the
// server limit never shortens one.
constexpr size_t kServerMax = 19, kDomainMax = 79;

// The provider's regional networks and the label of their login server.
constexpr const char* kServerLabel = "sm-server";
constexpr const char* kRegionalDomains[] = {"nsw.bigpond.net.au", "vic.bigpond.net.au", "qld.bigpond.net.au",
                                            "sa.bigpond.net.au", "wa.bigpond.net.au"};

// The comparison is exact: a different letter case or an extra label in front does not match, and
// the server choice then falls back to the gateway.
bool regional(std::string_view domain) {
  for (const char* d : kRegionalDomains)
    if (domain == d) return true;
  return false;
}

// A value for a line "key value" of the login configuration: one line.
std::optional<std::string> conf_value(const char* key) {
  // The value ends up in a line of its own, so a line break inside it would start another
  // configuration line.
  std::string v = nvram_safe_get(key);
  if (safe_text(v)) return v;
  nrv_loginfo(kTag, "%s refused: not a valid value", key);
  return std::nullopt;
}

}  // namespace

// Tries the configured address, then the regional domain, then the gateway, and returns the first
// that applies. The domain part is filled in for the regional case alone.
HeartbeatServer heartbeat_server() {
  const std::string ip = nvram_safe_get("hb_server_ip"), domain = nvram_safe_get("wan_get_domain");
  if (!ip.empty() && ip != "0.0.0.0") {
    if (auto a = parse_ipv4(ip)) return {ipv4_text(*a), ""};
    nrv_loginfo(kTag, "hb_server_ip refused: not a valid value");
  }
  if (regional(domain)) return {kServerLabel, domain.substr(0, kDomainMax)};
  log_line(LOG_ERR, kTag, "Can't find HB server from domain! Use gateway.");
  auto gw = parse_ipv4(nvram_safe_get("wan_gateway"));
  // Without a valid gateway the server stays empty, which bpalogin_conf turns into a refusal.
  std::string server = gw ? ipv4_text(*gw) : "";
  return {server.substr(0, kServerMax), ""};
}

std::optional<std::string> bpalogin_conf(const HeartbeatServer& hb) {
  // Both values are fetched before either is tested, so one attempt logs both keys if both are
  // bad.
  auto user = conf_value("ppp_username");
  auto password = conf_value("ppp_passwd");
  if (!user || !password) return std::nullopt;
  if (hb.server.empty()) {
    nrv_loginfo(kTag, "no heartbeat server to log in to");
    return std::nullopt;
  }
  std::string t = "username " + *user + "\npassword " + *password + "\nauthserver " + hb.server + "\n";
  // An address needs no domain, so the line is left out for a configured server or the gateway.
  if (!hb.domain.empty()) t += "authdomain " + hb.domain + "\n";
  // The last two lines name the programs that lead to hb_connect_main and hb_disconnect_main.
  // Without them a login would not bring up the WAN.
  t += "localport 5050\nlogging syslog\ndebuglevel 2\nminheartbeatinterval 60\nmaxheartbeatinterval 420\n"
       "connectedprog hb_connect\ndisconnectedprog hb_disconnect\n";
  return t;
}

// Does nothing for another WAN protocol, so callers need not check first. A failure is logged and
// not returned.
void start_heartbeat(int status) {
  if (!nvram_match("wan_proto", "heartbeat")) return;
  nrv_debug(0, "hb_server_ip[%s] wan_get_domain[%s]\n", nvram_safe_get("hb_server_ip"), nvram_safe_get("wan_get_domain"));
  const HeartbeatServer hb = heartbeat_server();
  nvram_set("hb_server_name", hb.domain.empty() ? hb.server : hb.server + "." + hb.domain);
  nrv_loginfo(kTag, "Connecting to HB server [%s]\n", nvram_safe_get("hb_server_name"));
  auto conf = bpalogin_conf(hb);
  if (!conf) {
    nrv_loginfo(kTag, "no login configuration, bpalogin not started");
    return;
  }
  // Mode 0600 because the file holds the password in plain text.
  if (write_file(kConf, *conf, 0600) < 0) {
    log_line(LOG_ERR, kTag, std::string("Can't write ") + kConf);
    std::perror(rooted(kConf).c_str());
    return;
  }
  mkdir_p("/tmp/ppp", 0700);
  Argv bpalogin{"bpalogin", "-c", rooted(kConf)};
  if (f_exists("/tmp/hb_connect_success")) bpalogin.add("-t");
  nrv_logstart("bpalogin", bpalogin.start_daemon("bpalogin"));
  // The redial process is started at boot only. start_heartbeat_redial passes WAN_REDIAL, so a
  // repeated login does not start another one, and with dial on demand none is started here.
  if (!nvram_matchi("ppp_demand", 1) && status == WAN_BOOT) start_redial();
}

}  // namespace nrv::wan

int start_heartbeat_boot() {
  nrv::wan::start_heartbeat(WAN_BOOT);
  return 0;
}

int start_heartbeat_redial() {
  nrv::wan::start_heartbeat(WAN_REDIAL);
  return 0;
}

// Expects the port, the link text and the server's address as arguments; with fewer it returns 22
// before touching anything.
int hb_connect_main(int argc, char** argv) {
  nrv_loginfo("heartbeat", "The user has been logged in successfully\n");
  if (argc < 4) {
    std::fputs("usage: hb_connect <port> <link text> <server address>\n", stderr);
    return 22;
  }
  nrv::mkdir_p("/tmp/ppp", 0700);
  if (nrv::append_file("/tmp/ppp/link", argv[2]) < 0) {
    // Saved first, because perror may itself change errno.
    int err = errno;
    std::perror(nrv::rooted("/tmp/ppp/link").c_str());
    return err;
  }
  const std::string face = safe_get_wan_face();
  wan_done(face.c_str());
  // The login server's heartbeats reach the port bpalogin listens on.
  auto port = nrv::parse_port(argv[1]);
  auto server = nrv::parse_ipv4(argv[3]);
  auto local = nrv::parse_ipv4(nvram_safe_get("wan_ipaddr"));
  // By now the link is recorded and wan_done has run, so a bad value here costs the port rule and
  // nothing else.
  if (face.empty() || !port || !server || !local) {
    nrv_loginfo("heartbeat", "heartbeat port not opened: no valid interface, port or address");
    return 1;
  }
  // "-I" puts the rule at the head of INPUT, ahead of any rule that would drop the packet. It
  // admits UDP from the login server to this address and port alone.
  eval_va("iptables", "-I", "INPUT", "-i", face, "-p", "udp", "-s", nrv::ipv4_text(*server), "-d",
          nrv::ipv4_text(*local), "--dport", std::to_string(*port), "-j", "ACCEPT");
  return 1;
}

int hb_disconnect_main(int argc, char** argv) {
  nrv_loginfo("heartbeat", "The user has been logged out\n");
  // The argument "1" leaves the WAN up; a different one, or none, takes it down. The link file is
  // removed either way.
  if (argc < 2 || std::string_view(argv[1]) != "1") stop_wan();
  return nrv::remove_file("/tmp/ppp/link");
}
