// The PPPoE server "pppoe-server": the options of the PPP daemons it runs,
// the credentials or the RADIUS client, the session scripts, and the row
// pppoeserver (restarted by the firewall after each load, as its rules
// live in the tables the firewall replaces).
#include <cstdio>
#include <string>
#include <vector>

#include "daemons/family.h"
#include "platform/sys/exec.h"
#include "platform/sys/files.h"
#include "platform/sys/log.h"
#include "platform/sys/root.h"
#include "router/daemon_control.h"
#include "router/dns.h"
#include "router/wan.h"
#include "store/nvram.h"
#include "text/lists.h"
#include "text/text.h"
#include "text/validate.h"
#include "wan/peer_lists.h"
#include "wan/ppp_files.h"
#include "wan/ppp_servers.h"
#include "wan/server_settings.h"
#include "wan/wan.h"

namespace nrv::wan {
namespace {

// Turns the stored settings into pppoe-server's files, starts the daemon and keeps its peer lists
// in step with the sessions. Starting stops a running server, builds the option text and command
// line, writes the files, restores the peer totals, opens forwarding and launches the daemon, so a
// refused setting ends the start before the launch. The generated session scripts then call back
// into the three main routines at the end, which record a peer's arrival, departure and usage. The
// path constants tie the two halves together: the option text names the same paths the start
// writes.
constexpr const char* kTag = "pppoe-server";
constexpr const char* kDir = "/tmp/pppoeserver";
constexpr const char* kOptions = "/tmp/pppoeserver/pppoe-server-options";
constexpr const char* kSecrets = "/tmp/pppoeserver/chap-secrets";
constexpr const char* kRadiusDir = "/tmp/pppoeserver/radius";
constexpr const char* kRadiusConf = "/tmp/pppoeserver/radius/radiusclient.conf";
constexpr const char* kRadiusServers = "/tmp/pppoeserver/radius/servers";
constexpr const char* kUpScript = "/tmp/pppoeserver/ip-up.sh";
constexpr const char* kDownScript = "/tmp/pppoeserver/ip-down.sh";

bool radius_on() { return nvram_matchi("pppoeradius_enabled", 1); }
bool filter_on() { return nvram_match("filter", "on"); }

// `off` is returned just when the setting matches 0; whatever else is stored selects `on`.
const char* on_off(const char* key, const char* off, const char* on) { return nvram_matchi(key, 0) ? off : on; }

int write_or_say(const char* path, const std::string& text, mode_t mode) {
  return write_server_file(kTag, path, text, mode);
}

// The two FORWARD rules that let every session through when the uplink is
// not PPP itself.
void session_forwarding(bool insert) {
  daemons::replace_rule("", "FORWARD", {"-i", "ppp+", "-j", "ACCEPT"}, insert);
  daemons::replace_rule("", "FORWARD", {"-o", "ppp+", "-j", "ACCEPT"}, insert);
}

std::string backup_server() {
  const char* v = nvram_safe_get("pppoeserver_authserverip_backup");
  return *v && std::string_view(v) != "0.0.0.0" ? v : "";
}

}  // namespace

// Tests the name's prefix: "ppp0" gives true, "vlan2" false. Start, stop and the script builder
// each ask again, and the answer decides whether forwarding is opened once for "ppp+" or by every
// session's own script.
bool uplink_is_ppp() { return starts_with(safe_get_wan_face(), "ppp"); }

// Builds the text one option per line, each piece ending in its own newline. It yields a text on
// every path, so the start is held back by other checks and not by this one.
std::optional<std::string> pppoe_server_options_text() {
  std::string t;
  t += nvram_matchi("pppoeserver_bsdcomp", 0) ? "nobsdcomp\n" : "bsdcomp 12\n";
  t += nvram_matchi("pppoeserver_deflate", 0) ? "nodeflate\n" : "deflate 12\n";
  t += on_off("pppoeserver_lzs", "nolzs\n", "lzs\n");
  t += on_off("pppoeserver_mppc", "nomppc\n", "mppc\n");
  // Encryption is demanded for the value 1 and switched off for the rest; there is no middle
  // setting that merely offers it.
  t += nvram_matchi("pppoeserver_encryption", 1) ? "require-mppe-128\n" : "nomppe\n";
  // MS-CHAPv2 is the one login method left. MPPE takes its keys from that exchange, so allowing
  // another method in its place would leave require-mppe-128 without keys.
  t += "auth\nrefuse-eap\nrefuse-pap\nrefuse-chap\nrefuse-mschap\nrequire-mschap-v2\nnopcomp\ndefault-mru\n";
  t += number_line("mtu", "pppoeserver_mtu", 64, 65535, kTag) + number_line("mru", "pppoeserver_mru", 64, 65535, kTag);
  t += "default-asyncmap\nnoipdefault\ndefaultroute\nnetmask 255.255.255.255\nip-up-script " + rooted(kUpScript) +
       "\nip-down-script " + rooted(kDownScript) + "\nlcp-echo-adaptive\n";
  t += number_line("lcp-echo-interval", "pppoeserver_lcpechoint", 0, 86400, kTag);
  t += number_line("lcp-echo-failure", "pppoeserver_lcpechofail", 0, 1000, kTag);
  // The upper bound is 86400 * 365 = 31536000 seconds, one year, which still fits an int.
  t += "lcp-echo-adaptive\n" + number_line("idle", "pppoeserver_idle", 0, 86400 * 365, kTag);
  // With proxyarp the router answers ARP for the client's address, which lets LAN hosts reach a
  // client numbered from their own subnet. That matters for the LAN bridge br0, so other
  // interfaces go without it.
  t += nvram_match("pppoeserver_interface", "br0") ? "proxyarp\nktune\n" : "noktune\n";
  t += wins_lines({}, kTag);
  for (const std::string& dns : get_dns_list(0)) t += "ms-dns " + dns + "\n";
  // Names one source of credentials, and the start writes the files of that same source. Both must
  // follow radius_on(), else pppd would be pointed at a file that was not written.
  if (!radius_on())
    t += "chap-secrets " + rooted(kSecrets) + "\n";
  else
    t += "login\nplugin radius.so\nplugin radattr.so\nradius-config-file " + rooted(kRadiusConf) + "\n";
  return t;
}

std::string pppoe_server_chap_secrets() {
  std::string t;
  for (std::string_view word : words(nvram_safe_get("pppoeserver_chaps"))) {
    std::string_view user = entry_field(word, 0, ">:"), password = entry_field(word, 1, ">:");
    std::string_view ip = entry_field(word, 2, ">:"), on = entry_field(word, 3, ">:");
    // Entries that are incomplete or not switched on are dropped without a log line; a bad
    // address, checked next, is logged.
    if (user.empty() || password.empty() || ip.empty() || on.empty() || on != "on") continue;
    auto a = parse_ipv4(ip);
    if (!a) {
      nrv_loginfo(kTag, "pppoeserver_chaps: an entry with a bad address skipped");
      continue;
    }
    const std::string addr = ipv4_text(*a) == "0.0.0.0" ? "*" : ipv4_text(*a);
    t += ppp_word(user) + " * " + ppp_word(password) + " " + addr + "\n";
  }
  return t;
}

std::optional<RadiusFiles> pppoe_server_radius_files() {
  if (!radius_on()) return std::nullopt;
  // The settings are all read before the test below, so one refused value does not keep the others
  // from being checked.
  auto server = radius_server("pppoeserver_authserverip", kTag);
  auto auth = port("pppoeserver_authserverport", kTag), acct = port("pppoeserver_acctserverport", kTag);
  auto secret = radius_secret("pppoeserver_sharedkey", kTag);
  if (!server || !auth || !acct || !secret) return std::nullopt;
  RadiusFiles f;
  f.conf = "auth_order\tradius\nlogin_tries\t4\nlogin_timeout\t60\nnologin\t" + rooted("/etc/nologin") + "\nissue\t" +
           rooted("/etc/issue") + "\nservers\t" + rooted(kRadiusServers) + "\ndictionary\t" + rooted("/etc/dictionary") +
           "\nlogin_radius\t" + rooted("/usr/local/sbin/login.radius") + "\nseqfile\t" + rooted("/var/run/radius.seq") +
           "\nmapfile\t" + rooted("/etc/port-id-map") + "\ndefault_realm\nradius_timeout\t10\nradius_retries\t3\n" +
           "login_local\t" + rooted("/bin/login") + "\n";
  // One line per server with its secret. The client looks the secret up by address, so this
  // address must be the one used in the authserver and acctserver lines.
  f.servers = *server + " " + *secret + "\n";
  // A backup that is named must be complete: one bad port or secret voids both files, and the
  // start then fails instead of running with the primary alone.
  if (!backup_server().empty()) {
    auto b = radius_server("pppoeserver_authserverip_backup", kTag);
    auto bauth = port("pppoeserver_authserverport_backup", kTag);
    auto bacct = port("pppoeserver_acctserverport_backup", kTag);
    auto bsecret = radius_secret("pppoeserver_sharedkey_backup", kTag);
    if (!b || !bauth || !bacct || !bsecret) return std::nullopt;
    f.conf += "authserver " + *server + ":" + *auth + ", " + *b + ":" + *bauth + "\nacctserver " + *server + ":" + *acct +
              ", " + *b + ":" + *bacct + "\n";
    f.servers += *b + " " + *bsecret + "\n";
  } else {
    f.conf += "authserver " + *server + ":" + *auth + "\nacctserver " + *server + ":" + *acct + "\n";
  }
  return f;
}

// pppd passes the interface as $1 and the remote address as $5. The conditions are settled when
// the text is built, not when a session runs, so a change to the filter, RADIUS or uplink settings
// reaches the scripts at the next start.
std::string pppoe_server_script_text(bool up) {
  const bool ppp_uplink = uplink_is_ppp();
  std::string t = session_script_head();
  if (up) {
    // -I puts the rule at the head of the chain, ahead of rules that would drop the session's
    // packets.
    if (filter_on()) t += "iptables -I INPUT -i $1 -j ACCEPT\n";
    if (ppp_uplink) t += "iptables -I FORWARD -i $1 -j ACCEPT\niptables -I FORWARD -o $1 -j ACCEPT\n";
    t += program_word("addpppoeconnected") + " \"$PPPD_PID\" \"$1\" \"$5\" \"$PEERNAME\"\n";
    if (radius_on()) t += kRadiusRateLimits;
    return t;
  }
  // The program adds the session's figures to the peer's totals.
  t += program_word("delpppoeconnected") + " \"$PPPD_PID\" \"$PEERNAME\"\n" + program_word("addpppoetime") +
       " \"$PEERNAME\" \"$CONNECT_TIME\" \"$BYTES_SENT\" \"$BYTES_RCVD\"\n";
  // -D removes a rule by its exact specification, so these lines must stay the same as the -I
  // lines above, or rules of closed sessions pile up.
  if (ppp_uplink) t += "iptables -D FORWARD -i $1 -j ACCEPT\niptables -D FORWARD -o $1 -j ACCEPT\n";
  if (filter_on()) t += "iptables -D INPUT -i $1 -j ACCEPT\n";
  if (radius_on()) t += "tc qdisc del root dev $1\ntc qdisc del dev $1 ingress\n";
  return t;
}

std::optional<std::vector<std::string>> pppoe_server_argv() {
  const std::string iface = nvram_safe_get("pppoeserver_interface");
  // Checked first, as the name goes on to form a settings key and a command-line argument.
  if (!valid_ifname(iface)) {
    nrv_loginfo(kTag, "pppoeserver_interface refused: not a valid value");
    return std::nullopt;
  }
  // The LAN bridge keeps its address under "lan_ipaddr", others under their own name: "vlan3"
  // reads "vlan3_ipaddr". The joined string is a temporary that lives until the call returns, so
  // its c_str() must not be stored.
  auto local = address(iface == "br0" ? "lan_ipaddr" : (iface + "_ipaddr").c_str(), kTag);
  auto limit = parse_number(nvram_safe_get("pppoeserver_sessionlimit"), 1, 65535);
  auto count = parse_number(nvram_safe_get("pppoeserver_clcount"), 1, 65535);
  auto pool = address("pppoeserver_pool", kTag);
  if (!local || !limit || !count || !pool) {
    nrv_loginfo(kTag, "no local address, session limits or address pool of the PPPoE server");
    return std::nullopt;
  }
  // The session limit goes to -x, which counts per client MAC address, and the client count to -N,
  // which caps the whole server.
  return std::vector<std::string>{"pppoe-server", "-k", "-I", iface, "-L", *local, "-i", "-x", std::to_string(*limit),
                                  "-N", std::to_string(*count), "-R", *pool, "-X", rooted("/var/run/pppoeserver.pid"),
                                  "-O", rooted(kOptions)};
}

}  // namespace nrv::wan

