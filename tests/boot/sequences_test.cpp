// The start and stop sequences as their breadcrumb order, the steps between
// the first stage and the start sequence, the login banner, the kernel
// tuning before the start, and the host name in a UTS namespace.
#include <gtest/gtest.h>

#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "boot/boot.h"
#include "boot/boot_fixture.h"
#include "boot/sequence_steps.h"
#include "platform/sys/board.h"
#include "platform/sys/proc.h"
#include "platform/sys/root.h"
#include "store/nvram.h"

namespace {

using namespace nrv::test;

// The labels of the current run, in the order the steps were taken. crumbs_of empties it before a
// run and returns a copy, so a later run does not change a list a test already holds.
std::vector<std::string> g_crumbs;

// preinit_tuning on a kernel without the congestion-control list.
const std::string kTuning =
    "exec /etc/preinit\n"
    "write /proc/sys/net/ipv4/tcp_westwood 1\n"
    "write /proc/sys/net/ipv4/tcp_vegas_cong_avoid 0\n"
    "write /proc/sys/net/ipv4/tcp_bic 0\n"
    "write /proc/sys/net/ipv4/tcp_vegas_alpha 3\n"
    "write /proc/sys/net/ipv4/tcp_vegas_beta 3\n";

// Called for a step of a running sequence. The suffix marks a step that is named but not wired
// yet; labels_only takes it off again, and print shows it.
void observe(std::string_view label, bool waits) {
  g_crumbs.push_back(std::string(label) + (waits ? " (waits)" : ""));
}

// Runs a sequence in record mode (outside commands recorded too) and returns
// its breadcrumbs.
std::vector<std::string> crumbs_of(int (*sequence)()) {
  // Both variables must be set before the cached environment is dropped on the lines below;
  // otherwise the sequence could go on with the values of an earlier run and act on the machine
  // instead of recording.
  setenv("NRV_SYS", "record", 1);
  setenv("NRV_RECORD_COMMANDS", "1", 1);
  nrv::reset_environment_cache();
  // Cases write different board files under different roots, so what was detected for the last
  // root must not carry over into this run.
  nrv::board_reset_for_tests();
  g_crumbs.clear();
  nrv::boot::set_step_observer(observe);
  sequence();
  // The observer is in place only while the sequence runs, so a test that calls run_step directly
  // leaves no breadcrumbs behind.
  nrv::boot::set_step_observer(nullptr);
  unsetenv("NRV_RECORD_COMMANDS");
  return g_crumbs;
}

// Lets the expected orders name the steps only: "start_x (waits)" and "start_x" compare equal, so
// wiring a step later does not change those lists. The argument is a copy, and the caller's list
// keeps its suffixes.
std::vector<std::string> labels_only(std::vector<std::string> v) {
  for (auto& s : v)
    if (auto at = s.find(" (waits)"); at != std::string::npos) s.erase(at);
  return v;
}

// The lines of the sequences' own actions in the call log, without those of
// the wired steps (LAN, bridges, the uplink's firewall and its TCP tuning...),
// which their own tests check.
std::string own_calls(const std::string& calls) {
  // These are prefixes, matched at the start of a line. The blank after a LED number matters: "led
  // 1 " takes "led 1 0" but not "led 11 1". The "tcp_vegas" prefix covers three files, the switch
  // itself and its alpha and beta values. A new action of a sequence must be added here before the
  // tests can see it.
  static const char* const kOwn[] = {"exec /etc/", "exec startservice", "exec stopservices", "led 1 ",
                                     "led 16 ", "led 17 ", "led 18 ", "write /proc/sys/net/ipv4/tcp_westwood",
                                     "write /proc/sys/net/ipv4/tcp_vegas", "write /proc/sys/net/ipv4/tcp_bic"};
  std::string out;
  size_t pos = 0;
  while (pos < calls.size()) {
    size_t end = calls.find('\n', pos);
    // A last line without a line break runs to the end of the text. It still gets a line break in
    // the output, so the expected texts can end each line the same way.
    if (end == std::string::npos) end = calls.size();
    std::string line = calls.substr(pos, end - pos);
    for (const char* p : kOwn)
      if (line.rfind(p, 0) == 0) {
        out += line + "\n";
        // One match is enough; without this a line that fits two prefixes would be copied twice.
        break;
      }
    pos = end + 1;
  }
  return out;
}

void print(const char* name, const std::vector<std::string>& crumbs) {
  std::cout << name << ":";
  for (const auto& c : crumbs) std::cout << "\n  " << c;
  std::cout << "\n";
}

// The whole order is compared, so a step added, moved or dropped fails here. "start_setup_vlans"
// is expected twice, once before the bridges and once after the LAN.
TEST(Sequences, InitStartOrder) {
  TempRoot root;
  nvram_set("wl_lazy_wds", "1");
  auto crumbs = crumbs_of(start_init_start);
  print("init_start", crumbs);
  const std::vector<std::string> want = {
      "preinit_tuning", "start_conntrack", "start_jffs2", "start_syslog", "start_ipv6", "start_resetbutton",
      "start_setup_vlans", "start_bridging", "start_ubus", "start_lan", "start_setup_vlans", "start_bonding",
      "start_mkfiles", "start_stabridge", "start_vlantagging", "start_bridgesif", "start_usteer", "startservices",
      "sysup", "start_wan_boot", "start_ttraff", "radios_at_boot", "start_radio_on", "start_radio_timer",
      "start_chilli", "start_wifidog", "postinit", "start_httpd", "led_control", "stop_resetbutton",
      "start_resetbutton", "start_drivers", "start_reset_bootfails", "modules_wait"};
  EXPECT_EQ(labels_only(crumbs), want);
  // The log is filtered, so this pins only the sequence's own commands and their order: tuning
  // first, then the services, the postinit script, the LED, and last the wait for modules, which
  // is started as a command of its own.
  EXPECT_EQ(own_calls(root.calls()), kTuning +
            "exec startservices\n"
            "exec /etc/postinit\n"
            "led 1 1\n"
            "exec startservice_f modules_wait\n");
  // The sequence itself stores "sysup", and it copies the general "wl_lazy_wds" set above to the
  // key of the first radio.
  EXPECT_EQ(std::string(nvram_safe_get("sysup")), "1");
  EXPECT_EQ(std::string(nvram_safe_get("wl0_lazy_wds")), "1");
  EXPECT_EQ(root.log().find("no step"), std::string::npos) << root.log();
}

// Every process lookup of the start sequence (stops of daemons not running,
// the DHCP client, the LAN's helpers) is served by one reading of the
// process table.
TEST(Sequences, InitStartReadsTheProcessTableOnce) {
  TempRoot root;
  // The counters keep running across tests, so only the difference between the two snapshots
  // belongs to this sequence.
  const ProcessTableStats before = process_table_stats();
  crumbs_of(start_init_start);
  const ProcessTableStats after = process_table_stats();
  // Makes the next check mean something: with no more than one lookup, a single reading would
  // prove nothing about sharing the table.
  EXPECT_GT(after.lookups - before.lookups, 1u);
  EXPECT_LE(after.readings - before.readings, 1u);
}

// The stop order is compared in full like the start order. The DHCP client and the services go
// first, while the bridges and the LAN are still up.
TEST(Sequences, InitStopOrder) {
  TempRoot root;
  auto crumbs = crumbs_of(start_init_stop);
  print("init_stop", crumbs);
  const std::vector<std::string> want = {
      "kill_udhcpc", "stopservices", "stop_radio_timer", "stop_ttraff", "stop_wan", "stop_stabridge",
      "stop_bridging", "stop_bonding", "stop_bridgesif", "stop_vlantagging", "stop_usteer", "stop_ubus",
      "stop_lan", "stop_resetbutton", "stop_ipv6", "start_run_rc_shutdown"};
  EXPECT_EQ(labels_only(crumbs), want);
  // The shutdown scripts run last, after the LED goes off.
  EXPECT_EQ(own_calls(root.calls()), "exec stopservices\nled 1 0\n");
}

// The radios stay off only when both settings are "1"; either one at "0" turns them on. In the off
// case the LEDs 16 to 18 are also written, between the start of the services and the postinit
// script.
TEST(Sequences, RadiosAtBoot) {
  struct Case {
    const char* button;
    const char* boot_off;
    const char* step;
    const char* leds;
  };
  const Case cases[] = {{"1", "1", "start_radio_off", "led 16 1\nled 17 1\nled 18 1\n"},
                        {"1", "0", "start_radio_on", ""},
                        {"0", "1", "start_radio_on", ""}};
  for (const Case& c : cases) {
    TempRoot root;
    nvram_set("radiooff_button", c.button);
    nvram_set("radiooff_boot_off", c.boot_off);
    auto crumbs = labels_only(crumbs_of(start_init_start));
    auto at = std::find(crumbs.begin(), crumbs.end(), "radios_at_boot");
    ASSERT_NE(at, crumbs.end());
    // The choice shows as the step that directly follows "radios_at_boot". The check above ends
    // the test if that label is missing, so the iterator is not read at the end of the list.
    EXPECT_EQ(*(at + 1), c.step);
    EXPECT_EQ(own_calls(root.calls()), kTuning + "exec startservices\n" + c.leds +
                                "exec /etc/postinit\nled 1 1\nexec startservice_f modules_wait\n");
  }
}

// Every label a sequence names is in the wiring list; the list as it stands.
TEST(Sequences, WiringList) {
  // The two lists are only printed, to show the state of the wiring in the test's output. An entry
  // with a function to run counts as wired, one without as waiting.
  std::cout << "wired:";
  for (const auto& s : nrv::boot::wired_steps())
    if (s.run) std::cout << " " << s.label;
  std::cout << "\nwaiting:";
  for (const auto& s : nrv::boot::wired_steps())
    if (!s.run) std::cout << " " << s.label;
  std::cout << "\n";
  TempRoot root;
  // An unknown label gives -1 and a log line, while a known label that waits gives 0.
  // InitStartOrder relies on that log line to find misspelt labels.
  EXPECT_EQ(nrv::boot::run_step("start_nothing"), -1);
  EXPECT_NE(root.log().find("no step start_nothing"), std::string::npos);
  // This needs a label that still waits. Once "start_wan_boot" is wired, the call would run the
  // real step, so another waiting label has to take its place here.
  EXPECT_EQ(nrv::boot::run_step("start_wan_boot"), 0) << "a waiting step is skipped without error";
}

// Every entry of the wiring list is a step some sequence takes: no entry
// is kept that nothing runs.
TEST(Sequences, EveryWiredStepIsTaken) {
  std::set<std::string> taken;
  auto take = [&taken](int (*sequence)()) {
    for (const auto& label : labels_only(crumbs_of(sequence))) taken.insert(label);
  };
  // "start_radio_on" and "start_radio_off" exclude each other in one run, so the start sequence is
  // taken once with each setting to collect both labels.
  for (const char* radios_off : {"0", "1"}) {
    TempRoot root;
    nvram_set("radiooff_button", "1");
    nvram_set("radiooff_boot_off", radios_off);
    take(start_init_start);
  }
  TempRoot root;
  take(start_init_stop);
  take(start_post_sysinit);
  for (const auto& s : nrv::boot::wired_steps()) EXPECT_TRUE(taken.count(s.label)) << s.label << " is never taken";
}

// Here the whole call log is compared, not the filtered one, so any further recorded call of any
// step fails the test. Forwarding is written before the tuning, and the host name comes last.
TEST(Sequences, PostSysinit) {
  TempRoot root;
  root.write("/etc/board", "brand=23318\nname=Gateworks Avila GW2348-4\n");
  nvram_set("router_name", "gw");
  auto crumbs = crumbs_of(start_post_sysinit);
  EXPECT_EQ(labels_only(crumbs),
            (std::vector<std::string>{"ntp_leds", "start_nvram", "vlan2hwname", "start_restore_defaults",
                                      "set_ip_forward", "preinit_tuning", "start_conntrack", "dirty_writeback",
                                      "start_mkfiles", "start_hostname", "stop_httpd", "loginprompt"}));
  EXPECT_EQ(root.calls(),
            "led 0 0\nled 8 1\nled 9 1\nled 1 1\nled 6 1\nled 11 1\nled 12 1\nled 13 1\nled 4 1\nled 3 1\n"
            "led 7 1\nled 16 1\nled 17 1\nled 18 1\n"
            "write /proc/sys/net/ipv4/ip_forward 1\n" +
                kTuning +
            "write /proc/sys/vm/dirty_writeback_centisecs 1500\n"
            "hostname gw\n");
  EXPECT_EQ(std::string(nvram_safe_get("ntp_done")), "0");
  EXPECT_EQ(std::string(nvram_safe_get("vlan2hwname")), "et0");
  EXPECT_EQ(root.read("/tmp/loginprompt"),
            "Norvane v3.0-r58892 std (c) 2024 The Norvane developers\n"
            "Release: 12/25/24\n"
            "Board: Gateworks Avila GW2348-4\n");
}

// A set alternate name replaces the board's name. An empty one, or one with a line break, which
// would add a line to the banner, falls back to the name in the board file.
TEST(Sequences, LoginPromptBoardName) {
  struct Case {
    const char* alternate;  // null: unset
    const char* shown;
  };
  const Case cases[] = {{nullptr, "Gateworks Cambria GW2350"},
                        {"My Router", "My Router"},
                        {"", "Gateworks Cambria GW2350"},
                        {"two\nlines", "Gateworks Cambria GW2350"}};
  for (const Case& c : cases) {
    TempRoot root;
    root.write("/etc/board", "brand=1\nname=Gateworks Cambria GW2350\n");
    // A null case leaves the key unset, which is not the same input as the empty string in the
    // third case, though both show the board's name.
    if (c.alternate) nvram_set("alternate_name", c.alternate);
    crumbs_of(start_post_sysinit);
    EXPECT_EQ(root.read("/tmp/loginprompt"), std::string("Norvane v3.0-r58892 std (c) 2024 The Norvane developers\n"
                                                         "Release: 12/25/24\nBoard: ") +
                                                 c.shown + "\n");
  }
}

// With the kernel's list file present there is one write, of the chosen name, "westwood" when
// unset. Without it each of the three old switches is written, 1 for the chosen one and 0 for the
// others, and the two vegas values are written as 3 whatever was chosen.
TEST(Sequences, CongestionControl) {
  struct Case {
    const char* setting;
    bool modern;
    std::string writes;
  };
  const Case cases[] = {
      {nullptr, true, "write /proc/sys/net/ipv4/tcp_congestion_control westwood\n"},
      {"bbr", true, "write /proc/sys/net/ipv4/tcp_congestion_control bbr\n"},
      {"bic", false,
       "write /proc/sys/net/ipv4/tcp_westwood 0\nwrite /proc/sys/net/ipv4/tcp_vegas_cong_avoid 0\n"
       "write /proc/sys/net/ipv4/tcp_bic 1\nwrite /proc/sys/net/ipv4/tcp_vegas_alpha 3\n"
       "write /proc/sys/net/ipv4/tcp_vegas_beta 3\n"},
      {"vegas", false,
       "write /proc/sys/net/ipv4/tcp_westwood 0\nwrite /proc/sys/net/ipv4/tcp_vegas_cong_avoid 1\n"
       "write /proc/sys/net/ipv4/tcp_bic 0\nwrite /proc/sys/net/ipv4/tcp_vegas_alpha 3\n"
       "write /proc/sys/net/ipv4/tcp_vegas_beta 3\n"},
  };
  for (const Case& c : cases) {
    TempRoot root;
    if (c.setting) nvram_set("tcp_congestion_control", c.setting);
    // The presence of this file is what tells the two kinds of kernel apart. Its content names
    // neither "westwood" nor "bbr", and both are still written: the setting is not checked against
    // the list.
    if (c.modern) root.write("/proc/sys/net/ipv4/tcp_available_congestion_control", "reno cubic");
    // The lambda captures nothing, so it converts to the plain function pointer crumbs_of takes.
    // That way the tuning runs alone in record mode, and the full call log can be compared.
    crumbs_of([] {
      preinit_tuning();
      return 0;
    });
    EXPECT_EQ(root.calls(), "exec /etc/preinit\n" + c.writes) << (c.setting ? c.setting : "(unset)");
  }
}

// The restart has to copy the setting too, not only the full start sequence.
TEST(Sequences, InitRestartCopiesLazyWds) {
  TempRoot root;
  nvram_set("wl_lazy_wds", "2");
  start_init_restart();
  EXPECT_EQ(std::string(nvram_safe_get("wl0_lazy_wds")), "2");
}

// The names are set by system calls, and only names reach the kernel: a
// value that is no host or domain name (blanks, shell characters, a line
// break) leaves the default, with a log line.
TEST(Sequences, HostNameInAUtsNamespace) {
  if (!can_use_netns()) GTEST_SKIP() << "needs root for a UTS namespace";
  struct Case {
    const char* router_name;
    const char* domain;
    const char* shown;
    // The text the log must contain. When it is empty the log is not looked at. In the case with
    // two bad values only the message about the host name is checked.
    const char* log;
  };
  const char* bad_name = "init: router_name is not a host name, using norvane\n";
  const char* bad_domain = "init: wan_domain is not a domain name, not set\n";
  const Case cases[] = {{"gw-1", "lan.example", "gw-1\nlan.example\n", ""},
                        {"home gw; touch /tmp/owned", "lan.example", "norvane\nlan.example\n", bad_name},
                        {"gw\n$(id)", "lan\n$(id)", "norvane\n(none)\n", bad_name},
                        {"gw", "lan example", "gw\n(none)\n", bad_domain},
                        {"", "", "norvane\n(none)\n", ""}};
  for (const Case& c : cases) {
    TempRoot root;
    nvram_set("router_name", c.router_name);
    nvram_set("wan_domain", c.domain);
    // The command runs in a UTS namespace of its own, so the names of the machine running the
    // tests do not change. A new namespace starts with a copy of the old names; the domain is
    // therefore first set to "(none)", or a case that expects no domain would show the machine's
    // own. The service's path goes in through the environment, so the shell does not take it
    // apart.
    auto r = run_program({"unshare", "-u", "/bin/sh", "-c",
                          "echo '(none)' > /proc/sys/kernel/domainname; \"$SVC\" hostname start && cat /proc/sys/kernel/hostname "
                          "/proc/sys/kernel/domainname"},
                         {{"SVC", service_bin()}, {"NRV_ROOT", root.path()}});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.shown);
    if (*c.log) {
      EXPECT_NE(root.log().find(c.log), std::string::npos) << root.log();
    }
  }
}

}  // namespace
