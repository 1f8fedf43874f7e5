// splashd: the nodogsplash captive portal on the LAN (or another segment).
#include <string>

#include "daemons/family.h"
#include "daemons/portals.h"
#include "platform/sys/log.h"
#include "platform/sys/modules.h"
#include "store/nvram.h"
#include "text/text.h"
#include "text/validate.h"

namespace nrv::daemons {
namespace {

// The name goes into the member's .conf field, and the kConfPath argument on the command line
// stands for the resulting file.
constexpr const char* kConf = "nodogsplash.conf";

// A line "<name>\t<value>" from a setting with a default; a value that does
// not pass its check leaves the line out.
void line(std::string& t, const char* name, const char* key, const char* def, bool (*ok)(std::string_view)) {
  // An empty setting takes the default, and when that is empty too no line is written. With
  // ND_GatewayPort unset, "2050" is checked and "GatewayPort\t2050\n" is appended.
  std::string_view v = nvram_safe_get(key);
  if (v.empty()) v = def;
  if (v.empty()) return;
  // The default goes through the same check as a setting. The value is not empty at this point,
  // which file_ok relies on when it looks at v[0].
  if (!ok(v) || v.size() > 255) {
    nrv_loginfo("nodogsplash", "%s refused: not a valid value", key);
    return;
  }
  // The view need not end in a null byte, so its length is passed along with the pointer.
  t += nrv::format("%s\t%.*s\n", name, static_cast<int>(v.size()), v.data());
}

bool text_ok(std::string_view v) { return nrv::safe_text(v, "\"'"); }
// The constant is 1LL because 1 << 31 does not fit a 32-bit signed int.
bool number_ok(std::string_view v) { return nrv::parse_number(v, 0, 1LL << 31).has_value(); }
bool port_ok(std::string_view v) { return nrv::parse_port(v).has_value(); }
// One leading slash is taken off for the path check only: "/splash.html" is checked as
// "splash.html" but written with its slash.
bool file_ok(std::string_view v) { return nrv::safe_text(v, " \t\"'") && nrv::safe_relative_path(v[0] == '/' ? v.substr(1) : v); }
bool ifname_ok(std::string_view v) { return nrv::valid_ifname(v); }
bool url_ok(std::string_view v) { return nrv::safe_text(v, " \t\"'"); }

// Empty fields are passed over, so a stray separator does no harm. One bad address, however, makes
// line() drop the whole list.
bool macs_ok(std::string_view v) {
  for (std::string_view m : nrv::split_fields(v, ", "))
    if (!m.empty() && !nrv::parse_mac(m)) return false;
  return true;
}

// A refused setting costs only its own line or port, so this returns 0 in every case and the start
// goes on.
int write_splashd(std::string& t) {
  t += "#\n";
  // The LAN interface is only the default here; ND_ifname moves the portal to another segment.
  line(t, "GatewayInterface", "ND_ifname", nvram_safe_get("lan_ifname"), ifname_ok);
  t += "FirewallRuleSet authenticated-users {\n\tFirewallRule allow all\n}\n";
  t += "FirewallRuleSet preauthenticated-users {\n\tFirewallRule allow tcp port 53\n\tFirewallRule allow udp port 53\n";
  // A bad port is skipped by itself and the rest of the list still counts, unlike the MAC list
  // below. "8080" opens that port for both TCP and UDP.
  for (std::string_view p : nrv::split_words(nvram_safe_get("ND_ExcludePorts"))) {
    if (!nrv::parse_port(p)) {
      nrv_loginfo("nodogsplash", "ND_ExcludePorts refused: %s is not a port", nrv::shown(p).c_str());
      continue;
    }
    const std::string port(p);
    t += "\tFirewallRule allow tcp port " + port + "\n\tFirewallRule allow udp port " + port + "\n";
  }
  t += "}\n";
  t += "FirewallRuleSet users-to-router {\n\tFirewallRule allow udp port 53\n\tFirewallRule allow tcp port 53\n"
       "\tFirewallRule allow udp port 67\n\tFirewallRule allow tcp port 22\n\tFirewallRule allow tcp port 80\n"
       "\tFirewallRule allow tcp port 443\n}\n";
  line(t, "GatewayName", "ND_GatewayName", "", text_ok);
  if (!nvram_default_match("ND_GatewayAddr", "0.0.0.0", "0.0.0.0"))
    line(t, "GatewayAddress", "ND_GatewayAddr", "0.0.0.0", [](std::string_view v) { return nrv::parse_ipv4(v).has_value(); });
  std::string_view range = nvram_safe_get("ND_GatewayIPRange"), mask = nvram_safe_get("ND_GatewayIPRange_mask");
  if (!range.empty() && !mask.empty() && range != "0.0.0.0") {
    if (nrv::parse_cidr(std::string(range) + "/" + std::string(mask)))
      t += nrv::format("GatewayIPRange\t%.*s/%.*s\n", static_cast<int>(range.size()), range.data(),
                       static_cast<int>(mask.size()), mask.data());
    else
      nrv_loginfo("nodogsplash", "ND_GatewayIPRange refused: not a valid value");
  }
  line(t, "WebRoot", "ND_DocumentRoot", "", file_ok);
  line(t, "StatusPage", "ND_StatusPage", "status.html", file_ok);
  line(t, "SplashPage", "ND_SplashPage", "splash.html", file_ok);
  if (nvram_matchi("ND_ForcedRedirect", 1)) line(t, "RedirectURL", "ND_HomePage", "", url_ok);
  line(t, "GatewayPort", "ND_GatewayPort", "2050", port_ok);
  line(t, "MaxClients", "ND_MaxClients", "250", number_ok);
  line(t, "PreAuthIdleTimeout", "ND_PreAuthIdleTimeout", "30", number_ok);
  // The names differ here: the setting ND_LoginTimeout supplies AuthIdleTimeout.
  line(t, "AuthIdleTimeout", "ND_LoginTimeout", "120", number_ok);
  line(t, "CheckInterval", "ND_CheckInterval", "600", number_ok);
  t += "TrafficControl yes\n";
  line(t, "DownloadLimit", "ND_dl", "0", number_ok);
  line(t, "UploadLimit", "ND_ul", "0", number_ok);
  line(t, "AllowedMACList", "ND_MACWhiteList", "", macs_ok);
  return 0;
}

// The comma operator discards the result of insmod, so a module that does not load does not keep
// the portal from starting.
int prepare_splashd() { return insmod("ifb ipt_mark ipt_mac xt_mark xt_mac"), 0; }

const Arg kSplashdArgs[] = {{Arg::kWord, "nodogsplash"}, {Arg::kWord, "-c"}, {Arg::kConfPath}};
// The member is called splashd but its process is nodogsplash; the splashd row in stops.cpp must
// name the same process.
const Member kSplashd{.name = "splashd",
                      .enable_key = "ND_enable",
                      .enable_is_one = true,
                      .flags = kNoStopFirst | kReportConf,
                      .process = "nodogsplash",
                      .conf = kConf,
                      .prepare = prepare_splashd,
                      .write = write_splashd,
                      .args = kSplashdArgs,
                      .log_tag = "nodogsplash",
                      .log_msg = "nocatsplash daemon successfully started"};

}  // namespace
}  // namespace nrv::daemons

int start_splashd() { return nrv::daemons::start_member(nrv::daemons::kSplashd); }
