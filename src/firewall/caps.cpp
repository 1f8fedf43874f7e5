/*
 * Finds out which optional iptables extensions work by trying a sample rule for each, and
 * remembers the answer in a small text file. One table of probes drives everything: kernel_caps()
 * walks it to load modules and test rules, caps_text() to write the cache and parse_caps() to read
 * it back. A cache that can be read ends the work at once, so later calls load no modules and run
 * no probes.
 */
#include "firewall/caps.h"

#include "platform/sys/exec.h"
#include "platform/sys/files.h"
#include "platform/sys/log.h"
#include "platform/sys/modules.h"
#include "platform/sys/root.h"
#include "text/text.h"

namespace nrv::fw {
namespace {

struct Probe {
  const char* name;
  // Pointer to the member of Caps this row decides, which lets one loop fill, print or parse every
  // flag.
  bool Caps::*flag;
  const char* module;
  const char* list;  // the kernel's list that names the extension when it has it
  const char* extension;
  const char* table;
  const char* chain;
  const char* rule;
};

constexpr const char* kTargets = "/proc/net/ip_tables_targets";
constexpr const char* kMatches = "/proc/net/ip_tables_matches";

// The names are also the keys of the cache file.
constexpr Probe kProbes[] = {
    {"trigger", &Caps::trigger, "ipt_TRIGGER", kTargets, "TRIGGER", "nat", "PREROUTING",
     "-d 192.0.2.1 -j TRIGGER --trigger-type dnat"},
    {"imq", &Caps::imq, "xt_IMQ", kTargets, "IMQ", "mangle", "OUTPUT", "-p tcp --sport 8118 -j IMQ --todev 0"},
    {"webstr", &Caps::webstr, "ipt_webstr", kMatches, "webstr", "filter", "FORWARD",
     "-p tcp -m webstr --content 1 -j DROP"},
    {"ipp2p", &Caps::ipp2p, "xt_ipp2p", kMatches, "ipp2p", "filter", "FORWARD", "-m ipp2p --edk -j DROP"},
    {"ndpi", &Caps::ndpi, "xt_ndpi", kMatches, "ndpi", "filter", "FORWARD", "-m ndpi --proto bittorrent -j DROP"},
    {"layer7", &Caps::layer7, "xt_layer7", kMatches, "layer7", "filter", "FORWARD",
     "-m layer7 --l7proto http -j DROP"},
    {"mac_dst", &Caps::mac_dst, "xt_mac", kMatches, "mac", "filter", "FORWARD",
     "-m mac --mac-destination 02:00:00:00:00:01 -j DROP"},
};

constexpr const char* kCache = "/tmp/.fw_caps";

// False when the kernel's list of targets or matches is readable and does
// not name the extension: then no trial load can succeed. The trial load
// stays the test of everything else (the tool's own extension, the options).
bool kernel_may_have(const Probe& p) {
  auto list = nrv::read_file(p.list);
  if (!list) return true;
  for (auto line : nrv::split_fields(*list, "\n"))
    if (line == p.extension) return true;
  return false;
}

}  // namespace

// Gives one line per probe, such as "trigger=1" or "imq=0".
std::string caps_text(const Caps& c) {
  std::string out;
  for (const auto& p : kProbes) out += nrv::format("%s=%d\n", p.name, c.*p.flag ? 1 : 0);
  return out;
}

// Only an exact "name=1" line sets a flag. Unknown names, other values and missing lines leave the
// default.
Caps parse_caps(std::string_view text) {
  Caps c;
  for (auto line : nrv::split_fields(text, "\n"))
    for (const auto& p : kProbes)
      if (line == std::string(p.name) + "=1") c.*p.flag = true;
  return c;
}

// While commands are only recorded, nothing is probed and the default flags are cached.
Caps kernel_caps() {
  if (auto cached = nrv::read_file(kCache)) return parse_caps(*cached);
  Caps c;
  if (!nrv::record_commands()) {
    for (const auto& p : kProbes) {
      // Must come before the look at the kernel's list, which names an extension only once its
      // module is registered.
      insmod(p.module);
      if (!kernel_may_have(p)) continue;
      std::string text = nrv::format("*%s\n:%s ACCEPT [0:0]\n-A %s %s\nCOMMIT\n", p.table, p.chain, p.chain, p.rule);
      if (nrv::write_file("/tmp/.fw_probe", text) != 0) continue;
      c.*p.flag = nrv::run_in_new_netns({"iptables-restore"}, "/tmp/.fw_probe") == 0;
    }
    nrv::remove_file("/tmp/.fw_probe");
  }
  nrv::write_file(kCache, caps_text(c));
  return c;
}

}  // namespace nrv::fw
