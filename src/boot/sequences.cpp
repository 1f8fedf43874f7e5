// The steps between the first stage and the start sequence, the start and
// stop sequences of the router, and the small rows used on the way.
#include <signal.h>

#include <string>

#include "boot/boot.h"
#include "boot/sequence_steps.h"
#include "platform/sys/board.h"
#include "platform/sys/exec.h"
#include "platform/sys/files.h"
#include "platform/sys/log.h"
#include "platform/sys/proc.h"
#include "platform/sys/scripts.h"
#include "platform/sys/system.h"
#include "router/host_names.h"
#include "router/user_scripts.h"
#include "store/nvram.h"
#include "text/text.h"
#include "text/validate.h"

namespace nrv::boot {
namespace {

// Runs the router's post-first-stage, start and stop sequences as ordered tables that run_sequence
// walks from top to bottom. An entry with a null function is looked up by its label in the wiring
// list; the others call a small action defined here. Step results are dropped, so a failed step
// does not hold back the next, and the entry points at the end report 0 whatever happened. Steps
// pass state on through settings and files, which makes the table order part of the behaviour. TCP
// tuning runs in both the post-sysinit and the start table.
constexpr const char* kBuild = "58892";
constexpr const char* kFlavour = "std";

// Shared by the start sequence and start_init_restart, so a changed wl_lazy_wds reaches wl0
// without a full start.
int copy_lazy_wds() { return nvram_set("wl0_lazy_wds", nvram_safe_get("wl_lazy_wds")); }

// A SequenceStep needs a function returning int, and preinit_tuning returns nothing, so the result
// of the copy stands for both.
int own_preinit_tuning() {
  preinit_tuning();
  return copy_lazy_wds();
}

int run_startservices() { return eval_va("startservices"); }
int run_stopservices() { return eval_va("stopservices"); }
// Set between startservices and start_wan_boot in the start table, so the uplink and everything
// after it run with sysup at 1.
int set_sysup() { return nvram_seti("sysup", 1); }

// Radios off at boot only when the radio button is used and asks for it.
int radios_at_boot() {
  // Both settings must be 1. With radiooff_button at 1 and radiooff_boot_off at 0 the test fails
  // and the radios are turned on as usual.
  if (nvram_matchi("radiooff_button", 1) && nvram_matchi("radiooff_boot_off", 1)) {
    // run_step sets its own breadcrumb, so a crash in here is reported under start_radio_off and
    // not under radios_at_boot.
    run_step("start_radio_off");
    for (int led : {16, 17, 18}) led_control(led, 1);
    return 0;
  }
  return run_step("start_radio_on");
}

int start_postinit() { return start_script("/etc/postinit"); }

int leds_booted() { return led_control(1, 1); }
int late_start() { return eval_va("startservice_f", "modules_wait"); }
int kill_dhcp_clients() {
  // SIGKILL cannot be caught, so the clients end without running their own exit handling, such as
  // giving back a lease.
  killall("udhcpc", SIGKILL);
  return 0;
}

// clang-format off
constexpr SequenceStep kInitStart[] = {
    {"preinit_tuning",        own_preinit_tuning},
    {"start_jffs2",           nullptr},
    {"start_syslog",          nullptr},
    {"start_ipv6",            nullptr},
    {"start_resetbutton",     nullptr},
    {"start_setup_vlans",     nullptr},
    {"start_bridging",        nullptr},
    {"start_ubus",            nullptr},
    {"start_lan",             nullptr},
    {"start_setup_vlans",     nullptr},
    {"start_bonding",         nullptr},
    {"start_mkfiles",         nullptr},
    {"start_stabridge",       nullptr},
    {"start_vlantagging",     nullptr},
    {"start_bridgesif",       nullptr},
    {"start_usteer",          nullptr},
    {"startservices",         run_startservices},
    {"sysup",                 set_sysup},
    {"start_wan_boot",        nullptr},
    {"start_ttraff",          nullptr},
    {"radios_at_boot",        radios_at_boot},
    {"start_radio_timer",     nullptr},
    {"start_chilli",          nullptr},
    {"start_wifidog",         nullptr},
    {"postinit",              start_postinit},
    {"start_httpd",           nullptr},
    {"led_control",           leds_booted},
    {"stop_resetbutton",      nullptr},
    {"start_resetbutton",     nullptr},
    {"start_drivers",         nullptr},
    {"start_reset_bootfails", nullptr},
    {"modules_wait",          late_start},
};

// The DHCP clients and services go first, and the interfaces are taken down after them. The
// owner's shutdown script comes last, when stop_wan and stop_lan have already run, so it cannot
// count on the network.
constexpr SequenceStep kInitStop[] = {
    {"kill_udhcpc",           kill_dhcp_clients},
    {"stopservices",          run_stopservices},
    {"stop_radio_timer",      nullptr},
    {"stop_ttraff",           nullptr},
    {"stop_wan",              nullptr},
    {"stop_stabridge",        nullptr},
    {"stop_bridging",         nullptr},
    {"stop_bonding",          nullptr},
    {"stop_bridgesif",        nullptr},
    {"stop_vlantagging",      nullptr},
    {"stop_usteer",           nullptr},
    {"stop_ubus",             nullptr},
    {"stop_lan",              nullptr},
    {"stop_resetbutton",      nullptr},
    {"stop_ipv6",             nullptr},
    {"start_run_rc_shutdown", nullptr},
};
// clang-format on

// The login banner; the alternate name when one is set and it is one line
// of text.
int write_loginprompt() {
  // The board's own name is the fallback: it stays when alternate_name is empty or refused by
  // safe_text, so the "Board:" line is written in either case.
  std::string board = getRouterName();
  if (!nvram_empty("alternate_name")) {
    const char* alt = nvram_safe_get("alternate_name");
    if (safe_text(alt))
      board = alt;
    else
      nrv_loginfo("init", "alternate_name is not one line of text, not shown");
  }
  std::string text = format("Norvane v3.0-r%s %s (c) 2024 The Norvane developers\n", kBuild, kFlavour);
  text += "Release: 12/25/24\n";
  text += "Board: " + board + "\n";
  return write_file("/tmp/loginprompt", text, 0644);
}

int board_ntp_leds() {
  // Settings outlive a reboot, so a value left by the last run has to be cleared before this boot
  // sets the clock.
  nvram_set("ntp_done", "0");
  led_control(0, 0);
  for (int led : {8, 9, 1, 6, 11, 12, 13, 4, 3, 7, 16, 17, 18}) led_control(led, 1);
  return 0;
}

int vlan2_name() {
  int brand = getRouterBrand();
  // On other brands vlan2hwname keeps the value it already had.
  if (brand == 23318 || brand == 18199) nvram_set("vlan2hwname", "et0");
  return 0;
}

int dirty_writeback() {
  // The kernel counts this in hundredths of a second, so the fallback of 1500 wakes the writeback
  // threads every 15 seconds.
  return writeprocsys("vm/dirty_writeback_centisecs", nvram_default_get("vm.dirty_writeback_centisecs", "1500"));
}

int enable_ip_forward() { return writeprocsysnet("ipv4/ip_forward", "1"); }

// The post-sysinit variant: unlike own_preinit_tuning it leaves wl0_lazy_wds alone.
int own_tuning() {
  preinit_tuning();
  return 0;
}

// clang-format off
constexpr SequenceStep kPostSysinit[] = {
    {"ntp_leds",               board_ntp_leds},
    {"start_nvram",            nullptr},
    {"vlan2hwname",            vlan2_name},
    {"start_restore_defaults", nullptr},
    {"set_ip_forward",         enable_ip_forward},
    {"preinit_tuning",         own_tuning},
    {"dirty_writeback",        dirty_writeback},
    {"start_mkfiles",          nullptr},
    {"start_hostname",         nullptr},
    {"stop_httpd",             nullptr},
    {"loginprompt",            write_loginprompt},
};
// clang-format on

}  // namespace
}  // namespace nrv::boot

