// The PPTP server "pptpd": its configuration, the options of the PPP
// daemons it runs, the credentials, the RADIUS client and the session
// scripts; the row pptpd and its main routine.
#include <cstdio>
#include <cstring>
#include <string>

#include "daemons/family.h"
#include "platform/sys/exec.h"
#include "platform/sys/files.h"
#include "platform/sys/log.h"
#include "platform/sys/modules.h"
#include "platform/sys/root.h"
#include "router/daemon_control.h"
#include "router/dns.h"
#include "store/nvram.h"
#include "text/validate.h"
#include "wan/peer_lists.h"
#include "wan/ppp_servers.h"
#include "wan/wan.h"
#include "wan/server_settings.h"

namespace nrv::wan {
namespace {

// Generates pptpd's configuration, options, credentials and session scripts from the settings,
// then runs the daemon on them. Starting goes through a full stop, which saves the peer lists, and
// then loads modules, restores the lists, writes the files and launches. The session scripts call
// back through "service pptpd main peerup" or "peerdown", which reaches pptpd_main and from there
// the peer lists. The script builder and peer_verb therefore share one argument order and must
// change together.
constexpr const char* kTag = "pptpd";
constexpr const char* kDir = "/tmp/pptpd";
constexpr const char* kOptions = "/tmp/pptpd/options.pptpd";
constexpr const char* kConf = "/tmp/pptpd/pptpd.conf";
constexpr const char* kSecrets = "/tmp/pptpd/chap-secrets";
constexpr const char* kRadiusDir = "/tmp/pptpd/radius";
constexpr const char* kRadiusConf = "/tmp/pptpd/radius/radiusclient.conf";
constexpr const char* kRadiusServers = "/tmp/pptpd/radius/servers";

bool radius_on() { return nvram_matchi("pptpd_radius", 1); }

// The LAN's broadcast address, "" when the LAN has none.
std::string lan_broadcast() {
  auto ip = parse_ipv4(nvram_safe_get("lan_ipaddr"));
  auto prefix = parse_netmask(nvram_safe_get("lan_netmask"));
  if (!ip || !prefix) {
    nrv_loginfo(kTag, "no LAN broadcast address: wake-on-LAN from clients not redirected");
    return "";
  }
  return ipv4_text(broadcast_of(*ip, *prefix));
}

int write_or_say(const char* path, const std::string& text, mode_t mode) {
  return write_server_file(kTag, path, text, mode);
}

// The peer-list updates of the session scripts.
int peer_verb(int argc, char** argv) {
  // Reads argv[1] unchecked, so the caller must have tested argc. Seven counts the program name,
  // the verb and five values; with fewer the result is -1, which pptpd_main answers with the usage
  // text.
  const std::string_view verb = argv[1];
  if (verb == "peerup" && argc >= 7) return pptp_peer_up(argv[2], argv[3], argv[4], argv[5], argv[6]);
  if (verb == "peerdown" && argc >= 7) {
    PeerTotals t;
    t.seconds = session_counter(argv[4], "CONNECT_TIME").value_or(0);
    // The totals are kept in units of 1024 bytes: 1048576 becomes 1024. The remainder of each
    // session is lost, and an unreadable counter counts as 0.
    t.sent = session_counter(argv[5], "BYTES_SENT").value_or(0) / 1024;
    t.received = session_counter(argv[6], "BYTES_RCVD").value_or(0) / 1024;
    return pptp_peer_down(argv[2], argv[3], t);
  }
  return -1;
}

}  // namespace

std::optional<std::string> pptpd_options_text() {
  std::string t;
  if (radius_on())
    t += "plugin radius.so\nplugin radattr.so\nradius-config-file " + rooted(kRadiusConf) + "\n";
  t += "lock\nname *\nnobsdcomp\nnodeflate\nauth\nrefuse-pap\nrefuse-eap\nrefuse-chap\nrefuse-mschap\n"
       "require-mschap-v2\n";
  // Value 1 insists on encryption and, with no40 and no56, leaves 128-bit keys alone. Otherwise
  // MPPE is offered, and a client without it can still connect.
  t += nvram_matchi("pptpd_forcemppe", 1) ? "mppe required,stateless,no40,no56\n" : "mppe stateless\n";
  // Fifteen unanswered echoes at four-second intervals end a dead session after about a minute,
  // which frees its address and runs the down script.
  t += "mppc\ndebug\nlogfd 2\nms-ignore-domain\nchap-secrets " + rooted(kSecrets) + "\nip-up-script " +
       rooted("/tmp/pptpd/ip-up") + "\nip-down-script " + rooted("/tmp/pptpd/ip-down") +
       "\nproxyarp\nipcp-accept-local\nipcp-accept-remote\nlcp-echo-failure 15\nlcp-echo-interval 4\n"
       "lcp-echo-adaptive\n";
  t += number_line("mtu", "pptpd_mtu", 64, 65535, kTag) + number_line("mru", "pptpd_mru", 64, 65535, kTag);
  t += wins_lines({"pptpd_wins1", "pptpd_wins2"}, kTag);
  // With dnsmasq on, clients are sent to the router's own resolver; otherwise they get the DNS
  // list directly. The two servers set for PPTP are added after either.
  if (nvram_matchi("dnsmasq_enable", 1)) {
    if (auto lan = address("lan_ipaddr", kTag)) t += "ms-dns " + *lan + "\n";
  } else {
    for (const std::string& dns : get_dns_list(0)) t += "ms-dns " + dns + "\n";
  }
  for (const char* key : {"pptpd_dns1", "pptpd_dns2"})
    if (auto dns = address(key, kTag)) t += "ms-dns " + *dns + "\n";
  if (nvram_matchi("ipv6_enable", 1)) t += "+ipv6\n";
  return t;
}

std::optional<std::string> pptpd_conf_text() {
  std::string t;
  if (nvram_matchi("pptpd_bcrelay", 1)) {
    const char* lan = nvram_safe_get("lan_ifname");
    // A bad LAN name costs just the broadcast relay. The connection count and address ranges below
    // are essential, so a bad one there yields no configuration at all.
    if (valid_ifname(lan))
      t += std::string("bcrelay ") + lan + "\n";
    else
      nrv_loginfo(kTag, "lan_ifname refused: not a valid value, no broadcast relay");
  }
  auto conn = parse_number(nvram_safe_get("pptpd_conn"), 1, 1024);
  if (!conn) {
    nrv_loginfo(kTag, "pptpd_conn refused: not a valid value");
    return std::nullopt;
  }
  // Both ranges are read before the test, so a bad local range does not hide a bad remote one.
  auto local = address_ranges("pptpd_lip", kTag), remote = address_ranges("pptpd_rip", kTag);
  if (!local || !remote) return std::nullopt;
  t += "connections " + std::to_string(*conn) + "\nlocalip " + *local + "\nremoteip " + *remote + "\n";
  return t;
}

// One builder makes both scripts, with `op` switching between -I and -D. The down script's
// deletions thus match the up script's insertions word for word, as iptables requires.
std::string pptpd_script_text(bool up, const std::string& bcast) {
  const char* op = up ? "-I" : "-D";
  std::string t = session_script_head();
  const std::string self = program_word("service");
  if (up)
    t += program_word("startservice") + " set_routes -f\n" + self + " pptpd main peerup \"$PPPD_PID\" \"$1\" \"$5\" \"$6\" \"$PEERNAME\"\n";
  else
    t += self + " pptpd main peerdown \"$PPPD_PID\" \"$PEERNAME\" \"$CONNECT_TIME\" \"$BYTES_SENT\" \"$BYTES_RCVD\"\n";
  // The rules name the session's interface through $1, so a closing session removes its own and
  // leaves the others' in place.
  t += std::string("iptables ") + op + " INPUT -i $1 -j ACCEPT\niptables " + op + " FORWARD -i $1 -j ACCEPT\n";
  if (!bcast.empty())
    t += std::string("iptables -t nat ") + op +
         " PREROUTING -i $1 -p udp -m udp --sport 9 -j DNAT --to-destination " + bcast + "\n";
  // The administrator's own lines, as they stand.
  t += std::string(nvram_safe_get("pptpd_ipdown_script")) + "\n";
  if (radius_on()) t += up ? kRadiusRateLimits : "tc qdisc del root dev $1\ntc qdisc del ingress dev $1\n";
  return t;
}

std::optional<RadiusFiles> pptpd_radius_files() {
  // A server or secret that is not set gives none before anything is checked; values that are set
  // but refused give none further down.
  if (!radius_on() || nvram_empty("pptpd_radserver") || nvram_empty("pptpd_radpass")) return std::nullopt;
  auto server = radius_server("pptpd_radserver", kTag);
  auto secret = radius_secret("pptpd_radpass", kTag);
  std::optional<std::string> auth_port = std::string("radius");
  if (!nvram_empty("pptpd_radport")) auth_port = port("pptpd_radport", kTag);
  std::optional<std::string> acct_port;
  // Accounting is optional: with no port set, the acctserver line is left out. A port that is set
  // but refused voids both files.
  if (!nvram_empty("pptpd_acctport")) {
    acct_port = port("pptpd_acctport", kTag);
    if (!acct_port) return std::nullopt;
  }
  if (!server || !secret || !auth_port) return std::nullopt;
  RadiusFiles f;
  f.conf = "auth_order radius\nlogin_tries 4\nlogin_timeout 60\nradius_timeout 10\nnologin " +
           rooted("/etc/nologin") + "\nservers " + rooted(kRadiusServers) + "\ndictionary " + rooted("/etc/dictionary") +
           "\nseqfile " + rooted("/var/run/radius.seq") + "\nmapfile " + rooted("/etc/port-id-map") +
           "\nradius_retries 3\nauthserver " + *server + ":" + *auth_port + "\n";
  if (acct_port) f.conf += "acctserver " + *server + ":" + *acct_port + "\n";
  f.servers = *server + "\t" + *secret + "\n";
  return f;
}

}  // namespace nrv::wan

