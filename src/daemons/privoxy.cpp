// privoxy: the filtering proxy, optionally intercepting LAN web traffic.
#include <string>
#include <vector>

#include "daemons/daemons.h"
#include "daemons/family.h"
#include "platform/net/net.h"
#include "platform/sys/exec.h"
#include "platform/sys/files.h"
#include "platform/sys/log.h"
#include "store/nvram.h"
#include "text/text.h"
#include "text/validate.h"

namespace nrv::daemons {
namespace {

// The placeholders are filled by position in write_privoxy: configuration directory, log
// directory, user actions file, LAN address, and 1 or 0 for interception. Privoxy lets later
// actions files override earlier ones, so the user's file has to stay after default.action for the
// whitelist to lift a block.
constexpr const char* kTemplate = R"(confdir %s
logdir %s
actionsfile match-all.action
actionsfile default.action
actionsfile %s
filterfile default.filter
logfile logfile
listen-address  %s:8118
toggle 1
enable-remote-toggle 0
enable-remote-http-toggle 0
enable-edit-actions 0
enforce-blocks 0
buffer-limit 4096
forwarded-connect-retries 0
accept-intercepted-requests %d
allow-cgi-request-crunching 0
split-large-forms 0
keep-alive-timeout 5
socket-timeout 300
)";

// Gives the stored text itself, or nullptr when it is not an IPv4 address. write_privoxy formats
// the result without testing it and so depends on prepare_privoxy having succeeded.
const char* lan_ip() {
  const char* ip = nvram_safe_get("lan_ipaddr");
  return nrv::parse_ipv4(ip) ? ip : nullptr;
}

int prepare_privoxy() {
  // World-writable, so sticky.
  if (!own_dir("privoxy", "/var/log/privoxy", 01777)) return -1;
  if (!lan_ip()) {
    nrv_loginfo("privoxy", "lan_ipaddr refused: not a valid value");
    return -1;
  }
  // Port 8118 in these rules must match listen-address in the template. They are put in only after
  // the address check, as their destination is built from that address.
  if (nvram_matchi("privoxy_transp_enable", 1)) privoxy_rules(true);
  return 0;
}

// The whitelist: "{ -block }" and one pattern a line after the stock actions.
int write_user_action() {
  std::string_view list = nvram_safe_get("privoxy_whitel");
  // Without a whitelist nothing is written, and write_privoxy then names the stock user.action
  // instead.
  if (list.empty()) return 0;
  std::string text = nrv::read_file("/etc/privoxy/user.action").value_or("");
  // Makes sure the section header starts on a line of its own when the stock file does not end in
  // a line break.
  if (!text.empty() && text.back() != '\n') text += '\n';
  text += "{ -block }\n";
  for (std::string_view w : nrv::split_words(list)) {
    if (!nrv::safe_text(w, "{}") || w.size() > 255) {
      nrv_loginfo("privoxy", "privoxy_whitel refused: not a valid value");
      continue;
    }
    text.append(w).append("\n");
  }
  return nrv::write_file("/tmp/user.action", text);
}

int write_privoxy(std::string& text) {
  // Comes before the test for an owner's configuration, so the file with the whitelist is there
  // for that one as well. If it cannot be written, no configuration is produced.
  if (write_user_action() != 0) return -1;
  if (nvram_matchi("privoxy_advanced", 1)) {
    text += nvram_safe_get("privoxy_conf");
    return 0;
  }
  // This has to test the same setting as write_user_action, or the configuration would name a file
  // that was not written. The bare name is looked up in confdir.
  std::string actions =
      nvram_empty("privoxy_whitel") ? std::string("user.action") : daemon_path("/tmp/user.action");
  text += nrv::format(kTemplate, daemon_path("/etc/privoxy").c_str(), daemon_path("/var/log/privoxy").c_str(),
                      actions.c_str(), lan_ip(), nvram_matchi("privoxy_transp_enable", 1) ? 1 : 0);
  std::string_view max = nvram_safe_get("privoxy_maxclient");
  // Accepts 1 to 65535. Otherwise the line is left out and Privoxy's own default applies; only a
  // value that is set but bad is logged.
  if (auto n = nrv::parse_number(max, 1, 65535))
    text += nrv::format("max-client-connections %lld\n", *n);
  else if (!max.empty())
    nrv_loginfo("privoxy", "privoxy_maxclient refused: not a valid value");
  return 0;
}

const Arg kPrivoxyArgs[] = {{Arg::kWord, "privoxy"}, {Arg::kConfPath}};
const Member kPrivoxy{.name = "privoxy",
                      .enable_key = "privoxy_enable",
                      .enable_is_one = true,
                      .conf = "privoxy.conf",
                      .prepare = prepare_privoxy,
                      .write = write_privoxy,
                      .args = kPrivoxyArgs};

}  // namespace