using namespace nrv::wan;

// `rc` carries the first failure through the steps: each one runs only while it is 0. A disabled
// server returns 0 at once and does not stop one that is running.
int start_pppoeserver() {
  if (!nvram_matchi("pppoeserver_enabled", 1)) return 0;
  // A second server on the interface would answer the same clients from
  // the same address pool: a running one goes first.
  stop_pppoeserver();
  if (!nrv::daemons::own_dir(kTag, kDir, 0755)) return -1;
  // Both results are built before the first write, so a refused interface or pool leaves no file
  // written by this run.
  auto options = pppoe_server_options_text();
  auto argv = pppoe_server_argv();
  int rc = options && argv ? 0 : -1;
  if (rc == 0) rc = write_or_say(kOptions, *options, 0600);
  if (rc == 0 && !radius_on()) rc = write_or_say(kSecrets, pppoe_server_chap_secrets(), 0600);
  if (rc == 0 && radius_on()) {
    auto radius = pppoe_server_radius_files();
    rc = radius && nrv::daemons::own_dir(kTag, kRadiusDir, 0755) ? 0 : -1;
    // The single | makes both writes run even if the first fails. The servers file holds the
    // shared secret, hence 0600 against 0644 for the configuration.
    if (rc == 0) rc = write_or_say(kRadiusConf, radius->conf, 0644) | write_or_say(kRadiusServers, radius->servers, 0600);
  }
  // pppd executes these files, so they need the execute bit; 0700 keeps them to their owner.
  if (rc == 0) rc = write_or_say(kUpScript, pppoe_server_script_text(true), 0700) |
                    write_or_say(kDownScript, pppoe_server_script_text(false), 0700);
  if (rc != 0) {
    nrv_loginfo(kTag, "PPPoE server files not written, pppoe-server not started");
    return -1;
  }
  // Must come before the daemon starts, so that the first session's figures are added to the saved
  // totals.
  restore_peer_db(PeerServer::pppoe);
  if (!uplink_is_ppp()) session_forwarding(true);
  start_pppmodules();
  nrv::mkdir_p("/var/run", 0755);  // pppoe-server ends when it cannot write its pid file
  int started = nrv::start_daemon(*argv, "pppoe-server");
  nrv_logstart(kTag, started);
  return started;
}

