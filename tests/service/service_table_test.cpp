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
#include "text/text.h"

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

// The listing of the real table, built from the row list in table_order.txt
// (not from the table itself) for the rows the table has now.
std::string expected_listing(const std::string& prog) {
  auto line = [](const std::string& name, const std::string& label) {
    const char* tabs = name.size() > 15 ? "\t" : name.size() >= 8 ? "\t\t" : "\t\t\t";
    return "\t" + name + tabs + label + "\n";
  };
  auto has = [](const std::string& slots, const char* slot) {
    for (auto s : nrv::split_fields(slots, ","))
      if (s == slot) return true;
    return false;
  };
  std::string services, mains;
  for (const CanonicalRow& c : canonical_rows()) {
    bool present = false;
    for (const ServiceEntry& e : service_table()) present |= c.name == e.name;
    if (!present) continue;
    bool start = has(c.slots, "start"), stop = has(c.slots, "stop"), restart = has(c.slots, "restart");
    if (start || stop) {
      std::string label = std::string(start ? "[start] " : "") + (stop ? "[stop] " : "");
      if (start && stop)
        label += restart ? "[restart] (native) " : "[restart] (emulated) ";
      else if (restart)
        label += "[restart] (native) ";
      services += line(c.name, label);
    }
    if (has(c.slots, "main")) mains += line(c.name, "[main]");
  }
  return prog +
         " servicename start|stop|restart|main args... [-f]\n"
         "options:\n"
         "-f : force start of service, no matter if neccessary\n"
         "List of services:\n" +
         services + "\nList of main routines:\n" + mains;
}

TEST(ServiceBinary, ListingOfTheRealTable) {
  TempRoot root;
  auto r = run_service({});
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out, expected_listing(nrv::test::service_bin()));
  EXPECT_EQ(r.err, "");
  // Fewer than three words: the same listing.
  EXPECT_EQ(run_service({"lan"}).out, r.out);
  EXPECT_NE(r.out.find("\tlan\t\t\t[start] [stop] [restart] (emulated) \n"), std::string::npos);
  EXPECT_NE(r.out.find("\t3g\t\t\t[stop] \n"), std::string::npos);
  EXPECT_NE(r.out.find("\tdnsmasq\t\t\t[start] [stop] [restart] (native) \n"), std::string::npos);
  // ipfmt is only a main routine.
  EXPECT_EQ(r.out.find("\tipfmt\t\t\t[s"), std::string::npos);
  EXPECT_NE(r.out.find("\tipfmt\t\t\t[main]\n"), std::string::npos);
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
  EXPECT_NE(root.log().find("debug2: function stop_hostname not found\n"), std::string::npos) << root.log();
  EXPECT_NE(root.log().find("debug2: function start_ipfmt not found\n"), std::string::npos) << root.log();
  r = run_service({"getmask", "main", "255.255.255.0"}, env);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "24");
  EXPECT_NE(root.log().find("debug2: call main for getmask\n"), std::string::npos);
}

}  // namespace