using nrv::boot::run_sequence;

void preinit_tuning() {
  // Runs ahead of the writes below, so where both touch the same kernel value the one from the
  // settings wins.
  eval_va("/etc/preinit");
  nrv::boot::run_step("start_conntrack");
  const char* cc = nvram_default_get("tcp_congestion_control", "westwood");
  // Kernels with pluggable congestion control have this file and take the algorithm by name. The
  // kernel rejects a name it does not offer and keeps its current one. Without the file, each
  // algorithm has its own switch.
  if (f_exists("/proc/sys/net/ipv4/tcp_available_congestion_control")) {
    writeprocsysnet("ipv4/tcp_congestion_control", cc);
    return;
  }
  // One switch ends up on: "westwood" writes 1, 0, 0 to westwood, vegas and bic; "bic" writes 0,
  // 0, 1; another name, such as "cubic", writes 0, 1, 0 and so selects vegas.
  std::string_view c = cc;
  writeprocsysnet("ipv4/tcp_westwood", c == "westwood" ? "1" : "0");
  writeprocsysnet("ipv4/tcp_vegas_cong_avoid", c == "westwood" || c == "bic" ? "0" : "1");
  writeprocsysnet("ipv4/tcp_bic", c == "bic" ? "1" : "0");
  // Written whichever algorithm was chosen; the two values matter to vegas alone.
  writeprocsysnet("ipv4/tcp_vegas_alpha", nvram_default_get("net.ipv4.vegas_alpha", "3"));
  writeprocsysnet("ipv4/tcp_vegas_beta", nvram_default_get("net.ipv4.vegas_beta", "3"));
}

int start_post_sysinit() {
  run_sequence(nrv::boot::kPostSysinit);
  return 0;
}

int start_init_start() {
  run_sequence(nrv::boot::kInitStart);
  return 0;
}

int start_init_stop() {
  run_sequence(nrv::boot::kInitStop);
  return 0;
}

// Despite the name, neither the stop nor the start table is run.
int start_init_restart() { return nrv::boot::copy_lazy_wds(); }

int start_hostname() { return set_host_domain_name(); }

int start_wanup() { return run_custom_scripts(".wanup"); }
