// Forwarding acceleration through the real binary in record mode (no
// engine exists here: the calls show what would be loaded, switched and
// unloaded, in order).
#include <gtest/gtest.h>

#include "store/nvram.h"
#include "support/testenv.h"

namespace {

using nrv::test::run_service;
using nrv::test::TempRoot;

// Stores the choice, runs the service binary as a child process and returns the calls that run
// recorded.
std::string run(const TempRoot& root, const char* sfe, const char* method) {
  nvram_set("sfe", sfe);
  // Empties the record so that positions found later belong to this run alone. The log is left as
  // it is and gathers messages from run to run.
  root.write("/.calls", "");
  auto r = run_service({"sfe", method}, {{"NRV_ROOT", root.path()}, {"NRV_LOG", root.at("/.log")},
                                         {"NRV_SYS", "record"}, {"NRV_RECORD_COMMANDS", "1"}});
  // EXPECT rather than ASSERT, because ASSERT returns without a value and this function returns a
  // string.
  EXPECT_EQ(r.status, 0) << r.err;
  return root.calls();
}

// The positions of `lines` in `calls`, which must all be there in this order.
void in_order(const std::string& calls, std::initializer_list<const char*> lines) {
  size_t at = 0;
  for (const char* line : lines) {
    // The added newline keeps "insmod shortcut-fe" from matching "insmod shortcut-fe-ipv6". Other
    // calls may stand between the expected ones.
    size_t found = calls.find(std::string(line) + "\n", at);
    ASSERT_NE(found, std::string::npos) << line << " (in order)\n" << calls;
    // Moves past the start of this match, so one recorded call cannot satisfy two expected lines.
    at = found + 1;
  }
}

TEST(Sfe, EachEngineAndTheSwitchBetweenThem) {
  TempRoot root;
  in_order(run(root, "3", "start"),
           {"rmmod fast-classifier", "rmmod shortcut-fe", "write /proc/ctf 0", "insmod qca-nss-sfe",
            "insmod hyfi-bridging", "insmod ecm front_end_selection=1", "write /proc/sys/dev/nss/general/redirect 1"});
  EXPECT_NE(root.log().find("ecm-nss: Enhanced Connection Manager (ECM) forwarding engine successfully started"),
            std::string::npos);
  // From the connection manager to the shortcut engine: the new engine is
  // loaded first, the manager stopped and unloaded after.
  in_order(run(root, "1", "start"),
           {"modprobe ipv6", "insmod shortcut-fe", "insmod shortcut-fe-ipv6", "insmod fast-classifier",
            "write /proc/ctf 0", "write /sys/kernel/debug/ecm/front_end_ipv4_stop 1",
            "write /sys/kernel/debug/ecm/front_end_ipv6_stop 1", "write /sys/kernel/debug/ecm/ecm_db/defunct_all 1",
            "rmmod ecm", "rmmod hyfi-bridging", "rmmod qca-nss-sfe",
            "write /sys/fast_classifier/skip_to_bridge_ingress 1", "write /proc/sys/dev/nss/general/redirect 0"});
  // "rmmod ecm" is expected again although the run before already asked for it.
  in_order(run(root, "2", "start"), {"rmmod fast-classifier", "rmmod ecm", "write /proc/ctf 1"});
  // Choices 3, 4 and 5 all load ecm and differ in front_end_selection (1, 2, 4) and in the final
  // redirect value (1, 0, 1).
  in_order(run(root, "4", "start"), {"insmod ecm front_end_selection=2", "write /proc/sys/dev/nss/general/redirect 0"});
  in_order(run(root, "5", "start"), {"insmod ecm front_end_selection=4", "write /proc/sys/dev/nss/general/redirect 1"});
  // One check after all the runs works because the log still holds the messages of the earlier
  // ones.
  for (const char* msg : {"sfe: shortcut (SFE) forwarding engine successfully started",
                          "ctf: fast path (CTF) forwarding successfully started",
                          "ecm-nss: shortcut (NSS-SFE) forwarding engine successfully started",
                          "ecm-nss: Enhanced Connection Manager (ECM+NSS-SFE) forwarding engine successfully started"})
    EXPECT_NE(root.log().find(msg), std::string::npos) << msg;
}

TEST(Sfe, NoneUnloadsEverythingQuietly) {
  TempRoot root;
  // 9 is none of the engine choices tested above and must act just like 0.
  for (const char* sfe : {"0", "9"}) {
    SCOPED_TRACE(sfe);
    std::string calls = run(root, sfe, "start");
    in_order(calls, {"rmmod fast-classifier", "write /sys/kernel/debug/ecm/front_end_ipv4_stop 1",
                     "write /proc/sys/dev/nss/general/redirect 0", "rmmod ecm", "write /proc/ctf 0"});
    // in_order only proves presence, so the absence of module loads needs its own search.
    EXPECT_EQ(calls.find("insmod"), std::string::npos) << calls;
  }
  // Covers both runs above and has to come before the stop below, whose own message contains
  // "successfully".
  EXPECT_EQ(root.log().find("successfully"), std::string::npos) << root.log();
  in_order(run(root, "1", "stop"), {"rmmod fast-classifier", "rmmod ecm", "write /proc/ctf 0"});
  EXPECT_NE(root.log().find("sfe: shortcut forwarding engine successfully stopped"), std::string::npos);
}

}  // namespace
