// The "pppoecd" sessions (0 and 1) and their redial when a demand session
// drops (row disconnected_pppoe).
#include <sys/types.h>

#include <climits>
#include <csignal>
#include <string>
#include <vector>

#include "netservices/dnsmasq.h"
#include "platform/sys/exec.h"
#include "platform/sys/files.h"
#include "platform/sys/log.h"
#include "platform/sys/proc.h"
#include "platform/sys/system.h"
#include "router/dns.h"
#include "store/nvram.h"
#include "text/validate.h"
#include "wan/links.h"
#include "wan/ppp_files.h"
#include "wan/protocols.h"
#include "wan/wan.h"

using namespace nrv::wan;

namespace {

// Starts a pppoecd session from the settings and starts it again after a drop. The session index
// picks the keys, so sessions 0 and 1 run through the same code with separate credentials, state
// and addresses. pppoecd is given disconnected_pppoe as its -C program; that routine ends the old
// process, clears the session's state, calls the start again and then refreshes DNS. A pending
// "action_service" links the two: the start uses it to dial at once, and the redial stands back
// while it is set.
constexpr size_t kCredentialMax = 79;

// A key of the session: "ppp_username" for session 0, "ppp_username_1" for 1.
std::string session_key(const char* base, int index) { return index ? std::string(base) + "_1" : base; }
// A key numbered by the session: "pppoe_ifname0", "pppoe_pid1".
std::string numbered_key(const char* base, int index) { return base + std::to_string(index); }

void refused(const std::string& key) { nrv_loginfo("wan", "%s refused: not a valid value", key.c_str()); }

// A session setting for the command line: none when unset or (logged) when
// it holds a control character.
std::optional<std::string> text_setting(const std::string& key, size_t max = 255) {
  std::string v = nvram_safe_get(key);
  // Too long a value is cut, not refused: an 85-character user name is used with its first 79. The
  // cut comes before the check, so a control character beyond the limit does not matter.
  if (v.size() > max) v.resize(max);
  if (v.empty()) return std::nullopt;
  if (nrv::safe_text(v)) return v;
  refused(key);
  return std::nullopt;
}

// A value that is unreadable or out of range silently becomes the fallback: a "wan_mtu" of 1600
// gives 1492.
long long number_setting(const char* key, long long lo, long long hi, long long fallback) {
  auto n = nrv::parse_number(nvram_safe_get(key), lo, hi);
  return n ? *n : fallback;
}

}  // namespace

