/*
 * Asks the one registered lookup function about a row before running its command, so nothing is
 * started or stopped until set_row_lookup has been called.
 */
#include "router/service_rows.h"

#include "platform/sys/exec.h"

namespace nrv {
namespace {
RowLookup g_lookup = nullptr;
}  // namespace

void set_row_lookup(RowLookup lookup) { g_lookup = lookup; }

std::optional<RowSlots> find_row(std::string_view name) {
  if (!g_lookup) return std::nullopt;
  return g_lookup(name);
}

bool stopservice_row(std::string_view name) {
  auto row = find_row(name);
  if (!row || !row->stop) return false;
  eval_va("stopservice", name);
  // True means the command was run; its exit status is not looked at.
  return true;
}

bool startservice_row(std::string_view name, bool force) {
  auto row = find_row(name);
  if (!row || !row->start) return false;
  if (force)
    eval_va("startservice", name, "-f");
  else
    eval_va("startservice", name);
  return true;
}

}  // namespace nrv
