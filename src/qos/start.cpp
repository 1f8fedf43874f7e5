// start_qos and stop_qos: the kernel side (modules, the ifb devices that
// stand for the reference's IMQ devices), the shaping tree and the
// classification built by classify.cpp, applied in one tc batch and one
// mangle restore per address family.
#include "qos/qos.h"

#include <algorithm>

#include "platform/net/link_ops.h"
#include "platform/net/net.h"
#include "platform/sys/exec.h"
#include "platform/sys/files.h"
#include "platform/sys/log.h"
#include "platform/sys/modules.h"
#include "platform/sys/root.h"
#include "qos/classify.h"
#include "router/user_scripts.h"
#include "router/wan.h"
#include "store/nvram.h"
#include "text/text.h"
#include "text/validate.h"

namespace nrv::qos {
namespace {

// Devices given an ingress redirect by the last start, for the next
// teardown.
constexpr const char* kIngressFile = "/tmp/.qos_ingress";
// The batch a start hands tc (run_tc's file for "tc"): in RAM, so there
// since boot only when a start set up shaping.
constexpr const char* kAppliedBatch = "/tmp/.qos_tc";

// The WAN device the shaper is given: none when the uplink is the LAN
// bridge itself.
std::string wan_device() {
  std::string w = safe_get_wan_face();
  return w == "br0" ? "" : w;
}

int mtu_val(const std::string& wan) {
  if (nvram_match("mtu_enable", "1"))
    if (auto n = nrv::parse_number(nvram_safe_get("wan_mtu"), 576, 9000)) return static_cast<int>(*n);
  int mtu = wan.empty() ? -1 : getMTU(wan);
  return mtu >= 576 && mtu <= 9000 ? mtu : 1500;
}

std::vector<std::string> iface_list() {
  std::vector<std::string> out;
  std::string all = getIfLists();
  for (auto w : nrv::split_words(all)) out.emplace_back(w);
  return out;
}

std::vector<std::string> last_ingress() {
  std::vector<std::string> out;
  auto text = nrv::read_file(kIngressFile).value_or("");
  for (auto w : nrv::split_fields(text, "\n"))
    if (nrv::valid_ifname(w) && ifexists(w)) out.emplace_back(w);
  return out;
}

// Removes the disciplines and redirects of the last start.
void teardown(const std::string& wan) {
  Tc tc;
  deinit_qos(tc, wan.empty() || !ifexists(wan) ? "" : wan, ifexists("imq0") ? "imq0" : "",
             ifexists("imq1") ? "imq1" : "", last_ingress());
  if (!tc.text.empty()) run_tc(tc.text, "teardown", true);
  nrv::remove_file(kIngressFile);
}

// Shaping set up by an earlier start while it is off now: removed, so that
// switching it off takes effect without a firewall stop.
void drop_earlier(const std::string& wan) {
  if (!nvram_match("qos_done", "1")) return;
  teardown(wan);
  for (const char* dev : {"imq0", "imq1"})
    if (ifexists(dev)) link_delete(dev);
  nvram_seti("qos_done", 0);
}

// An ifb device standing for an IMQ device, down, sized and up again.
void ifb_up(const char* name) {
  link_add(name, "ifb");
  ifconfig(name, 0, nullptr, nullptr);
  set_mtu(name, 1500);
  set_txqueuelen(name, 30);
  ifconfig(name, IFUP, nullptr, nullptr);
}

void load_modules(const std::string& aqd) {
  for (const char* m : {"ifb", "sch_ingress", "act_mirred", "act_connmark", "cls_u32", "cls_bpf", "sch_red",
                        "sch_hfsc", "sch_htb", "sch_sfq", "sch_tbf", "sch_cbq"})
    insmod(m);
  for (const char* q : {"codel", "fq_codel", "fq_codel_fast", "pie", "cake"})
    if (aqd == q) insmod(std::string("sch_") + q);
}

// 0, or -1 when tc or a restore refused its part (logged there).
int apply(const Plan& p) {
  for (const auto& m : p.modules) insmod(m);
  for (const auto& [path, value] : p.sysnet) writeprocsysnet(path.c_str(), value.c_str());
  int rc = run_tc(p.tc.text, "tc", false) == 0 ? 0 : -1;
  std::string ingress;
  for (const auto& d : p.ingress) ingress += d + "\n";
  if (!ingress.empty()) nrv::write_file(kIngressFile, ingress);
  if (load_mangle(p.v4, "iptables") != 0) rc = -1;
  if (p.ipv6 && load_mangle(p.v6, "ip6tables") != 0) rc = -1;
  if (nrv::write_file("/tmp/aqos_macs", p.macs) != 0 || nrv::write_file("/tmp/aqos_ips", p.ips) != 0) {
    nrv_loginfo("qos", "cannot write /tmp/aqos_macs or /tmp/aqos_ips");
    rc = -1;
  }
  return rc;
}

void user_scripts() {
  run_custom_scripts(".firewall");
  write_rc_script("rc_firewall");
  if (f_exists("/tmp/.rc_firewall"))
    eval_va("env", "PATH=/sbin:/bin:/usr/sbin:/usr/bin", "/bin/sh", nrv::rooted("/tmp/.rc_firewall"));
}

int start(bool scripts) {
  std::string wan = wan_device();
  if (!nvram_match("tcp_congestion_control", "bbr")) writeprocsysnet("core/default_qdisc", "sfq");
  if (!nvram_matchi("wshaper_enable", 1)) {
    drop_earlier(wan);
    start_sfe();  // forwarding acceleration bypasses the queues: on only without shaping
    return 0;
  }
  stop_sfe();
  bool lan = nvram_match("wshaper_dev", "LAN");
  if (!lan && (nvram_match("wan_proto", "disabled") || has_client_bridge(iface_list()))) {
    drop_earlier(wan);
    return 0;
  }
  writeproc("/sys/fast_classifier/skip_to_bridge_ingress", "1");
  auto link = read_link(wan);
  if (!link) {
    drop_earlier(wan);
    return 0;
  }

  load_modules(link->aqd);
  ifb_up("imq0");
  if (lan)
    ifb_up("imq1");
  else if (ifexists("imq1"))
    ifconfig("imq1", 0, nullptr, nullptr);

  teardown(wan);
  Env env = env_from_system((link->kind == "hfsc" ? "hfsc " : "") + link->aqd);
  int rc = apply(build_qos(env, *link));
  // "qos_done" says the shaping is in place; after a refused part it is not.
  nvram_seti("qos_done", rc == 0 ? 1 : 0);
  if (scripts) user_scripts();
  return rc;
}

}  // namespace

std::optional<Link> read_link(const std::string& wan) {
  if (nvram_empty("wshaper_downlink") || nvram_empty("wshaper_uplink")) return std::nullopt;
  auto down = parse_link_rate("wshaper_downlink", nvram_safe_get("wshaper_downlink"));
  auto up = parse_link_rate("wshaper_uplink", nvram_safe_get("wshaper_uplink"));
  if (!down || !up) return std::nullopt;
  Link link;
  link.up = *up;
  link.down = *down;
  link.mtu = mtu_val(wan);
  link.aqd = leaf_discipline(nvram_safe_get("svqos_aqd"));
  link.kind = nvram_empty("qos_type") || nvram_match("qos_type", "0") ? "htb" : "hfsc";
  return link;
}

int start_after_firewall() { return start(false); }

}  // namespace nrv::qos

