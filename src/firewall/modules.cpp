// Netfilter modules: the set every ruleset needs and the PPTP pass-through helpers.
#include "daemons/deps.h"
#include "daemons/stops.h"
#include "firewall/firewall.h"
#include "platform/sys/log.h"
#include "platform/sys/modules.h"
#include "store/nvram.h"

int start_loadfwmodules() {
  insmod("iptable_raw iptable_mangle nf_conntrack_h323 xt_NFLOG xt_length xt_REDIRECT xt_CT xt_limit xt_TCPMSS "
         "xt_connbytes xt_connlimit xt_CLASSIFY xt_recent xt_conntrack xt_state xt_string xt_LOG xt_iprange "
         "xt_tcpmss xt_NETMAP compat_xtables ipt_MASQUERADE iptable_filter nf_reject_ipv4 ipt_REJECT nf_nat_h323 "
         "ipt_TRIGGER nf_nat_masquerade_ipv4 ipt_ah");
  return 0;
}

// Each helper under its current name and its old "ip_*" name: a kernel has
// one of the two, so a helper counts as loaded when either loads.
int start_vpn_modules() {
  stop_vpn_modules();
  if (nvram_matchi("pptp_pass", 1)) {
    static const char* const kHelpers[][2] = {
        {"nf_conntrack_proto_gre", "ip_conntrack_proto_gre"},
        {"nf_nat_proto_gre", "ip_nat_proto_gre"},
        {"nf_conntrack_pptp", "ip_conntrack_pptp"},
        {"nf_nat_pptp", "ip_nat_pptp"},
    };
    for (const auto& h : kHelpers) {
      bool loaded = insmod(h[0]) == 0 || insmod(h[1]) == 0;
      nrv_loginfo("vpn modules", "%s %s", h[0], loaded ? "successfully loaded" : "could not be loaded");
    }
  }
  // What was loaded matches "pptp_pass" now: the next firewall run need not
  // load it again (the stop above forgot the recorded value).
  nvram_states(vpn_modules_deps());
  return 0;
}
