// start_firewall and stop_firewall: the whole IPv4 ruleset rebuilt from the
// settings and loaded at once, with the work around it.
#include "firewall/firewall.h"

#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <string>

#include "firewall/caps.h"
#include "firewall/hooks.h"
#include "firewall/rules.h"
#include "platform/net/net.h"
#include "platform/sys/exec.h"
#include "platform/sys/files.h"
#include "platform/sys/log.h"
#include "platform/sys/modules.h"
#include "platform/sys/root.h"
#include "router/user_scripts.h"
#include "router/wan.h"
#include "store/nvram.h"
#include "text/text.h"

void tune_network();  // tuning.cpp

namespace {

using nrv::fw::kHooks;

void run_scripts(const char* suffix) {
  if (kHooks.run_custom_scripts) kHooks.run_custom_scripts(suffix);
}

// Reading these files empties the connection table on kernels that have them.
void flush_conntrack() {
  nrv::read_file("/proc/net/ip_conntrack_flush");
  nrv::read_file("/proc/sys/net/netfilter/nf_conntrack_flush");
}

void apply_side_work(const nrv::fw::Rules& r) {
  if (!r.modules.empty()) insmod(r.modules);
  for (const auto& [path, value] : r.sysnet) writeprocsysnet(path.c_str(), value.c_str());
  nrv::fw::retire_aliases(r.ifups);
  for (const auto& i : r.ifups) ifconfig(i.name.c_str(), IFUP, i.addr.empty() ? nullptr : i.addr.c_str(),
                                         i.mask.empty() ? nullptr : i.mask.c_str());
  for (const auto& cmd : r.commands) cmd.run();
}

void restart_services() {
  for (int i = 0; i < nrv::fw::kRestartAfterLoadCount; ++i) {
    const auto& e = nrv::fw::kRestartAfterLoad[i];
    if (e.wanted && !e.wanted()) continue;
    if (!e.start) {
      nrv_debug(1, "firewall: no start for %s yet", e.name);
      continue;
    }
    if (e.stop) e.stop();
    e.start();
  }
}

// Empties every chain of the tables, as `iptables -t T -F` does for each, in
// one iptables-restore; table by table when that is refused (a kernel
// without one of them).
void flush_tables(std::initializer_list<const char*> tables) {
  std::string text;
  for (const char* t : tables) text += nrv::format("*%s\n-F\nCOMMIT\n", t);
  const char* const restore[] = {"iptables-restore", "--noflush", nullptr};
  if (nrv::write_file("/tmp/.ipt_flush", text) == 0 && _evalpid(restore, "</tmp/.ipt_flush", 0, nullptr) == 0) return;
  for (const char* t : tables) eval_va("iptables", "-t", t, "-F");
}

}  // namespace

int start_firewall() {
  lock_firewall();
  if (!nvram_match("sfe", "0")) nrv::fw::run_hook(kHooks.stop_sfe);
  run_scripts(".prewall");
  start_loadfwmodules();
  flush_conntrack();
  writeproc("/proc/net/arp_spoofing_enable", nvram_matchi("arp_spoofing", 1) ? "1" : "0");
  writeproc("/sys/fast_classifier/skip_to_bridge_ingress", "1");
  tune_network();
  if (nvram_states("pptp_pass")) start_vpn_modules();

  nrv::fw::Env env = nrv::fw::env_from_system(nrv::fw::kernel_caps());
  nrv::fw::Rules rules = nrv::fw::generate(env);
  apply_side_work(rules);
  int result = nrv::fw::load_ruleset(rules.text);
  // These complete the ruleset just loaded (the raw table, the IPv6 marks,
  // the restrictions' state and schedule); after a failed load they would
  // change or describe something else than the one kept.
  if (result == 0) {
    for (const auto& cmd : rules.after) cmd.run_silent();
    for (const auto& [path, content] : rules.files)
      if (nrv::write_file(path, content) != 0) nrv_loginfo("firewall", "cannot write %s", path.c_str());
    for (const auto& [key, value] : rules.settings) nvram_set(key, value);
  }
  nrv::fw::load_ruleset6(rules.v6);
  run_scripts(".firewall");
  write_rc_script("rc_firewall");
  if (f_exists("/tmp/.rc_firewall"))
    eval_va("env", "PATH=/sbin:/bin:/usr/sbin:/usr/bin", "/bin/sh", nrv::rooted("/tmp/.rc_firewall"));
  run_scripts(".wanup");
  if (writeproc("/proc/sys/net/ipv4/ip_forward", "1") != 0)
    nrv_loginfo("firewall", "/proc/sys/net/ipv4/ip_forward: %s", std::strerror(errno));
  if (nvram_match("ipv6_enable", "1"))
    writeprocsysnet("ipv6/conf/all/forwarding", nvram_default_get("net.ipv6.conf.all.forwarding", "1"));
  restart_services();
  unlock_firewall();
  return result;
}

int stop_firewall() {
  lock_firewall();
  nrv::fw::run_hook(kHooks.stop_qos);
  // The accelerator stops between the raw table and the others.
  if (nvram_match("sfe", "0")) {
    flush_tables({"raw", "filter", "nat", "mangle"});
  } else {
    flush_tables({"raw"});
    nrv::fw::run_hook(kHooks.stop_sfe);
    flush_tables({"filter", "nat", "mangle"});
  }
  for (const char* m : {"ipt_webstr", "ipt_layer7", "xt_layer7", "ipt_ipp2p", "xt_ipp2p"}) rmmod(m);
  if (!nvram_match("apd_enable", "0")) {
    rmmod("ipt_mark xt_mark");
    rmmod("ipt_mac xt_mac");
  }
  nrv::fw::clear_one_to_one_aliases(nrv::fw::firewall_wan());
  nrv::fw::run_hook(kHooks.start_sfe);
  unlock_firewall();
  eval_va("wrtbwmon", "setup", "/tmp/bw.db");
  return 0;
}