// The transparent interception rules, each deleted first; inserted too with
// `insert`. Inserted at the head, so the redirect comes last.
void privoxy_rules(bool insert) {
  // As each insertion goes to the head, netfilter meets the rules in the reverse of the order
  // below: isolated interfaces first, then excluded hosts, the router's web port, and the redirect
  // at the end.
  const char* lan = lan_ip();
  if (!lan) return;
  replace_rule("nat", "PREROUTING",
               {"-p", "tcp", "!", "-d", lan, "--dport", "80", "-j", "DNAT", "--to-destination", std::string(lan) + ":8118"},
               insert);
  const char* web = nvram_safe_get("http_lanport");
  if (nrv::parse_port(web)) {
    replace_rule("nat", "PREROUTING", {"-p", "tcp", "-d", lan, "--dport", web, "-j", "ACCEPT"}, insert);
    // The router's web port on its WAN address is neither redirected nor
    // answered (the nat table takes no DROP: the drop is in INPUT).
    const char* wan = nvram_safe_get("wan_ipaddr");
    // An address of all zeros means that the WAN has none yet, so there is nothing to match on.
    if (nrv::parse_ipv4(wan) && std::string_view(wan) != "0.0.0.0") {
      replace_rule("nat", "PREROUTING", {"-p", "tcp", "-d", wan, "--dport", web, "-j", "ACCEPT"}, insert);
      replace_rule("", "INPUT", {"!", "-i", "lo", "-p", "tcp", "-d", wan, "--dport", web, "-j", "DROP"}, insert);
    }
  }
  // These are source addresses: the hosts listed reach port 80 directly, without the proxy.
  for (std::string_view ex : nrv::split_words(nvram_safe_get("privoxy_transp_exclude"))) {
    if (!nrv::parse_ipv4(ex)) {
      nrv_loginfo("privoxy", "privoxy_transp_exclude refused: not a valid value");
      continue;
    }
    replace_rule("nat", "PREROUTING", {"-p", "tcp", "-s", std::string(ex), "--dport", "80", "-j", "ACCEPT"}, insert);
  }
  // Kept in a named string because the words in the loop are views into it.
  const std::string ifaces = getIfLists();
  for (std::string_view ifname : nrv::split_words(ifaces)) {
    std::string i(ifname);
    if (!nvram_nmatch("1", "%s_isolation", i.c_str())) continue;
    auto addr = nrv::parse_ipv4(nvram_nget("%s_ipaddr", i.c_str()));
    auto mask = nrv::parse_netmask(nvram_nget("%s_netmask", i.c_str()));
    if (!addr || !mask || !nrv::valid_ifname(i)) continue;
    nrv::Cidr net{nrv::network_of(*addr, *mask), *mask};
    replace_rule("nat", "PREROUTING", {"-i", i, "-d", nrv::cidr_text(net), "-j", "RETURN"}, insert);
  }
}

}  // namespace nrv::daemons

int start_privoxy() { return nrv::daemons::start_member(nrv::daemons::kPrivoxy); }
