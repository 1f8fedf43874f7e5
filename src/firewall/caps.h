// Which optional netfilter extensions the running kernel has. Asked once per
// boot (the answer is kept in "/tmp/.fw_caps") by loading one probe rule for
// each into a network namespace made for the probe, so the live tables are
// never touched; an extension the kernel's own lists of targets and matches
// leave out is known absent without a probe.
#pragma once

#include "firewall/rules.h"

namespace nrv::fw {
Caps kernel_caps();
// The cache text and its reader, for tests.
std::string caps_text(const Caps& c);
Caps parse_caps(std::string_view text);
}  // namespace nrv::fw
