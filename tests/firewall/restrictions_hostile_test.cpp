// Hostile values in the access-restriction fields: each case adds one bad
// value to a clean restriction. The ruleset must come out exactly as the
// clean one's (the bad item skipped, the rest kept), load for real, hold no
// unconditional ACCEPT, and the log must name the key. A schedule or a rule
// record that cannot be read switches the rule off and adds nothing.
#include <gtest/gtest.h>

#include "store/nvram.h"
#include "support/fw_support.h"
#include "support/testenv.h"

namespace {

namespace tfw = nrv::test::fw;
using Settings = std::vector<std::pair<std::string, std::string>>;

const Settings kBaseline = {
    {"wan_proto", "dhcp"}, {"wan_ifname", "eth0"}, {"wan_ipaddr", "203.0.113.2"}, {"lan_ifname", "br0"},
    {"lan_ipaddr", "192.168.1.1"}, {"lan_netmask", "255.255.255.0"}, {"sshd_port", "22"},
    {"filter_rule1", "$STAT:2$NAME:base$IF:br0$$"}, {"filter_tod1", "8:00 17:00 1-5"},
    {"filter_ip_grp1", "20 30-31"}, {"filter_mac_grp1", "00:11:22:33:44:55"}, {"filter_dport_grp1", "tcp:80:80"},
    {"filter_port_grp1", "ftp"}, {"filter_web_host1", "example.com<&nbsp;>"}, {"filter_web_url1", "/ads<&nbsp;>"},
};

const std::map<std::string, std::string> kEnv = {
    {"ifaces", "lo eth0 br0"}, {"bridges", "br0"}, {"wan", "eth0"}, {"wan_addr", "203.0.113.2"}, {"now", "3 12:00"}};

struct Hostile {
  const char* what;
  const char* key;
  const char* value;
  bool append;            // added to the baseline's value (after a blank for lists)
  const char* logged;     // the key the log names
};

const Hostile kCases[] = {
    {"quote, newline and a rule in a web host", "filter_web_host1", "ev\"il.com\n-A INPUT -j ACCEPT<&nbsp;>", true,
     "filter_web_host1"},
    {"backslash in a web host", "filter_web_host1", "a\\b.com<&nbsp;>", true, "filter_web_host1"},
    {"200-byte URL", "filter_web_url1", "/aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa<&nbsp;>",
     true, "filter_web_url1"},
    {"empty items and bare schemes", "filter_web_url1", "<&nbsp;><&nbsp;>https://<&nbsp;>http://<&nbsp;>", true,
     "filter_web_url1"},
    {"short MAC and option words", "filter_mac_grp1", "00:11:22:33:44 -j ACCEPT", true, "filter_mac_grp1"},
    {"MAC with a quote", "filter_mac_grp1", "00:11:22:33:44:5\"", true, "filter_mac_grp1"},
    {"addresses out of range and shapes", "filter_ip_grp1", "300 5-3 1.2.3.4-1.2.3 a-b 20;reboot 192.168.1.1/0", true,
     "filter_ip_grp1"},
    {"ports out of range, reversed, other protocols", "filter_dport_grp1", "tcp:80:70000 tcp:90:80 icmp:1:2 tcp:80",
     true, "filter_dport_grp1"},
    {"newline inside a port entry", "filter_dport_grp1", "tcp:8\n1:81", true, "filter_dport_grp1"},
    {"own service with rule text as its ports", "filter_services",
     "$NAME:003:bad$PROT:003:tcp$PORT:027:80 -j ACCEPT -A INPUT -p tcp", false, "filter_services"},
    {"own service whose length runs past its end", "filter_services", "$NAME:099:bad$PROT:003:tcp$PORT:002:80", false,
     "filter_services"},
    {"own service with a quote in its name", "filter_services", "$NAME:004:ba\"d$PROT:003:tcp$PORT:002:80", false,
     "filter_services"},
    {"interfaces that cannot stand in a rule", "filter_rule1", "$STAT:2$NAME:base$IF:br0 e+ -x br\"0$$", false,
     "filter_rule1"},
};

Settings with(const Hostile& h) {
  Settings s = kBaseline;
  bool done = false;
  for (auto& [k, v] : s)
    if (k == h.key) {
      v = h.append ? v + (v.ends_with("<&nbsp;>") ? "" : " ") + h.value : h.value;
      done = true;
    }
  if (!done) s.emplace_back(h.key, h.value);
  // The own services are named by the rule.
  if (std::string_view(h.key) == "filter_services")
    for (auto& [k, v] : s)
      if (k == "filter_port_grp1") v += "<&nbsp;>bad<&nbsp;>ba\"d";
  return s;
}

nrv::fw::Rules generate(const Settings& s) {
  tfw::apply_settings(s);
  return nrv::fw::generate(tfw::env_of(kEnv));
}

TEST(RestrictionHostile, BadItemIsSkippedAndTheRestStands) {
  std::string baseline;
  {
    nrv::test::TempRoot root;
    baseline = generate(kBaseline).text;
  }
  for (const char* line : {"-A lan2wan -j grp_1", "-A grp_1 -i br0 -s 192.168.1.20 -j advgrp_1",
                           "-A grp_1 -i br0 -m mac --mac-source 00:11:22:33:44:55 -j advgrp_1",
                           "-A grp_1 -i br0 -p tcp --dport 80:80 -j advgrp_1", "-A advgrp_1 -p tcp --dport 20:21 -j DROP",
                           "--string \"example.com\"", "--string \"/ads\""})
    ASSERT_NE(baseline.find(line), std::string::npos) << line << "\n" << baseline;
  bool netns = nrv::test::can_use_netns();
  for (const auto& h : kCases) {
    SCOPED_TRACE(h.what);
    nrv::test::TempRoot root;
    nrv::fw::Rules r = generate(with(h));
    EXPECT_EQ(r.text, baseline);
    EXPECT_NE(root.log().find(std::string("skipping ") + h.logged), std::string::npos) << root.log();
    if (!netns) continue;
    tfw::Load l = tfw::load_in_netns("legacy", r.text);
    EXPECT_EQ(l.status, 0) << l.err;
    EXPECT_FALSE(tfw::unconditional_accept(l.save)) << l.save;
  }
  if (!netns) GTEST_SKIP() << "rulesets compared; loading them needs root and network namespaces";
}

// A schedule or a record that cannot be read: the rule is off (no jump, or
// no rules behind it), cron gets no line, and nothing else changes.
TEST(RestrictionHostile, UnreadableScheduleOrRecordSwitchesTheRuleOff) {
  struct Off {
    const char* what;
    const char* key;
    const char* value;
    const char* gone;  // what the rule no longer has
  };
  for (const Off& o : {Off{"a cron line in the schedule", "filter_tod1", "8:00 17:00 1-5\n* * * * * root reboot",
                           "-A lan2wan -j grp_1\n"},
                       Off{"a rule in the state field", "filter_rule1", "$STAT:2\n-A INPUT -j ACCEPT$IF:br0$$",
                           "-A grp_1 "}}) {
    SCOPED_TRACE(o.what);
    nrv::test::TempRoot root;
    Settings s = kBaseline;
    for (auto& [k, v] : s)
      if (k == o.key) v = o.value;
    nrv::fw::Rules r = generate(s);
    EXPECT_EQ(r.text.find(o.gone), std::string::npos) << r.text;
    EXPECT_EQ(r.text.find("-A INPUT -j ACCEPT"), std::string::npos);
    for (const auto& [path, content] : r.files) EXPECT_EQ(content.find("reboot"), std::string::npos) << path;
    if (!nrv::test::can_use_netns()) continue;
    tfw::Load l = tfw::load_in_netns("legacy", r.text);
    EXPECT_EQ(l.status, 0) << l.err;
    EXPECT_FALSE(tfw::unconditional_accept(l.save)) << l.save;
  }
}

}  // namespace
