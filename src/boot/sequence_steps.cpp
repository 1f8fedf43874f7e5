// THE wiring list of the boot sequences: every function of another subsystem
// that post_sysinit, init_start, init_stop and preinit_tuning call, with its
// breadcrumb label. A null function waits for the row that supplies it and
// is skipped; wiring it is one edit here (include its header, name it).
#include "boot/sequence_steps.h"

#include <cstring>

#include "boot/accounts.h"
#include "boot/boot.h"
#include "boot/defaults.h"
#include "boot/drivers.h"
#include "boot/migration.h"
#include "daemons/daemons.h"
#include "daemons/portals.h"
#include "daemons/stops.h"
#include "firewall/firewall.h"
#include "lan/lan.h"
#include "netservices/ipv6.h"
#include "platform/sys/airbag.h"
#include "platform/sys/log.h"
#include "storage/storage.h"
#include "wan/wan.h"
#include "wireless/wireless.h"

namespace nrv::boot {
namespace {

// clang-format off
constexpr WiredStep kWired[] = {
    // settings, defaults, accounts, drivers (boot)
    {"start_nvram",            start_nvram},
    {"start_restore_defaults", start_restore_defaults},
    {"start_mkfiles",          start_mkfiles},
    {"start_drivers",          start_drivers},
    {"start_hostname",         start_hostname},
    {"start_run_rc_shutdown",  start_run_rc_shutdown},
    {"start_reset_bootfails",  start_reset_bootfails},
    // kernel tuning (firewall)
    {"start_conntrack",        start_conntrack},
    // storage, logging, IPv6
    {"start_jffs2",            start_jffs2},
    {"start_syslog",           start_syslog},
    {"start_ipv6",             start_ipv6},
    {"stop_ipv6",              stop_ipv6},
    // daemons
    {"start_resetbutton",      start_resetbutton},
    {"stop_resetbutton",       stop_resetbutton},
    {"start_httpd",            start_httpd},
    {"stop_httpd",             stop_httpd},
    {"start_ttraff",           start_ttraff},
    {"stop_ttraff",            stop_ttraff},
    {"start_chilli",           start_chilli},
    {"start_wifidog",          start_wifidog},
    // LAN, switch, bridges
    {"start_setup_vlans",      start_setup_vlans},
    {"start_bridging",         start_bridging},
    {"stop_bridging",          stop_bridging},
    {"start_lan",              start_lan},
    {"stop_lan",               stop_lan},
    {"start_bonding",          start_bonding},
    {"stop_bonding",           stop_bonding},
    {"start_stabridge",        start_stabridge},
    {"stop_stabridge",         stop_stabridge},
    {"start_vlantagging",      start_vlantagging},
    {"stop_vlantagging",       stop_vlantagging},
    {"start_bridgesif",        start_bridgesif},
    {"stop_bridgesif",         stop_bridgesif},
    // wireless
    {"start_ubus",             start_ubus},
    {"stop_ubus",              stop_ubus},
    {"start_usteer",           start_usteer},
    {"stop_usteer",            stop_usteer},
    {"start_radio_on",         start_radio_on},
    {"start_radio_off",        start_radio_off},
    {"start_radio_timer",      start_radio_timer},
    {"stop_radio_timer",       stop_radio_timer},
    // uplink
    {"start_wan_boot",         start_wan_boot},
    {"stop_wan",               stop_wan},
};
// clang-format on

StepObserver g_observer = nullptr;

const WiredStep* find(const char* label) {
  for (const WiredStep& s : kWired)
    if (std::strcmp(s.label, label) == 0) return &s;
  return nullptr;
}

}  // namespace

std::span<const WiredStep> wired_steps() { return kWired; }

int run_step(const char* label) {
  const WiredStep* s = find(label);
  if (!s) {
    nrv_loginfo("init", "no step %s", label);
    return -1;
  }
  airbag_setpostinfo(label);
  if (g_observer) g_observer(label, s->run == nullptr);
  return s->run ? s->run() : 0;
}

void run_sequence(std::span<const SequenceStep> steps) {
  for (const SequenceStep& s : steps) {
    if (!s.own) {
      run_step(s.label);
      continue;
    }
    airbag_setpostinfo(s.label);
    if (g_observer) g_observer(s.label, false);
    s.own();
  }
}

void set_step_observer(StepObserver observer) { g_observer = observer; }

}  // namespace nrv::boot
