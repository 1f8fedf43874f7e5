// Writing and loading the restore file. iptables-restore commits table by
// table (the legacy backend), so a file refused half-way could leave new
// mangle and nat tables beside the old filter table: the running tables are
// saved first and put back when the load fails. When they cannot be saved,
// the file must pass the parser's test before it is loaded.
#include "firewall/firewall.h"
#include "platform/sys/exec.h"
#include "platform/sys/files.h"
#include "platform/sys/log.h"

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