using namespace nrv::wan;

// Runs to the end whether or not a daemon was found, so the lists are saved on every call.
// Connected peers are forgotten first, which keeps ended sessions out of the saved state.
int stop_pptpd() {
  stop_daemon("pptpd", "pptp server");
  stop_daemon("bcrelay", "pptp broadcast relay");
  forget_connected_peers(PeerServer::pptp);
  save_peer_db(PeerServer::pptp);
  nrv_loginfo(kTag, "daemon successfully stopped");
  return 0;
}

int start_pptpd() {
  if (!nvram_matchi("pptpd_enable", 1)) return 0;
  // Comes before restore_peer_db below, as the stop saves the lists that are then read back.
  stop_pptpd();
  // The pptp module builds on gre, so gre is loaded first.
  insmod("gre");
  insmod("pptp");
  restore_peer_db(PeerServer::pptp);
  if (!nrv::daemons::own_dir(kTag, kDir, 0755)) return -1;
  // Both texts are made before the first write, so a refused setting leaves the existing files as
  // they were.
  auto options = pptpd_options_text();
  auto conf = pptpd_conf_text();
  if (!options || !conf) {
    nrv_loginfo(kTag, "PPTP server files not written, pptpd not started");
    return -1;
  }
  // From here `rc` gathers failures with |=: every file is attempted, and a single failed write
  // keeps the daemon from starting.
  int rc = write_or_say(kOptions, *options, 0600);
  if (auto radius = pptpd_radius_files()) {
    if (nrv::daemons::own_dir(kTag, kRadiusDir, 0755)) {
      rc |= write_or_say(kRadiusConf, radius->conf, 0644);
      rc |= write_or_say(kRadiusServers, radius->servers, 0600);
    }
  }
  rc |= write_or_say(kConf, *conf, 0644);
  // Worked out once for both scripts. With different values the down script's delete would not
  // match the redirect that the up script inserted.
  const std::string bcast = lan_broadcast();
  rc |= write_or_say("/tmp/pptpd/ip-up", pptpd_script_text(true, bcast), 0700);
  rc |= write_or_say("/tmp/pptpd/ip-down", pptpd_script_text(false, bcast), 0700);
  // The administrator's own secrets text.
  const std::string auth = nvram_safe_get("pptpd_auth");
  // An empty setting still produces a file, since the options name this path in any case. The
  // added newline ends the last secrets line.
  rc |= write_or_say(kSecrets, auth.empty() ? "" : auth + "\n", 0600);
  if (rc != 0) {
    nrv_loginfo(kTag, "PPTP server files not written, pptpd not started");
    return -1;
  }
  start_pppmodules();
  int started = nrv::Argv{"pptpd", "-c", nrv::rooted(kConf), "-o", nrv::rooted(kOptions), "-p",
                          nrv::rooted("/var/run/pptpd.pid")}
                    .start_daemon("pptpd");
  nrv_logstart(kTag, started);
  return started;
}

int pptpd_main(int argc, char** argv) {
  if (argc >= 2) {
    // Verbs are matched by substring, so "restart" contains "start" and lands in start_pptpd,
    // which stops the running server itself. Results of the start and stop are not passed on: both
    // branches return 0.
    const std::string_view verb = argv[1];
    if (verb == "peerup" || verb == "peerdown") {
      int rc = peer_verb(argc, argv);
      if (rc >= 0) return rc;
    } else if (verb.find("start") != std::string_view::npos) {
      start_pptpd();
      return 0;
    } else if (verb.find("stop") != std::string_view::npos) {
      stop_pptpd();
      return 0;
    }
  }
  std::fputs("usage: poptop [start|stop|restart]\n", stderr);
  return 22;
}
