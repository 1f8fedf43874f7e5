// The real service table and the real binary: rows in their fixed order with
// exactly their slots, the listing, crash reports and the command names.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "service/service_table.h"
#include "support/testenv.h"

namespace {

using nrv::test::run_service;
using nrv::test::TempRoot;

// Compares service_table() with text files kept beside the tests, then runs the binary and checks
// its status, output and logs. canonical_rows() parses the expected rows and slots_of() renders a
// table entry in the same text form, so both sides compare as strings. The binary tests go through
// run_service(), whose third argument picks the name the binary is called by. Tests that read a
// log or crash report do so through a TempRoot, which must live until then.
struct CanonicalRow {
  std::string name;
  std::string slots;
};

// Splits each line at its first space, so "lan start,stop" would give the name "lan" and the slots
// "start,stop". A file that cannot be opened gives no rows, which the row count check in the table
// test rejects.
std::vector<CanonicalRow> canonical_rows() {
  std::ifstream in(std::string(NRV_SOURCE_DIR) + "/tests/service/table_order.txt");
  std::vector<CanonicalRow> rows;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    auto sp = line.find(' ');
    rows.push_back({line.substr(0, sp), line.substr(sp + 1)});
  }
  return rows;
}

// The checks run in the order the text file must use, joined by commas without spaces. An entry
// with only start and stop gives "start,stop", one without slots an empty string.
std::string slots_of(const ServiceEntry& e) {
  std::vector<std::string> s;
  if (e.start) s.push_back("start");
  if (e.deps) s.push_back("deps");
  if (e.proc) s.push_back("proc");
  if (e.stop) s.push_back("stop");
  if (e.main) s.push_back("main");
  if (e.restart) s.push_back("restart");
  std::string out;
  for (auto& x : s) out += (out.empty() ? "" : ",") + x;
  return out;
}

TEST(ServiceTable, EveryRowInItsOrderWithItsSlots) {
  auto canon = canonical_rows();
  // The count is pinned, so a new row changes the table, the text file and this number together.
  // Both size checks are ASSERTs because the loop indexes both lists with one counter.
  ASSERT_EQ(canon.size(), 177u);
  auto table = service_table();
  ASSERT_EQ(table.size(), canon.size());
  for (size_t i = 0; i < canon.size(); ++i) {
    EXPECT_EQ(table[i].name, canon[i].name) << "row " << i;
    EXPECT_EQ(slots_of(table[i]), canon[i].slots) << canon[i].name;
  }
}

std::string read_source(const std::string& rel) {
  std::ifstream in(std::string(NRV_SOURCE_DIR) + "/" + rel, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The whole listing, byte for byte, against listing.txt (written from the
// row list, not from the table); every row appears in it.
TEST(ServiceBinary, ListingOfTheWholeTable) {
  TempRoot root;
  auto r = run_service({});
  EXPECT_EQ(r.status, 255);
  const std::string expected = nrv::test::service_bin() + " servicename start|stop|restart|main args... [-f]\n" +
                               read_source("tests/service/listing.txt");
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(r.err, "");
  // Fewer than three words: the same listing.
  EXPECT_EQ(run_service({"lan"}).out, r.out);
  // The tabs on both sides keep a short name from matching inside a longer one, such as dhcpc
  // inside dhcpc_tv.
  for (const CanonicalRow& c : canonical_rows())
    EXPECT_NE(r.out.find("\t" + c.name + "\t"), std::string::npos) << c.name << " is not listed";
  // dhcpc under both lists, ipfmt only among the main routines.
  size_t mains = r.out.find("\nList of main routines:\n");
  ASSERT_NE(mains, std::string::npos);
  // A line that is absent gives npos, the largest size_t, so this check fails for it too.
  EXPECT_LT(r.out.find("\tdhcpc\t\t\t[stop] \n"), mains);
  EXPECT_GT(r.out.find("\tdhcpc\t\t\t[main]\n"), mains);
  EXPECT_GT(r.out.find("\tipfmt\t"), mains);
}

TEST(ServiceBinary, UnknownNameAndMethod) {
  TempRoot root;
  auto r = run_service({"nfs", "start"});
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err, "method nfs not found\n");
  // Same status as for an unknown name, but nothing on stderr: the two cases differ only in the
  // message.
  r = run_service({"crashtest", "stop"});
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err, "");
}

TEST(ServiceBinary, CrashReportNamesTheStep) {
  TempRoot root;
  root.write("/tmp/.keep", "");
  auto r = run_service({"crashtest", "start"});
  // SIGSEGV is 11 on Linux, so the expected status is 139, the shell's convention for death by a
  // signal.
  EXPECT_EQ(r.status, 128 + SIGSEGV);
  std::string crash = root.read("/tmp/crash.log");
  EXPECT_NE(crash.find("service: crash, signal 11"), std::string::npos) << crash;
  EXPECT_NE(crash.find("step crashtest"), std::string::npos) << crash;
  // The backtrace follows the first line.
  EXPECT_GT(std::count(crash.begin(), crash.end(), '\n'), 2);
  EXPECT_NE(root.log().find("step crashtest"), std::string::npos);
}

TEST(ServiceBinary, RecordModeNeedsARoot) {
  // No TempRoot here: the empty NRV_ROOT is the case under test, and the error must name that
  // variable.
  auto r = run_service({"crashtest", "start"}, {{"NRV_SYS", "record"}, {"NRV_ROOT", ""}});
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("NRV_ROOT"), std::string::npos);
  r = run_service({"crashtest", "start"}, {{"NRV_SYS", "fake"}});
  EXPECT_NE(r.status, 0);
}

