/*
 * Sets the VLAN priority map of the uplink, then builds one list of mangle rules and applies it
 * with iptables and, when IPv6 is on, with ip6tables. Each rule is deleted and added again before
 * the next one, so repeated starts keep the same set in the same order.
 */
#include "router/wan_priority.h"

#include <string_view>
#include <vector>

#include "platform/net/link_ops.h"
#include "platform/sys/exec.h"
#include "platform/sys/modules.h"
#include "router/nfmark.h"
#include "store/nvram.h"

void wan_vlan_priority(const std::string& ifname) {
  if (!nvram_match("wan_priority", "1") || !isvlan(ifname)) return;
  eval_va("vconfig", "set_egress_map", ifname, "0", "6");
  eval_va("vconfig", "set_egress_map", ifname, "1", "0");
  insmod("nf_defrag_ipv6 nf_log_ipv6 ip6_tables nf_conntrack_ipv6 ip6table_filter ip6table_mangle xt_DSCP xt_CLASSIFY");
  // The priority bit only: the shaping class in the same mark stays.
  const std::string mark = uplink_priority_mark();
  // Order matters: MARK and CLASSIFY let a packet go on to later rules, so the third rule sees the
  // mark the second has just set.
  const std::vector<std::vector<std::string>> rules = {
      {"PREROUTING", "-i", ifname, "-j", "MARK", "--set-mark", mark},
      {"POSTROUTING", "-o", ifname, "-j", "MARK", "--set-mark", mark},
      {"POSTROUTING", "-m", "mark", "--mark", mark, "-j", "CLASSIFY", "--set-class", "0:1"},
  };
  std::vector<const char*> tools = {"iptables"};
  if (nvram_match("ipv6_enable", "1")) tools.push_back("ip6tables");
  for (const char* tool : tools) {
    auto set = rules;
    // Added last so that its class 0:0 replaces the 0:1 which DHCPv6 requests got from the rule
    // before.
    if (std::string_view(tool) == "ip6tables")
      set.push_back({"POSTROUTING", "-o", ifname, "-p", "udp", "--dport", "547", "-j", "CLASSIFY", "--set-class", "0:0"});
    for (const auto& rule : set) {
      for (const char* verb : {"-D", "-A"}) {
        std::vector<std::string> argv = {tool, "-t", "mangle", verb};
        argv.insert(argv.end(), rule.begin(), rule.end());
        // A rule that is not there yet cannot be taken out: that message is not shown.
        nrv::run_argv(argv, verb[1] == 'D' ? ">/dev/null" : nullptr, 0, nullptr, false);
      }
    }
  }
}
