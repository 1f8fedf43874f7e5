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

struct CanonicalRow {
  std::string name;
  std::string slots;
};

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

TEST(ServiceTable, RowsKeepTheirOrderAndSlots) {
  auto canon = canonical_rows();
  ASSERT_EQ(canon.size(), 177u);
  size_t at = 0;
  for (const ServiceEntry& e : service_table()) {
    while (at < canon.size() && canon[at].name != e.name) ++at;
    ASSERT_LT(at, canon.size()) << e.name << " is unknown or out of order";
    EXPECT_EQ(slots_of(e), canon[at].slots) << e.name;
    ++at;
  }
}

TEST(ServiceBinary, ListingOfTheRealTable) {
  TempRoot root;
  auto r = run_service({});
  EXPECT_EQ(r.status, 255);
  std::string head = nrv::test::service_bin() +
                     " servicename start|stop|restart|main args... [-f]\n"
                     "options:\n"
                     "-f : force start of service, no matter if neccessary\n"
                     "List of services:\n";
  EXPECT_EQ(r.out.substr(0, head.size()), head);
  EXPECT_NE(r.out.find("\tcrashtest\t\t[start] \n"), std::string::npos);
  EXPECT_NE(r.out.find("\nList of main routines:\n"), std::string::npos);
  // One line per listed row.
  size_t services = 0, mains = 0;
  for (const ServiceEntry& e : service_table()) {
    services += (e.start || e.stop) ? 1 : 0;
    mains += e.main ? 1 : 0;
  }
  size_t lines = 0;
  for (char c : r.out) lines += c == '\n';
  EXPECT_EQ(lines, 4 + services + 2 + mains);
  EXPECT_EQ(run_service({"crashtest"}).out, r.out);
}

TEST(ServiceBinary, UnknownNameAndMethod) {
  TempRoot root;
  auto r = run_service({"nfs", "start"});
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err, "method nfs not found\n");
  r = run_service({"crashtest", "stop"});
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err, "");
}

TEST(ServiceBinary, CrashReportNamesTheStep) {
  TempRoot root;
  root.write("/tmp/.keep", "");
  auto r = run_service({"crashtest", "start"});
  EXPECT_EQ(r.status, 128 + SIGSEGV);
  std::string crash = root.read("/tmp/crash.log");
  EXPECT_NE(crash.find("service: crash, signal 11"), std::string::npos) << crash;
  EXPECT_NE(crash.find("step crashtest"), std::string::npos) << crash;
  // The backtrace follows the first line.
  EXPECT_GT(std::count(crash.begin(), crash.end(), '\n'), 2);
  EXPECT_NE(root.log().find("step crashtest"), std::string::npos);
}

TEST(ServiceBinary, RecordModeNeedsARoot) {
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
    if (present) continue;
    auto r = run_service({"bound"}, {}, link);
    EXPECT_EQ(r.status, 255) << link;
    EXPECT_EQ(r.err, "method " + row + " not found\n") << link;
    r = run_service({link, "bound"}, {}, "rc");
    EXPECT_EQ(r.err, "method " + row + " not found\n") << link;
  }
  auto r = run_service({"nohook"}, {}, "rc");
  EXPECT_EQ(r.status, 1);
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
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("usage"), std::string::npos);
  EXPECT_EQ(run_service({}, {}, "startservices").status, 0);
  EXPECT_EQ(run_service({}, {}, "stopservices").status, 0);
}

}  // namespace