int start_pppoecd_session(int index) {
  if (index != 0 && index != 1) return -1;
  const std::string iface = carrier_of("wan_ifname");
  // Cleared before the checks, so a refused start leaves no old interface name behind, and a name
  // found after the launch has been set since.
  nvram_set(numbered_key("pppoe_ifname", index), "");
  auto user = text_setting(session_key("ppp_username", index), kCredentialMax);
  auto password = text_setting(session_key("ppp_passwd", index), kCredentialMax);
  if (iface.empty() || !user || !password) {
    nrv_loginfo("wan", "PPPoE session %d: no interface or credentials, not started", index);
    return -1;
  }
  const bool demand = nvram_matchi(session_key("ppp_demand", index), 1);
  // 1492 is Ethernet's 1500 bytes less the 8 that the PPPoE and PPP headers take. The value serves
  // for both directions, -r and -t.
  const std::string mtu = std::to_string(number_setting("wan_mtu", 576, 1500, 1492));
  // The setting is in minutes and the option in seconds: 5 becomes 300. A session that is not on
  // demand gets 0.
  const long long idle = demand ? number_setting(session_key("ppp_idletime", index).c_str(), 0, 1000000, 0) * 60 : 0;
  // Integer division drops the remainder, so periods of 30 and 34 seconds both give 5.
  const long long redial = number_setting("ppp_redialperiod", 0, 86400, 30) / 5 - 1;
  std::vector<std::string> argv = {"pppoecd", iface, "-u", *user, "-p", *password, "-r", mtu, "-t", mtu,
                                   "-i", std::to_string(idle), "-I", "10", "-T", "20", "-P", std::to_string(index),
                                   "-N", std::to_string(redial), "-C", "disconnected_pppoe"};
  if (index == 0) argv.push_back("-R");
  // Service and access concentrator are optional: an unset or refused value just leaves its option
  // out.
  if (auto s = text_setting(session_key("ppp_service", index))) argv.insert(argv.end(), {"-s", *s});
  if (auto ac = text_setting(session_key("ppp_ac", index))) argv.insert(argv.end(), {"-a", *ac});
  // Both sessions share these two keys. A bad address is logged and the session starts without -L.
  if (nvram_matchi("ppp_static", 1)) {
    if (auto ip = nrv::parse_ipv4(nvram_safe_get("ppp_static_ip")))
      argv.insert(argv.end(), {"-L", nrv::ipv4_text(*ip)});
    else
      refused("ppp_static_ip");
  }
  argv.push_back("-k");

  make_ppp_dir();
  make_hook_link("/tmp/ppp/set-pppoepid");
  for (const char* f : {"/tmp/ppp/log", "/tmp/ppp/options.pppoe", "/tmp/ppp/connect-errors"}) nrv::remove_file(f);
  start_pppmodules();
  // The log line names the program only: the password is on its command line.
  pid_t pid = 0;
  if (nrv::run_argv(argv, nullptr, 0, &pid, true) != 0) return -1;

  if (demand) {
    // An empty name skips the address capture, but wan_done still runs.
    const std::string ppp = ifname_setting(numbered_key("pppoe_ifname", index).c_str());
    if (!ppp.empty())
      demand_capture(ppp.c_str(), session_key("wan_ipaddr", index).c_str(), session_key("wan_netmask", index).c_str(),
                     session_key("wan_gateway", index).c_str());
    wan_done(ppp.c_str());
    // Either action name is accepted for both sessions. The action is removed after the dial, as
    // disconnected_pppoe_main does nothing while one is pending.
    if (nvram_match("action_service", "start_pppoe") || nvram_match("action_service", "start_pppoe_1")) {
      nrv_sleep(3);
      start_force_to_dial();
      nvram_unset("action_service");
    }
  }
  return 0;
}

int disconnected_pppoe_main(int argc, char** argv) {
  auto index = argc > 1 && argv[1] ? nrv::parse_number(argv[1], 0, 1) : std::nullopt;
  if (!index) {
    nrv_loginfo("wan", "disconnected_pppoe: a session index 0 or 1 is needed");
    return 22;
  }
  const int i = static_cast<int>(*index);
  // Only a demand session is restarted here, and not while the web interface has an action under
  // way.
  if (!nvram_matchi(session_key("ppp_demand", i), 1) || !nvram_match("action_service", "")) return 0;
  // Only a running "pppoecd" is signalled: the stored pid may be stale.
  const std::string pid_key = numbered_key("pppoe_pid", i);
  // The lower bound 2 matters: kill with 0 signals the caller's whole process group, and 1 is
  // init. INT_MAX keeps the number within pid_t.
  if (auto pid = nrv::parse_number(nvram_safe_get(pid_key), 2, INT_MAX)) {
    for (pid_t p : pids_of("pppoecd"))
      if (p == *pid) nrv_kill(p, SIGTERM);
  } else if (!nvram_match(pid_key, "")) {
    refused(pid_key);
  }
  // The old session's traces go before the restart, which fills them anew. The DNS steps come last
  // so that they see the new session's state, and they run even if the restart failed.
  nrv::remove_file(i ? "/tmp/ppp/link_1" : "/tmp/ppp/link");
  nvram_unset(numbered_key("pppoe_ifname", i));
  nvram_set(session_key("wan_get_dns", i), "");
  start_pppoecd_session(i);
  dns_to_resolv();
  restart_dnsmasq();
  return 0;
}
