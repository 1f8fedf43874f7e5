// chilli: the captive portal, either a generic one (its own RADIUS server
// and login page) or the hosted hotspot operator's, whose servers and
// secrets are settings of the build.
#include <cstdlib>
#include <string>
#include <vector>

#include "daemons/family.h"
#include "daemons/portals.h"
#include "platform/sys/crypt.h"
#include "router/daemon_control.h"
#include "platform/sys/exec.h"
#include "platform/sys/files.h"
#include "platform/sys/log.h"
#include "platform/sys/modules.h"
#include "router/dns.h"
#include "router/wan.h"
#include "store/nvram.h"
#include "text/text.h"
#include "text/validate.h"

namespace nrv::daemons {
namespace {

// Builds the configuration and firewall scripts for chilli and then reloads or starts it. kChilli
// hands chilli_wanted and launch_chilli to start_member. The launch collects the configuration
// text in a Conf, through operator_conf when hotss_enable is 1 and generic_conf otherwise, then
// writes the scripts, then the configuration file, and starts a process if the reload does not
// succeed. A refused required setting ends the launch before the configuration file is replaced.
// The mode is read afresh from the settings in each helper, so it must not change during a launch.
constexpr const char* kStateDir = "/var/run/chilli1";

bool operator_mode() { return nvram_matchi("hotss_enable", 1); }

// The operator mode turns the portal on and remembers doing so, so that
// switching the operator off turns the portal off again.
bool chilli_wanted() {
  if (operator_mode()) {
    // chilli_def_enable is set just when the operator mode had to turn the portal on. From
    // chilli_enable 0, switching the operator on makes both 1, and switching it off makes both 0
    // again. A portal the owner had already turned on leaves the mark alone and survives the
    // switch.
    if (!nvram_matchi("chilli_enable", 1)) {
      nvram_set("chilli_enable", "1");
      nvram_set("chilli_def_enable", "1");
    }
    return true;
  }
  if (nvram_matchi("chilli_def_enable", 1)) {
    nvram_set("chilli_enable", "0");
    nvram_set("chilli_def_enable", "0");
  }
  return nvram_matchi("chilli_enable", 1);
}

// One word of chilli's configuration: printable, no blank, quote or '#'.
bool token_ok(std::string_view v) { return v.size() <= 255 && nrv::safe_text(v, " \t\"'#\\"); }
bool host_ok(std::string_view v) { return nrv::parse_ipv4(v) || nrv::valid_hostname(v); }
bool net_ok(std::string_view v) { return nrv::parse_cidr(v).has_value(); }
// Looks at the scheme and the characters, not at the host or path behind them.
bool url_ok(std::string_view v) {
  return token_ok(v) && (nrv::starts_with(v, "http://") || nrv::starts_with(v, "https://"));
}
// Lists of hosts and networks separated by commas.
bool hosts_ok(std::string_view v) {
  for (std::string_view h : nrv::split_fields(v, ","))
    if (!host_ok(h) && !net_ok(h)) return false;
  return true;
}

// Collects the file's text line by line. Once ok turns false it stays so, but opt keeps going, so
// one attempt logs the bad settings it meets together; the caller tests ok at the end.
struct Conf {
  std::string text;
  bool ok = true;
  // "<name> <value>" from a setting; a bad value refuses the start when the
  // line is required, else leaves it out; both are logged by key.
  void opt(const char* name, const char* key, bool (*check)(std::string_view), bool required = false) {
    std::string_view v = nvram_safe_get(key);
    // An empty optional setting is left out without a log line; an empty required one is logged
    // and refuses the start.
    if (v.empty() || !check(v)) {
      if (!v.empty()) nrv_loginfo("chilli", "%s refused: not a valid value", key);
      if (required) {
        if (v.empty()) nrv_loginfo("chilli", "%s is empty", key);
        ok = false;
      }
      return;
    }
    // The length is passed explicitly because a string_view need not end in a null byte.
    text += nrv::format("%s %.*s\n", name, static_cast<int>(v.size()), v.data());
  }
  void word(const char* name) { text += std::string(name) + "\n"; }
};

// Interface and network have to come from the same mode as the configuration, or the scripts would
// filter a different portal than the one chilli serves.
std::string portal_if() { return nvram_safe_get(operator_mode() ? "hotss_interface" : "chilli_interface"); }
std::string portal_net() { return nvram_safe_get(operator_mode() ? "hotss_net" : "chilli_net"); }

// The scripts chilli runs when its tunnel comes up and goes down: the
// tunnel's traffic accepted, the portal's network kept to its interface and
// translated to the uplink's address.
int write_scripts() {
  const std::string dev = portal_if(), wan = safe_get_wan_face();
  auto net = nrv::parse_cidr(portal_net());
  // Both values go into firewall rules, so nothing is written unless both parse.
  if (!nrv::valid_ifname(dev) || !net) return -1;
  // Logging off counts as level 0. Level 0 gives plain ACCEPT and DROP, level 1 logs the drops,
  // and level 2 or more logs accepted traffic as well.
  const int level = nvram_matchi("log_enable", 1) ? nvram_geti("log_level") : 0;
  const char* accept = level >= 2 ? "logaccept" : "ACCEPT";
  const char* drop = level >= 1 ? "logdrop" : "DROP";
  const std::string q_dev = nrv::sh_quote(dev), q_net = nrv::sh_quote(nrv::cidr_text(*net));
  // $DEV stays literal here: it is expanded when the script runs, from the tunnel name chilli puts
  // in the environment. The portal's own interface is known now and written in directly as q_dev.
  std::vector<std::string> rules = {
      nrv::format("INPUT -i \"$DEV\" -j %s", accept),
      nrv::format("FORWARD -i \"$DEV\" -j %s", accept),
      nrv::format("FORWARD -o \"$DEV\" -j %s", accept),
  };
  // Drops packets that enter the portal's interface with a source outside its network. On br0 this
  // would also cut off the ordinary LAN hosts, so that bridge is exempt.
  if (dev != "br0") rules.push_back(nrv::format("INPUT -i %s ! -s %s -j %s", q_dev.c_str(), q_net.c_str(), drop));
  if (!wan.empty()) {
    const std::string addr = nvram_safe_get("wan_ipaddr");
    // An uplink with a known address gets a fixed translation; otherwise MASQUERADE takes the
    // interface's current address for each connection. A changed address needs the scripts written
    // again in the first case.
    const std::string to = wanactive(addr) ? "SNAT --to-source " + nrv::ipv4_text(*nrv::parse_ipv4(addr)) : "MASQUERADE";
    rules.push_back(nrv::format("-t nat POSTROUTING -s %s -o %s -j %s", q_net.c_str(), nrv::sh_quote(wan).c_str(),
                                to.c_str()));
  }
  std::string up = "#!/bin/sh\n", down = "#!/bin/sh\n";
  // Each "-I" inserts at the head of its chain, so the rules end up in reverse: the INPUT drop,
  // listed later, stands ahead of the INPUT accept.
  for (const std::string& r : rules) {
    // "-t nat POSTROUTING ..." -> "iptables -t nat -I POSTROUTING ..."
    const bool nat = nrv::starts_with(r, "-t nat ");
    // "-t nat " is 7 characters long, so the rest starts at the chain name, which has to follow
    // "-I" or "-D" directly.
    const std::string rest = nat ? r.substr(7) : r;
    up += std::string("iptables ") + (nat ? "-t nat " : "") + "-I " + rest + "\n";
    // iptables deletes a rule by matching its full text; building both scripts from one list keeps
    // them in step.
    down += std::string("iptables ") + (nat ? "-t nat " : "") + "-D " + rest + "\n";
  }
  // Turns on reverse-path filtering for the portal's interface. The down script does not undo it.
  up += "echo 1 > /proc/sys/net/ipv4/conf/" + q_dev + "/rp_filter\n";
  if (nrv::write_file("/tmp/chilli/ip-up.sh", up, 0700) != 0) return -1;
  return nrv::write_file("/tmp/chilli/ip-down.sh", down, 0700);
}

// Local accounts: "user=password" words, one "user:password" line each.
int write_local_users() {
  std::string text;
  for (std::string_view w : nrv::split_words(nvram_safe_get("fon_userlist"))) {
    // The first "=" splits the entry, so "guest=a=b" gives user guest with password a=b. An entry
    // without "=", without a name or with a refused character is logged and skipped, and the
    // others are kept.
    auto eq = w.find('=');
    if (eq == std::string_view::npos || eq == 0 || !nrv::valid_word(w.substr(0, eq), "_-.@") ||
        !token_ok(w.substr(eq + 1))) {
      nrv_loginfo("chilli", "fon_userlist refused: an entry is not user=password");
      continue;
    }
    text += std::string(w.substr(0, eq)) + ":" + std::string(w.substr(eq + 1)) + "\n";
  }
  // The passwords are stored in plain text, hence a file for its owner alone.
  return nrv::write_file("/tmp/chilli/fonusers.local", text, 0600);
}

// The required lines are the first RADIUS server, its secret, the interface, the login URL and the
// network; a bad value in the other settings just drops its line.
int generic_conf(Conf& c) {
  c.opt("radiusserver1", "chilli_radius", host_ok, true);
  c.opt("radiusserver2", "chilli_backup", host_ok);
  c.opt("radiussecret", "chilli_pass", token_ok, true);
  c.opt("dhcpif", "chilli_interface", [](std::string_view v) { return nrv::valid_ifname(v); }, true);
  c.opt("uamserver", "chilli_url", url_ok, true);
  c.opt("uamsecret", "chilli_uamsecret", token_ok);
  if (nvram_matchi("chilli_uamanydns", 1)) c.word("uamanydns");
  c.opt("uamallowed", "chilli_uamallowed", hosts_ok);
  c.opt("uamdomain", "chilli_uamdomain", hosts_ok);
  c.opt("net", "chilli_net", net_ok, true);
  if (nvram_matchi("chilli_macauth", 1)) {
    c.word("macauth");
    c.opt("macpasswd", "chilli_macpasswd", token_ok);
  }
  if (nvram_matchi("chilli_802.1Xauth", 1)) c.word("eapolenable");
  c.opt("radiusnasid", "chilli_radiusnasid", token_ok);
  c.opt("dns1", "chilli_dns1", [](std::string_view v) { return nrv::parse_ipv4(v).has_value(); });
  if (!nvram_empty("fon_userlist")) {
    // The localusers line must not point to a file that could not be written, so a failure refuses
    // the start.
    if (write_local_users() != 0) return -1;
    c.text += "localusers " + daemon_path("/tmp/chilli/fonusers.local") + "\n";
  }
  // Names the scripts before they exist: launch_chilli writes them after this function returns and
  // before chilli reads the file.
  c.text += "ipup " + daemon_path("/tmp/chilli/ip-up.sh") + "\nipdown " + daemon_path("/tmp/chilli/ip-down.sh") + "\n";
  std::string_view more = nvram_safe_get("chilli_additional");
  if (!more.empty()) {
    c.text += more;  // the owner's own lines
    // The setting may lack a final line break; adding one keeps the file's last line complete.
    if (c.text.back() != '\n') c.text += '\n';
  }
  return c.ok ? 0 : -1;
}

// The per-router key the operator's servers know this router by: random,
// made once and kept.
int operator_first_run(const std::string& nasid) {
  // An existing key ends the function, so the SSID change and the check-in below belong to the
  // first run alone. If no key can be made nothing is stored, and the next start tries again.
  if (!nvram_empty("hotss_remotekey")) return 0;
  const std::string key = nrv::random_token(32);
  if (key.empty()) {
    nrv_loginfo("chilli", "no random key could be made");
    return -1;
  }
  nvram_set("hotss_remotekey", key);
  nvram_set("wlan0_ssid", nasid);
  // The operator learns of the installation from its check-in page.
  const std::string url = nvram_safe_get("hotss_checkin_url");
  // Without a valid URL the check-in is skipped, and the key is kept all the same.
  if (url_ok(url)) {
    std::string mac = nvram_safe_get("lan_hwaddr");
    for (char& ch : mac)
      if (ch == ':') ch = '-';
    // An address that does not parse is sent as an empty "mac=" field.
    if (!nrv::parse_mac(mac)) mac.clear();
    // The result is not examined: an unreachable page does not keep the portal from starting, and
    // since the key is already set the check-in is not repeated.
    log_eval_va("wget", "-q", "-O", daemon_path("/tmp/lastup.html"),
                url + "?mac=" + mac + "&nasid=" + nasid + "&install=1");
  }
  // The key has to outlive a reboot, or the router would make another and appear to the operator
  // as a different one.
  nvram_async_commit();
  return 0;
}

int operator_conf(Conf& c) {
  const std::string op = nvram_safe_get("hotss_operatorid"), loc = nvram_safe_get("hotss_locationid");
  // Both parts end up in the SSID, the configuration and URLs, so they are checked before
  // operator_first_run can store anything.
  if (!nrv::valid_word(op) || !nrv::valid_word(loc)) {
    nrv_loginfo("chilli", "hotss_operatorid or hotss_locationid refused: not a valid value");
    return -1;
  }
  // Operator "12" and location "3" give "12_3".
  const std::string nasid = op + "_" + loc;
  if (operator_first_run(nasid) != 0) return -1;
  std::string host = nvram_safe_get("hotss_uamhost"), scheme = "https";
  // hotss_customuamproto counts only along with a custom host; the operator's standard host is
  // reached over https.
  if (!nvram_empty("hotss_customuam")) {
    host = nvram_safe_get("hotss_customuam");
    if (!nvram_empty("hotss_customuamproto")) scheme = nvram_safe_get("hotss_customuamproto");
  }
  if (!nrv::valid_hostname(host) || (scheme != "https" && scheme != "http")) {
    nrv_loginfo("chilli", "hotss_customuam refused: not a valid value");
    return -1;
  }
  c.text += "conup " + daemon_path("/jffs/etc/chilli/con-up.sh") + "\n";
  c.text += "condown " + daemon_path("/jffs/etc/chilli/con-down.sh") + "\n";
  c.text += "ipup " + daemon_path("/tmp/chilli/ip-up.sh") + "\nipdown " + daemon_path("/tmp/chilli/ip-down.sh") + "\n";
  c.opt("radiusserver1", "hotss_radius1", host_ok, true);
  c.opt("radiusserver2", "hotss_radius2", host_ok);
  c.opt("radiussecret", "hotss_radiussecret", token_ok, true);
  c.opt("dhcpif", "hotss_interface", [](std::string_view v) { return nrv::valid_ifname(v); }, true);
  c.opt("net", "hotss_net", net_ok, true);
  c.text += nrv::format("uamserver %s://%s/customer/hotspotlogin.php\n", scheme.c_str(), host.c_str());
  int n = 0;
  // At most two servers are written: from a list of three, the first becomes dns1, the second dns2
  // and the third is left out.
  for (const std::string& dns : get_dns_list(0))
    if (n < 2) c.text += nrv::format("dns%d %s\n", ++n, dns.c_str());
  c.opt("uamsecret", "hotss_uamsecret", token_ok, true);
  c.word("uamanydns");
  c.text += "radiusnasid " + nasid + "\n";
  c.text += nrv::format("uamhomepage %s://%s/customer/index.php?operator=%s&location=%s%s\n", scheme.c_str(),
                        host.c_str(), op.c_str(), loc.c_str(),
                        nvram_matchi("hotss_loginonsplash", 1) ? "&loginonsplash=yes" : "");
  c.word("coaport 3799");
  c.word("coanoipcheck");
  c.opt("domain", "hotss_domain", [](std::string_view v) { return nrv::valid_hostname(v); });
  c.opt("uamallowed", "hotss_uamallowed", hosts_ok);
  c.opt("uamdomain", "hotss_uamdomain", hosts_ok);
  c.word("interval 300");
  return c.ok ? 0 : -1;
}

// Each mode has its own file, so switching modes does not overwrite the other's configuration.
const char* conf_file() { return operator_mode() ? "/tmp/chilli/hotss.conf" : "/tmp/chilli/chilli.conf"; }

int launch_chilli() {
  // chilli creates its tunnel through the TUN driver, so the module comes first.
  insmod("tun");
  // The account file, scripts and configuration all go into this directory, so it has to exist
  // before any of them is built.
  if (!own_dir("chilli", "/tmp/chilli", 0700)) return -1;
  Conf c;
  if ((operator_mode() ? operator_conf(c) : generic_conf(c)) != 0) return -1;
  if (write_scripts() != 0) {
    nrv_loginfo("chilli", "%s refused: not a valid value", operator_mode() ? "hotss_net" : "chilli_net");
    return -1;
  }
  // The servers' secrets are in it.
  if (nrv::write_file(conf_file(), c.text, 0600) != 0) return -1;
  const char* tag = operator_mode() ? "hotspotsystem" : "chillispot";
  // Comes after the new file is in place, so that a running chilli picks it up; when the reload
  // succeeds, no second process is started.
  if (reload_daemon("chilli") == 0) return 0;
  if (!own_dir("chilli", kStateDir, 0700)) return -1;
  // Set in this process, whose environment the daemon inherits; the final 1 replaces an earlier
  // value.
  setenv("CHILLISTATEDIR", daemon_path(kStateDir).c_str(), 1);
  const int r = nrv::Argv{"chilli", "--statedir=" + daemon_path(kStateDir),
                          "--pidfile=" + daemon_path("/var/run/chilli1/chilli.pid"), "-c", daemon_path(conf_file())}
                    .start_daemon("chilli");
  nrv_logstart(tag, r);
  return r;
}

const Member kChilli{.name = "chilli",
                     .enable_fn = chilli_wanted,
                     .flags = kReload | kStopWhenDisabled,
                     .launch = launch_chilli};

}  // namespace
}  // namespace nrv::daemons

int start_chilli() { return nrv::daemons::start_member(nrv::daemons::kChilli); }
// A running chilli is reloaded by launch_chilli, so restarting takes the same path as starting.
int restart_chilli() { return start_chilli(); }