TEST(ServiceBinary, HookLinksMapToMainRoutines) {
  TempRoot root;
  // No hook row exists in this table yet: each link reaches the "not found"
  // path of its row, which shows the mapping.
  const std::map<std::string, std::string> links{
      {"ip-up", "ipup"}, {"ip-down", "ipdown"}, {"dhcpc", "dhcpc"}, {"dhcpc_tv", "dhcpc_tv"}};
  for (auto& [link, row] : links) {
    bool present = false;
    for (const ServiceEntry& e : service_table()) present |= row == e.name;
    // A row the table has would run its routine instead of reporting "not found", so its link is
    // skipped. The listing test expects dhcpc as a row, so that link is passed over here.
    if (present) continue;
    auto r = run_service({"bound"}, {}, link);
    EXPECT_EQ(r.status, 255) << link;
    EXPECT_EQ(r.err, "method " + row + " not found\n") << link;
    // Under the name "rc" the link name comes as the first argument and must map the same way,
    // "ip-up" to "ipup".
    r = run_service({link, "bound"}, {}, "rc");
    EXPECT_EQ(r.err, "method " + row + " not found\n") << link;
  }
  auto r = run_service({"nohook"}, {}, "rc");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("unknown hook"), std::string::npos);
}

TEST(ServiceBinary, StartserviceWrappers) {
  TempRoot root;
  auto r = run_service({"nfs"}, {}, "startservice");
  EXPECT_EQ(r.err, "method nfs not found\n");
  r = run_service({"crashtest"}, {}, "stopservice");
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err, "");
  r = run_service({}, {}, "startservice");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("usage"), std::string::npos);
  // The plural names need no service argument, unlike "startservice" above, which ends with 2 and
  // a usage text.
  EXPECT_EQ(run_service({}, {}, "startservices").status, 0);
  EXPECT_EQ(run_service({}, {}, "stopservices").status, 0);
}

}  // namespace

namespace {

// The dispatch edge cases on real rows.
TEST(ServiceBinary, RealRowsWithoutTheAskedSlot) {
  TempRoot root;
  const std::map<std::string, std::string> env{{"NRV_ROOT", root.path()}, {"NRV_DEBUG", "1"}};
  auto r = run_service({"hostname", "stop"}, env);
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err, "");
  r = run_service({"ipfmt", "start"}, env);
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err, "");
  // The logged function name is the method, an underscore and the row name. stderr stays empty, so
  // the log is the only place that tells why the call failed.
  EXPECT_NE(root.log().find("debug2: function stop_hostname not found\n"), std::string::npos) << root.log();
  EXPECT_NE(root.log().find("debug2: function start_ipfmt not found\n"), std::string::npos) << root.log();
  r = run_service({"getmask", "main", "255.255.255.0"}, env);
  EXPECT_EQ(r.status, 0);
  // Three octets of 255 are 3 x 8 = 24 set bits. The output is compared exactly, so no line break
  // may follow it.
  EXPECT_EQ(r.out, "24");
  EXPECT_NE(root.log().find("debug2: call main for getmask\n"), std::string::npos);
}

}  // namespace
