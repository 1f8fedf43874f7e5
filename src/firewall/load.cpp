// Writing and loading the restore files. iptables-restore commits table by
// table (the legacy backend), so a file refused half-way could leave new
// mangle and nat tables beside the old filter table: the running tables are
// saved first and put back when the load fails. When they cannot be saved,
// the file must pass the parser's test before it is loaded. The IPv6 table
// is one restore file too, loaded after the IPv4 one.
#include "firewall/firewall.h"
#include "firewall/rules.h"
#include "platform/sys/exec.h"
#include "platform/sys/files.h"
#include "platform/sys/log.h"
#include "platform/sys/modules.h"

namespace nrv::fw {
namespace {

// The running tables into "/tmp/.ipt.prev". A table the save leaves out
// (never used yet) is listed empty, so that putting the save back also
// empties what a half-done load added there.
bool save_running() {
  if (nrv::run_to_file({"iptables-save"}, "", "/tmp/.ipt.prev") != 0) return false;
  auto prev = nrv::read_file("/tmp/.ipt.prev");
  if (!prev) return false;
  for (const char* table : {"mangle", "nat", "filter"}) {
    std::string head = std::string("*") + table + "\n";
    if (prev->rfind(head, 0) != 0 && prev->find("\n" + head) == std::string::npos) *prev += head + "COMMIT\n";
  }
  return nrv::write_file("/tmp/.ipt.prev", *prev) == 0;
}

}  // namespace

int load_ruleset(const std::string& text) {
  if (nrv::write_file("/tmp/.ipt", text) != 0) {
    nrv_loginfo("firewall", "cannot write /tmp/.ipt: ruleset not loaded");
    return -1;
  }
  bool saved = save_running();
  const char* const restore[] = {"iptables-restore", nullptr};
  // Without a copy to put back, a file the parser refuses is never loaded.
  const char* const test[] = {"iptables-restore", "--test", nullptr};
  if (!saved && _evalpid(test, "</tmp/.ipt", 0, nullptr) != 0) {
    nrv_loginfo("firewall", "iptables-restore --test refused /tmp/.ipt: previous ruleset kept");
    return -1;
  }
  int rc = _evalpid(restore, "</tmp/.ipt", 0, nullptr);
  if (rc == 0) return 0;
  nrv_loginfo("firewall", "iptables-restore failed (%d) on /tmp/.ipt: %s", rc,
              saved ? "previous ruleset put back" : "previous ruleset could not be saved");
  if (saved && _evalpid(restore, "</tmp/.ipt.prev", 0, nullptr) != 0)
    nrv_loginfo("firewall", "iptables-restore of the previous ruleset failed too");
  return -1;
}

}  // namespace nrv::fw

namespace nrv::fw {
namespace {

// The words of a rule line; a word in double quotes may hold blanks.
std::vector<std::string> rule_words(std::string_view line) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < line.size()) {
    if (line[i] == ' ') {
      ++i;
      continue;
    }
    if (line[i] == '"') {
      size_t end = line.find('"', i + 1);
      if (end == std::string_view::npos) end = line.size();
      out.emplace_back(line.substr(i + 1, end - i - 1));
      i = end + 1;
      continue;
    }
    size_t end = line.find(' ', i);
    if (end == std::string_view::npos) end = line.size();
    out.emplace_back(line.substr(i, end - i));
    i = end;
  }
  return out;
}

// The table one command at a time, as a kernel without ip6tables-restore
// (or one that refuses part of the file) takes it: the policies drop first,
// so a rule refused later leaves the router closed rather than open.
void load6_one_by_one(const Rules6& r) {
  for (const char* chain : {"INPUT", "FORWARD", "OUTPUT"}) eval_va_silence("ip6tables", "-F", chain);
  eval_va_silence("ip6tables", "-F");
  eval_va_silence("ip6tables", "-X");
  for (const auto& ch : r.chains) eval_va_silence("ip6tables", "-N", ch);
  eval_va("ip6tables", "-P", "INPUT", "DROP");
  eval_va("ip6tables", "-P", "FORWARD", "DROP");
  eval_va("ip6tables", "-P", "OUTPUT", "ACCEPT");
  for (const auto& line : r.lines) {
    std::vector<std::string> argv{"ip6tables"};
    for (auto& w : rule_words(line)) argv.push_back(std::move(w));
    if (nrv::run_argv(argv, ">/dev/null", 0, nullptr, false) != 0)
      nrv_loginfo("firewall", "ip6tables refused: %s", line.c_str());
  }
}

}  // namespace

int load_ruleset6(const Rules6& r) {
  if (!r.modules.empty()) insmod(r.modules);
  int result = 0;
  const char* const restore[] = {"ip6tables-restore", nullptr};
  if (nrv::write_file("/tmp/.ipt6", r.text()) != 0 || _evalpid(restore, "</tmp/.ipt6", 0, nullptr) != 0) {
    nrv_loginfo("firewall", "ip6tables-restore failed on /tmp/.ipt6: IPv6 rules loaded one by one");
    load6_one_by_one(r);
    result = -1;
  }
  for (const auto& cmd : r.after) {
    if (cmd.silent)
      cmd.argv.run_silent();
    else
      cmd.argv.run();
  }
  return result;
}

}  // namespace nrv::fw
