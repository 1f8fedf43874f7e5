// olsrd: the mesh routing daemon, run while the router is a mesh node.
#include <string>

#include "daemons/family.h"
#include "daemons/routing.h"
#include "platform/sys/log.h"
#include "platform/sys/modules.h"
#include "router/service_rows.h"
#include "router/wan.h"
#include "store/nvram.h"
#include "text/lists.h"
#include "text/text.h"
#include "text/validate.h"

namespace nrv::daemons {
namespace {

constexpr const char* kConf = "/tmp/olsrd.conf";

bool olsrd_wanted() { return routing_mode("olsr"); }

// olsrd's numbers: intervals, validities and factors, "2", "0.5", "10.0".
bool decimal(std::string_view v) {
  // At most 12 characters, with at least one digit and at most one dot. "10.0", ".5" and "5."
  // pass; "." has no digit, "1.2.3" has two dots, and the sign in "-1" or the letter in "1e3" ends
  // the loop at once.
  if (v.empty() || v.size() > 12) return false;
  int dots = 0, digits = 0;
  for (char c : v) {
    if (c == '.') ++dots;
    else if (c >= '0' && c <= '9') ++digits;
    else return false;
  }
  return dots <= 1 && digits > 0;
}

// A numeric line from a setting; a bad value leaves the line out.
void number_line(std::string& text, const char* fmt, const char* key) {
  // An unset setting is left out silently, and only a bad one is logged. As decimal() lets through
  // digits and a dot alone, a value cannot bring a line break and with it further directives into
  // the file. fmt must hold exactly one %s.
  std::string_view v = nvram_safe_get(key);
  if (v.empty()) return;
  if (!decimal(v)) {
    nrv_loginfo("olsrd", "%s refused: not a valid value", key);
    return;
  }
  text += nrv::format(fmt, std::string(v).c_str());
}

constexpr const char* kSmartGateway =
    "RtTable auto\nRtTableDefault auto\nRtTableTunnel auto\nRtTablePriority auto\n"
    "RtTableDefaultOlsrPriority auto\nRtTableTunnelPriority auto\nRtTableDefaultPriority auto\n"
    "SmartGateway yes\nSmartGatewayAllowNAT yes\nSmartGatewayUplink \"both\"\nSmartGatewayUplinkNAT yes\n"
    "SmartGatewaySpeed 128 1024\n";

// One "Interface" block per word of "olsrd_interfaces": the interface and
// nine numbers separated by '>'.
void interface_blocks(std::string& text) {
  // The order here is the order of the numbers in the setting. The last name carries the word
  // "default" with it, so a ninth number of 1.0 is written as LinkQualityMult, default, 1.0.
  static const char* const kFields[] = {"HelloInterval", "HelloValidityTime", "TcInterval",
                                        "TcValidityTime", "MidInterval",       "MidValidityTime",
                                        "HnaInterval",   "HnaValidityTime",   "LinkQualityMult\tdefault"};
  for (std::string_view word : nrv::words(nvram_safe_get("olsrd_interfaces"))) {
    auto fields = nrv::split_fields(word, ">");
    // The count of exactly ten is tested first. It makes fields[0] valid to read and keeps
    // kFields[i - 1] in range below, where i runs from 1 to 9 over nine names.
    bool ok = fields.size() == 10 && nrv::valid_ifname(fields[0]);
    for (size_t i = 1; ok && i < fields.size(); ++i) ok = decimal(fields[i]);
    if (!ok) {
      // Only this word is dropped; the loop goes on, so the other interfaces still get their
      // blocks.
      nrv_loginfo("olsrd", "olsrd_interfaces refused: %s is not an interface and nine numbers", nrv::shown(word).c_str());
      continue;
    }
    // The fields are views into the setting and do not end in a null byte, hence the explicit
    // length, which printf formats require to be an int.
    text += nrv::format("Interface \"%.*s\"\n{\n", static_cast<int>(fields[0].size()), fields[0].data());
    for (size_t i = 1; i < fields.size(); ++i)
      text += nrv::format("\t%s\t%.*s\n", kFields[i - 1], static_cast<int>(fields[i].size()), fields[i].data());
    text += "}\n";
  }
}

// "Hna4": networks announced to the mesh, pairs of address and netmask.
void hna_block(std::string& text) {
  std::string_view v = nvram_safe_get("olsrd_hna");
  if (v.empty()) return;
  auto w = nrv::split_words(v);
  // The block is collected apart and added only when every pair is good, so one bad pair drops the
  // whole block. Three words fail already on the odd count.
  std::string body;
  bool ok = !w.empty() && w.size() % 2 == 0;
  for (size_t i = 0; ok && i < w.size(); i += 2) {
    ok = nrv::parse_ipv4(w[i]) && nrv::parse_netmask(w[i + 1]);
    // A pair is added even when it has just failed the check; that does no harm, because body is
    // then thrown away.
    body += nrv::format("\t%.*s %.*s\n", static_cast<int>(w[i].size()), w[i].data(), static_cast<int>(w[i + 1].size()),
                        w[i + 1].data());
  }
  if (!ok) {
    nrv_loginfo("olsrd", "olsrd_hna refused: not pairs of address and netmask");
    return;
  }
  text += "Hna4\n{\n" + body + "}\n";
}

int write_olsrd(std::string& text) {
  // Loaded before the owner's file is looked at, since that file may ask for tunnels too: olsrd's
  // smart gateway carries its traffic in IPIP.
  insmod("ipip");
  std::string_view own = nvram_safe_get("olsrd_conf");
  // Returning here skips everything below, including the LAN address check and the switching on of
  // IPv6.
  if (!own.empty()) {
    text += own;  // the owner's whole file
    return 0;
  }
  auto lan = nrv::parse_ipv4(nvram_safe_get("lan_ipaddr"));
  if (!lan) {
    nrv_loginfo("olsrd", "lan_ipaddr refused: not a valid value");
    return -1;
  }
  const std::string ip = nrv::ipv4_text(*lan);
  const std::string net = nrv::ipv4_text(nrv::network_of(*lan, 24));
  text += "DebugLevel\t0\nIpVersion\t4\nAllowNoInt\tyes\n";
  number_line(text, "Pollrate\t%s\n", "olsrd_pollsize");
  number_line(text, "TcRedundancy\t%s\n", "olsrd_redundancy");
  number_line(text, "MprCoverage\t%s\n", "olsrd_coverage");
  text += "MainIp " + ip + "\n";
  // Writing the configuration has side effects in this case: the setting is changed in the store
  // first, then the ipv6 service is started, so that it finds the new value.
  if (nvram_matchi("olsrd_smartgw", 1)) {
    // Smart gateways tunnel over IPv6 as well: IPv6 goes on.
    if (!nvram_matchi("ipv6_enable", 1)) nvram_set("ipv6_enable", "1");
    nrv::startservice_row("ipv6", false);
    text += kSmartGateway;
  } else {
    text += "SmartGateway no\n";
  }
  number_line(text, "LinkQualityFishEye\t%s\n", "olsrd_lqfisheye");
  number_line(text, "LinkQualityAging\t%s\n", "olsrd_lqaging");
  text += "LinkQualityAlgorithm    \"etx_ff\"\n";
  // olsrd judges links either by hysteresis or by link quality. With hysteresis on, the level is
  // written as 0 and olsrd_lqlevel is not read at all.
  const bool hysteresis = nvram_matchi("olsrd_hysteresis", 1);
  text += nrv::format("UseHysteresis\t%s\n", hysteresis ? "yes" : "no");
  if (hysteresis)
    text += "LinkQualityLevel\t0\n";
  else
    number_line(text, "LinkQualityLevel\t%s\n", "olsrd_lqlevel");
  text += "LoadPlugin \"olsrd_dyn_gw.so\"\n{\n\tPlParam \"ping\" \"8.8.8.8\"\n\tPlParam \"ping\" \"8.8.4.4\"\n"
          "\tPlParam \"ping\" \"141.1.1.1\"\n}\n";
  text += "LoadPlugin \"olsrd_httpinfo.so\"\n{\n\tPlParam \"port\" \"8080\"\n\tPlParam \"Host\" \"127.0.0.1\"\n"
          "\tPlParam \"Net\" \"" + net + " 255.255.255.0\"\n}\n";
  text += "IpcConnect\n{\n\tMaxConnections\t1\n\tHost\t127.0.0.1\n\tNet\t" + net + " 255.255.255.0\n}\n";
  interface_blocks(text);
  hna_block(text);
  return 0;
}

// olsrd is told which file to read, the one written here.
const Arg kOlsrdArgs[] = {{Arg::kWord, "olsrd"}, {Arg::kWord, "-f"}, {Arg::kConfPath}};
// There is no enable key: whether the daemon is wanted rests on the routing mode alone, through
// olsrd_wanted.
const Member kOlsrd{.name = "olsrd",
                    .enable_fn = olsrd_wanted,
                    .process = "olsrd",
                    .conf = kConf,
                    .write = write_olsrd,
                    .args = kOlsrdArgs};

}  // namespace
}  // namespace nrv::daemons

int start_olsrd() { return nrv::daemons::start_member(nrv::daemons::kOlsrd); }