int start_qos() { return nrv::qos::start(true); }

int stop_qos() {
  nvram_seti("qos_done", 0);
  // Without a start that set up shaping since boot there is no discipline
  // of ours to remove (and no tc to run on every firewall stop).
  if (f_exists(nrv::qos::kAppliedBatch)) {
    std::string wan = nrv::qos::wan_device();
    nrv::qos::teardown(wan);
    // Every device of the kinds that may carry a discipline of ours.
    nrv::qos::Tc tc;
    std::vector<std::string> seen;
    for (const char* prefix : {"ixp", "eth", "imq", "ppp", "tun", "tap", "vlan", "wlan", "wl", "ra", "rb"}) {
      std::string names = getIfList(prefix);
      for (auto dev : nrv::split_words(names)) {
        if (std::find(seen.begin(), seen.end(), dev) != seen.end()) continue;
        seen.emplace_back(dev);
        tc.add("qdisc del dev %.*s root", static_cast<int>(dev.size()), dev.data());
      }
    }
    if (!tc.text.empty()) nrv::qos::run_tc(tc.text, "stop", true);
  }
  for (const char* k : {"bridge/bridge-nf-call-arptables", "bridge/bridge-nf-call-ip6tables",
                        "bridge/bridge-nf-call-iptables"})
    writeprocsysnet(k, "0");
  for (const char* dev : {"imq0", "imq1"})
    if (ifexists(dev)) link_delete(dev);
  for (const char* m : {"sch_codel", "sch_fq_codel", "sch_fq_codel_fast", "sch_cake", "sch_red", "sch_hfsc",
                        "sch_htb", "sch_sfq", "sch_tbf", "sch_cbq"})
    rmmod(m);
  return 0;
}
