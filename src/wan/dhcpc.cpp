// The DHCP client "udhcpc": its command line from the settings, its launch
// and its stop.
#include "wan/dhcpc.h"

#include <sys/types.h>

#include <csignal>
#include <climits>
#include <cstdio>

#include "platform/net/link_ops.h"
#include "platform/sys/exec.h"
#include "platform/sys/files.h"
#include "platform/sys/log.h"
#include "platform/sys/modules.h"
#include "platform/sys/proc.h"
#include "platform/sys/root.h"
#include "router/daemon_control.h"
#include "router/wan_priority.h"
#include "store/nvram.h"
#include "text/text.h"
#include "text/validate.h"
#include "wan/links.h"
#include "wan/modem.h"

namespace nrv::wan {
namespace {

// Turns the stored settings into a "udhcpc" command line, launches the client and stops it again.
// start_dhcpc treats a null pid file as the main WAN client and passes that on to dhcpc_argv,
// which decides by it which options to add. Optional settings go through option, so an unusable
// one costs its own argument and not the launch. The main client's pid file ties start to stop:
// stop_dhcpc looks there and nowhere else for the process to signal.
constexpr const char* kMainPidFile = "/var/run/udhcpc.pid";
// A DHCP option carries at most 255 bytes.
constexpr size_t kOptionMax = 255;

void refused(const char* key) { nrv_loginfo("udhcpc", "%s refused: not a valid value", key); }

// A setting for the command line: none when unset, or (logged) when `ok`
// does not accept it.
template <class Check>
std::optional<std::string> option(const char* key, Check ok) {
  // An empty setting is skipped silently; one that fails the check is logged by its key, without
  // its value.
  std::string v = nvram_safe_get(key);
  if (v.empty()) return std::nullopt;
  if (ok(v)) return v;
  refused(key);
  return std::nullopt;
}

// The hex digits of an option given by number ("-x 0x3d:0100beef"): udhcpc
// reads them as bytes.
bool hex_bytes(const std::string& v) {
  // Two digits make one byte, so the count must be even and at most 510. "0100beef" is 4 bytes.
  return v.size() % 2 == 0 && v.size() <= 2 * kOptionMax && v.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
}

bool plain_text(const std::string& v) { return v.size() <= kOptionMax && safe_text(v); }

// The user class (option 77) as two upper-case hex digits per byte.
std::string hex_of(const std::string& v) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  // The bytes must be unsigned: a negative char shifted right would index outside the digit table.
  // "A" (0x41) becomes "41".
  for (unsigned char c : v) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}


}  // namespace

std::vector<std::string> dhcpc_argv(const std::string& ifname, const std::string& pid_file, const std::string& script,
                                    bool main_client) {
  std::vector<std::string> a = {"udhcpc", "-i", ifname, "-p", pid_file, "-s", script, "-O", "routes"};
  if (nvram_invmatchi("dhcpc_121", 0)) a.insert(a.end(), {"-O", "msstaticroutes", "-O", "staticroutes"});
  const bool auth = nvram_match("wan_proto", "dhcp_auth");
  // Read once for both uses below: with "dhcp_auth" any client sends it, otherwise just the main
  // one. The "!auth" test there keeps it from being added twice.
  auto vendor = option("dhcpc_vendorclass", plain_text);
  if (auth) {
    if (auto v = option("dhcp_authentication", hex_bytes)) a.insert(a.end(), {"-x", "0x5a:" + *v});
    if (auto v = option("dhcp_clientid", hex_bytes)) a.insert(a.end(), {"-x", "0x3d:" + *v});
    if (vendor) a.insert(a.end(), {"-V", *vendor});
    // Length is the sole condition because the bytes are sent as hex digits, so no character of
    // the value reaches the command line as it stands.
    if (auto v = option("dhcp_userclass", [](const std::string& s) { return s.size() <= kOptionMax; }))
      a.insert(a.end(), {"-x", "0x4d:" + hex_of(*v)});
  }
  if (main_client) {
    if (vendor && !auth) a.insert(a.end(), {"-V", *vendor});
    if (auto v = option("dhcpc_requestip", [](const std::string& s) { return parse_ipv4(s).has_value(); }))
      a.insert(a.end(), {"-r", *v});
    if (auto v = option("wan_hostname", [](const std::string& s) { return valid_hostname(s, true); }))
      a.insert(a.end(), {"-x", "hostname:" + *v});
  }
  return a;
}

}  // namespace nrv::wan

int start_dhcpc(const char* ifname, const char* pid_file, const char* script) {
  const bool main_client = pid_file == nullptr;
  // Checked before anything changes: a bad name leaves the stored lease and a running client as
  // they were.
  if (!ifname || !nrv::valid_ifname(ifname)) {
    nrv_loginfo("udhcpc", "no valid interface for the DHCP client, not started");
    return -1;
  }
  make_hook_link("/tmp/dhcpc");
  // Once emptied, "wan_ipaddr" differs from the next lease's address, so lease_event takes its
  // full path. A lease it finds unchanged returns there before the interface is configured.
  for (const char* key : {"wan_get_dns", "wan_gateway", "wan_ipaddr", "wan_netmask", "wan_get_domain"})
    nvram_set(key, "");
  stop_daemon("udhcpc", "DHCP client");
  auto argv = nrv::wan::dhcpc_argv(ifname, nrv::rooted(pid_file ? pid_file : nrv::wan::kMainPidFile),
                                   nrv::rooted(script ? script : "/tmp/dhcpc"), main_client);
  wan_vlan_priority(ifname);
  pid_t pid = 0;
  if (nrv::run_argv(argv, nullptr, 0, &pid, true) != 0) {
    nrv_loginfo("udhcpc", "the DHCP client on %s did not start", ifname);
    return -1;
  }
  return 0;
}

int stop_dhcpc() {
  if (auto text = nrv::read_file(nrv::wan::kMainPidFile)) {
    std::string t = *text;
    // The line break goes first so that the text is a bare number. The lower bound of 2 rules out
    // 0, which would signal the caller's own process group, and 1, the init process; the upper
    // bound makes the later cast to pid_t fit.
    nrv::chomp(t);
    // Only a running client is signalled: a stale file may name any process.
    auto pid = nrv::parse_number(t, 2, INT_MAX);
    bool client = false;
    if (pid)
      for (pid_t p : pids_of("udhcpc")) client = client || p == *pid;
    // The signal is sent after the pid was found among the running clients. A failed signal is
    // logged the same way as a stale file.
    if (client && nrv_kill(static_cast<pid_t>(*pid), SIGTERM) == 0)
      nrv_loginfo("udhcpc", "udhcp client process successfully stopped");
    else
      nrv_loginfo("udhcpc", "%s names no running DHCP client", nrv::wan::kMainPidFile);
  }
  // The modem sessions are ended whether or not a pid file was found.
  if (nvram_match("3gdata", "sierradirectip")) nrv::wan::sierra_direct_ip_hangup();
  if (nvram_match("3gdata", "qmi")) nrv::wan::stop_qmi_session();
  return 0;
}
