// Band steering: which SSIDs are steered, the daemon's JSON (parsed back
// with json-c, hostile SSIDs held exactly), and the start's commands.
#include <gtest/gtest.h>
#include <json-c/json.h>

#include <map>

#include "platform/sys/board.h"
#include "platform/sys/root.h"
#include "store/nvram.h"
#include "support/testenv.h"
#include "wireless/steering.h"

namespace {

using nrv::test::TempRoot;

// Writes into the store of the current TempRoot, so a test makes its root first.
void set(const std::map<std::string, std::string>& kv) {
  for (const auto& [k, v] : kv) nvram_set(k, v);
}

// Two radios, both steered, with the same SSID; a steered vif and one that
// is not; a radio switched off.
void two_radios(const TempRoot& root) {
  // Three radios, so that wlan2 exists and is left out for being disabled, not for being absent.
  root.write("/etc/board", "radios=3\n");
  nrv::board_reset_for_tests();  // an earlier test in this process may have read another board
  set({{"wlan0_ssid", "home"},     {"wlan0_80211k", "1"},    {"wlan0_80211v", "1"},  {"wlan0_usteer", "1"},
       {"wlan1_ssid", "home"},     {"wlan1_80211k", "1"},    {"wlan1_80211v", "1"},  {"wlan1_usteer", "1"},
       {"wlan0_vifs", "wlan0.1 wlan0.2"},
       {"wlan0.1_mode", "ap"},     {"wlan0.1_ssid", "guest"}, {"wlan0.1_80211k", "1"}, {"wlan0.1_80211v", "1"},
       {"wlan0.1_usteer", "1"},
       {"wlan0.2_mode", "ap"},     {"wlan0.2_ssid", "lab"},   {"wlan0.2_80211k", "1"}, {"wlan0.2_80211v", "0"},
       {"wlan0.2_usteer", "1"},
       {"wlan2_net_mode", "disabled"}, {"wlan2_ssid", "off"}, {"wlan2_80211k", "1"},   {"wlan2_80211v", "1"},
       {"wlan2_usteer", "1"}});
}

// Filled by record_wait, which as a plain function has nowhere else to keep the names. It outlives
// a test, so it is cleared before use.
std::vector<std::string> waited;
void record_wait(const std::string& ifname) { waited.push_back(ifname); }

TEST(Steering, SsidsOnceEachInRadioOrder) {
  TempRoot root;
  two_radios(root);
  waited.clear();
  // "home" comes from wlan0 and is not repeated for wlan1, and "guest" comes from wlan0.1. "lab"
  // is missing because wlan0.2 has 80211v off, and "off" because wlan2 is disabled.
  EXPECT_EQ(nrv::wl::steered_ssids(record_wait), (std::vector<std::string>{"home", "guest"}));
  // The wait is for each steered access point, not each SSID: wlan1 is waited for although its
  // SSID is already in the list.
  EXPECT_EQ(waited, (std::vector<std::string>{"wlan0", "wlan0.1", "wlan1"}));
}

TEST(Steering, JsonMembersInOrderAndHostileSsidsHeldExactly) {
  TempRoot root;
  set({{"usteer_ipv6", "1"}, {"ipv6_enable", "0"}, {"usteer_min_snr", "20"}, {"usteer_prefer_5ghz", "1"}});
  // These try to end the string, close the list and add a member, and also cover a backslash, line
  // breaks, control bytes, valid UTF-8, bytes that are not UTF-8, and slashes.
  const std::vector<std::string> ssids = {"a\",\"b",       "x\"]}, \"syslog\": false", "back\\slash", "line\nfeed\ttab",
                                          "caf\xc3\xa9",    "\x01\x1f control",          "\xff\xfe not utf-8",
                                          "/slash/"};
  std::string text = nrv::wl::usteer_config_json(ssids);
  // A newline within an SSID has to be escaped too, since the document is recorded as part of one
  // command line.
  EXPECT_EQ(text.find('\n'), std::string::npos) << "one line";
  json_object* doc = json_tokener_parse(text.c_str());
  ASSERT_NE(doc, nullptr) << text;
  std::vector<std::string> keys;
  // The macro declares key and value itself and walks the members in the order they were added,
  // which the index checks below rely on.
  json_object_object_foreach(doc, key, value) {
    (void)value;
    keys.emplace_back(key);
  }
  // An assertion, because the fixed indexes below need all 44 members. The last three are 41 to
  // 43, so prefer_he at 40 stands right before "interfaces". A new member changes these numbers.
  ASSERT_EQ(keys.size(), 44u);
  EXPECT_EQ(keys.front(), "syslog");
  EXPECT_EQ(keys[1], "debug_level");
  EXPECT_EQ(keys[40], "prefer_he");
  EXPECT_EQ((std::vector<std::string>(keys.end() - 3, keys.end())),
            (std::vector<std::string>{"interfaces", "ssid_list", "event_log_types"}));
  // Only borrowed from the document by each lookup: it is never released by itself and is not
  // valid after the document is put.
  json_object* v = nullptr;
  ASSERT_TRUE(json_object_object_get_ex(doc, "syslog", &v));
  EXPECT_TRUE(json_object_get_boolean(v));
  ASSERT_TRUE(json_object_object_get_ex(doc, "ipv6", &v));  // IPv6 off on the router
  // Checked apart from the value, because json-c would also turn a number 0 into false.
  EXPECT_EQ(json_object_get_type(v), json_type_boolean);
  EXPECT_FALSE(json_object_get_boolean(v));
  ASSERT_TRUE(json_object_object_get_ex(doc, "prefer_5ghz", &v));
  EXPECT_TRUE(json_object_get_boolean(v));
  ASSERT_TRUE(json_object_object_get_ex(doc, "min_snr", &v));
  EXPECT_EQ(json_object_get_int(v), 20);
  ASSERT_TRUE(json_object_object_get_ex(doc, "roam_trigger_interval", &v));
  // Not set above, so this is the default.
  EXPECT_EQ(json_object_get_int(v), 180000);
  ASSERT_TRUE(json_object_object_get_ex(doc, "ssid_list", &v));
  ASSERT_EQ(json_object_array_length(v), ssids.size());
  for (size_t i = 0; i < ssids.size(); ++i) {
    json_object* s = json_object_array_get_idx(v, i);
    // Built from pointer and length, so that the bytes are compared as they are, including those
    // that are not UTF-8.
    EXPECT_EQ(std::string(json_object_get_string(s), json_object_get_string_len(s)), ssids[i]) << i;
  }
  ASSERT_TRUE(json_object_object_get_ex(doc, "interfaces", &v));
  EXPECT_STREQ(json_object_get_string(json_object_array_get_idx(v, 0)), "br0");
  ASSERT_TRUE(json_object_object_get_ex(doc, "event_log_types", &v));
  EXPECT_EQ(json_object_array_length(v), 4u);
  json_object_put(doc);
  // The defaults are stored where missing.
  EXPECT_STREQ(nvram_safe_get("usteer_roam_scan_tries"), "6");
  set({{"ipv6_enable", "1"}});
  // usteer_ipv6 is still 1 from above, so with the router's IPv6 on the member turns true: it
  // takes both switches. An empty SSID list still has to give a document that parses.
  doc = json_tokener_parse(nrv::wl::usteer_config_json({}).c_str());
  ASSERT_TRUE(json_object_object_get_ex(doc, "ipv6", &v));
  EXPECT_TRUE(json_object_get_boolean(v));
  json_object_put(doc);
}

// The start: each access point waited for on the bus, the daemon, the wait
// for it, and the document handed over as one argument; the debug copy.
TEST(Steering, StartHandsTheDocumentToTheDaemon) {
  TempRoot root;
  two_radios(root);
  set({{"usteer_debug", "1"}, {"wlan0_ssid", "it's \"home\"; reboot"}});
  // Runs in record mode, so the commands end up as lines in the root's call list, where their
  // order can be checked.
  auto r = nrv::test::run_service({"usteer", "start"},
                                  {{"NRV_ROOT", root.path()}, {"NRV_SYS", "record"}, {"NRV_RECORD_COMMANDS", "1"}});
  ASSERT_EQ(r.status, 0) << r.err;
  // This copy is there because usteer_debug is set. It is parsed in place of the recorded
  // argument.
  std::string json = root.read("/tmp/usteer.json");
  json_object* doc = json_tokener_parse(json.c_str());
  ASSERT_NE(doc, nullptr) << json;
  json_object* list = nullptr;
  ASSERT_TRUE(json_object_object_get_ex(doc, "ssid_list", &list));
  // First in the list because wlan0 comes first. The quotes and the semicolon have to arrive as
  // plain text.
  EXPECT_STREQ(json_object_get_string(json_object_array_get_idx(list, 0)), "it's \"home\"; reboot");
  json_object_put(doc);
  std::string calls = root.calls();
  // The waits follow the radio order with each vif after its radio; wlan0.2 and wlan2 are not
  // steered and so not waited for. The configuration can be sent only once the daemon itself is on
  // the bus.
  const std::string expected_start =
      "exec ubus -t 10 wait_for hostapd.wlan0\n"
      "exec ubus -t 10 wait_for hostapd.wlan0.1\n"
      "exec ubus -t 10 wait_for hostapd.wlan1\n"
      "exec usteerd -i br0 -s -v 1\n"
      "exec ubus -t 10 wait_for usteer\n"
      "exec ubus call usteer set_config ";
  EXPECT_EQ(calls.substr(0, expected_start.size()), expected_start) << calls;
  // The first newline after the expected start has to be the last character recorded, so the
  // document spans no second line and no command follows it.
  EXPECT_EQ(calls.find('\n', expected_start.size()), calls.size() - 1) << "the document is one argument";

  // Nothing steered: no daemon.
  TempRoot bare;
  bare.write("/etc/board", "radios=1\n");
  r = nrv::test::run_service({"usteer", "start"},
                             {{"NRV_ROOT", bare.path()}, {"NRV_SYS", "record"}, {"NRV_RECORD_COMMANDS", "1"}});
  // Having nothing to steer is a success, not an error.
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(bare.calls(), "");
}

}  // namespace
