// What the kernel offers the shaper, and running tc. Disciplines and the
// connmark action are asked for once per boot, each by one tc run in a
// network namespace made for the question (the answers are kept in
// "/tmp/.qos_caps"), so the live devices are never touched by a probe.
#pragma once

#include <set>
#include <string>
#include <string_view>

namespace nrv::qos {

struct Caps {
  bool connmark = false;          // the tc connmark action
  std::set<std::string> qdiscs;   // disciplines asked for and present
};
// Asks for the disciplines `qdiscs` (blank-separated) and the connmark action.
Caps kernel_caps(std::string_view qdiscs);
// The cache text's reader, for tests: "name=1" lines, "connmark" among them.
Caps parse_caps(std::string_view text);

// Runs `lines` as one `tc -batch` (file "/tmp/.qos_<name>"). With `force`
// the batch goes on past failing lines and nothing is reported (for
// removing what may not be there); otherwise a failure is logged with tc's
// message. The exit status.
int run_tc(const std::string& lines, const char* name, bool force);

}  // namespace nrv::qos