// The cleanup depends on stop_daemon returning 1; any other result leaves files, lists and rules
// as they are. Connected peers are forgotten before the lists are saved.
int stop_pppoeserver() {
  if (stop_daemon("pppoe-server", "daemon") != 1) return 0;
  forget_connected_peers(PeerServer::pppoe);
  for (const char* f : {kRadiusConf, kRadiusServers, kUpScript, kDownScript, kOptions}) nrv::remove_file(f);
  save_peer_db(PeerServer::pppoe);
  if (!uplink_is_ppp()) session_forwarding(false);
  return 0;
}

namespace {

// The session scripts' peer-list calls.
template <int N>
bool enough(int argc, const char* name, const char* usage) {
  // argc also counts the program name, so four arguments give argc 5, and 5 > 4 passes.
  if (argc > N) return true;
  std::fprintf(stderr, "usage: %s %s\n", name, usage);
  return false;
}

}  // namespace

// The arguments arrive in the order in which the up script writes them: $PPPD_PID, $1, $5,
// $PEERNAME. Changing one side means changing the other.
int addpppoeconnected_main(int argc, char** argv) {
  if (!enough<4>(argc, "addpppoeconnected", "<pid> <interface> <remote address> <peer>")) return 22;
  return pppoe_peer_up(argv[1], argv[2], argv[3], argv[4]);
}

int delpppoeconnected_main(int argc, char** argv) {
  if (!enough<2>(argc, "delpppoeconnected", "<pid> <peer>")) return 22;
  return pppoe_peer_down(argv[1], argv[2]);
}

int addpppoetime_main(int argc, char** argv) {
  if (!enough<4>(argc, "addpppoetime", "<peer> <seconds> <bytes sent> <bytes received>")) return 22;
  PeerTotals t;
  // A counter that cannot be read counts as 0, so the remaining figures are still added. Bytes are
  // passed on unscaled here, unlike in the PPTP server, which divides by 1024.
  t.seconds = session_counter(argv[2], "CONNECT_TIME").value_or(0);
  t.sent = session_counter(argv[3], "BYTES_SENT").value_or(0);
  t.received = session_counter(argv[4], "BYTES_RCVD").value_or(0);
  return pppoe_peer_time(argv[1], t);
}
