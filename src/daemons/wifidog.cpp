// wifidog: the captive portal that asks an outside authentication server.
#include <string>

#include "daemons/family.h"
#include "daemons/portals.h"
#include "platform/sys/log.h"
#include "platform/sys/modules.h"
#include "router/wan.h"
#include "store/nvram.h"
#include "text/text.h"
#include "text/validate.h"

namespace nrv::daemons {
namespace {

// Lies in the folder that prepare_wifidog() sets up, so that step has to come before the file is
// written.
constexpr const char* kConf = "/tmp/wifidog/wifidog.conf";

bool word_ok(std::string_view v) { return nrv::safe_text(v, " \t\"'{}#"); }
bool number_ok(std::string_view v) { return nrv::parse_number(v, 0, 1LL << 31).has_value(); }
bool port_ok(std::string_view v) { return nrv::parse_port(v).has_value(); }
bool ifname_ok(std::string_view v) { return nrv::valid_ifname(v); }
bool host_ok(std::string_view v) { return nrv::parse_ipv4(v) || nrv::valid_hostname(v); }
// Reads v[0] without a length test: callers must not pass an empty value. option() returns before
// the check when the key is empty.
bool path_ok(std::string_view v) { return v.size() <= 255 && v[0] == '/' && word_ok(v); }
// One bad address refuses the whole comma-separated list, so TrustedMACList is written complete or
// not at all.
bool macs_ok(std::string_view v) {
  for (std::string_view m : nrv::split_fields(v, ","))
    if (!nrv::parse_mac(m)) return false;
  return true;
}

// "<indent><name> <value>"; a value that does not pass its check is left
// out with a log line, and a required one refuses the start.
bool option(std::string& t, const char* indent, const char* name, const char* key, bool (*ok)(std::string_view),
            bool required = false) {
  // The result tells whether the start may go on, not whether a line was written: an optional
  // value that is empty or refused still gives true.
  std::string_view v = nvram_safe_get(key);
  if (v.empty()) {
    if (required) nrv_loginfo("wifidog", "%s is empty", key);
    return !required;
  }
  if (v.size() > 255 || !ok(v)) {
    nrv_loginfo("wifidog", "%s refused: not a valid value", key);
    return !required;
  }
  // The view need not end in a zero byte, so its length is passed along; the 255 limit above keeps
  // the cast in range. With a tab as indent, "SSLPort" and 443 give "\tSSLPort 443".
  t += nrv::format("%s%s %.*s\n", indent, name, static_cast<int>(v.size()), v.data());
  return true;
}

int write_wifidog(std::string& t) {
  // `&=` does not short-circuit, so each option is still tried after a failure and one start logs
  // all the bad keys. Only the two required ones, wd_iface and wd_hostname, can turn `ok` false.
  bool ok = option(t, "", "GatewayID", "wd_gwid", word_ok);
  // With a WAN the uplink's own interface is used and wd_extiface is ignored; that key counts only
  // when the WAN is disabled. An unknown uplink leaves the line out and does not refuse the start.
  if (!nvram_match("wan_proto", "disabled")) {
    const std::string wan = safe_get_wan_face();
    if (!wan.empty()) t += "ExternalInterface " + wan + "\n";
  } else {
    ok &= option(t, "", "ExternalInterface", "wd_extiface", ifname_ok);
  }
  ok &= option(t, "", "GatewayInterface", "wd_iface", ifname_ok, true);
  ok &= option(t, "", "GatewayPort", "wd_gwport", port_ok);
  ok &= option(t, "", "HTTPDMaxConn", "wd_httpdmaxconn", number_ok);
  ok &= option(t, "", "HTTPDName", "wd_httpdname", word_ok);
  ok &= option(t, "", "CheckInterval", "wd_interval", number_ok);
  ok &= option(t, "", "ClientTimeout", "wd_timeout", number_ok);
  ok &= option(t, "", "TrustedMACList", "wd_maclist", macs_ok);
  ok &= option(t, "", "HtmlMessageFile", "wd_messagefile", path_ok);
  // The realm and credentials guard wifidog's own status pages; they are
  // options of the gateway, not of an authentication server.
  if (nvram_matchi("wd_auth", 1)) {
    ok &= option(t, "", "HTTPDRealm", "wd_realm", word_ok);
    ok &= option(t, "", "HTTPDUserName", "wd_username", word_ok);
    ok &= option(t, "", "HTTPDPassword", "wd_password", word_ok);
  }
  // The options up to the closing brace belong to this block, so their order around it matters,
  // unlike that of the tab indent.
  t += "AuthServer {\n";
  ok &= option(t, "\t", "Hostname", "wd_hostname", host_ok, true);
  t += nrv::format("\tSSLAvailable %s\n", nvram_matchi("wd_sslavailable", 1) ? "yes" : "no");
  ok &= option(t, "\t", "SSLPort", "wd_sslport", port_ok);
  ok &= option(t, "\t", "HTTPPort", "wd_httpport", port_ok);
  ok &= option(t, "\t", "Path", "wd_path", path_ok);
  t += "}\n";
  // Checked once the block is closed, so that a missing host name is logged along with the other
  // faults; the text built so far is then given up.
  if (!ok) return -1;
  // A non-empty wd_config replaces all four rule sets below instead of adding to them, so it has
  // to bring each set the portal needs. It is copied as it stands, with a final newline added when
  // it lacks one.
  std::string_view own = nvram_safe_get("wd_config");
  if (!own.empty()) {
    t += own;  // the owner's rule sets
    if (t.back() != '\n') t += '\n';
    return 0;
  }
  // Without rules of the owner's, clients being validated and those logged in may reach
  // everything.
  t += "FirewallRuleSet validating-users {\n\tFirewallRule allow to 0.0.0.0/0\n}\n";
  t += "FirewallRuleSet known-users {\n\tFirewallRule allow to 0.0.0.0/0\n}\n";
  // Before the login only DNS (53) and DHCP (67) pass: a client needs an address and name lookups
  // before its browser can be sent to the login page.
  t += "FirewallRuleSet unknown-users {\n\tFirewallRule allow udp port 53\n\tFirewallRule allow tcp port 53\n"
       "\tFirewallRule allow udp port 67\n\tFirewallRule allow tcp port 67\n}\n";
  t += "FirewallRuleSet locked-users {\n\tFirewallRule block to 0.0.0.0/0\n}\n";
  return 0;
}

int prepare_wifidog() {
  // The mark and MAC matches are loaded before the daemon starts, as its firewall rules use them.
  insmod("ipt_mark ipt_mac xt_mark xt_mac");
  return own_dir("wifidog", "/tmp/wifidog", 0744) ? 0 : -1;
}

// The .after hook takes no arguments, so this wrapper fixes `insert` to true.
void wifidog_rule() { wifidog_rules(true); }

const Arg kWifidogArgs[] = {{Arg::kWord, "wifidog"}, {Arg::kWord, "-c"}, {Arg::kConfPath}};
const Member kWifidog{.name = "wifidog",
                      .enable_key = "wd_enable",
                      .enable_is_one = true,
                      .flags = kNoStopFirst,
                      .process = "wifidog",
                      .conf = kConf,
                      .conf_mode = 0600,  // the status pages' password
                      .prepare = prepare_wifidog,
                      .write = write_wifidog,
                      .args = kWifidogArgs,
                      .after = wifidog_rule};

}  // namespace

// The portal's clients reach the authentication server before they log in.
void wifidog_rules(bool insert) {
  // Reads the same two keys that write_wifidog() requires and checks them again, since the
  // function can also be called without a start. If either is unset or malformed, no rule is
  // touched, whatever `insert` says.
  const std::string iface = nvram_safe_get("wd_iface"), host = nvram_safe_get("wd_hostname");
  if (!nrv::valid_ifname(iface) || !host_ok(host)) return;
  replace_rule("", "FORWARD", {"-i", iface, "-d", host, "-j", "ACCEPT"}, insert);
}

}  // namespace nrv::daemons

int start_wifidog() { return nrv::daemons::start_member(nrv::daemons::kWifidog); }
