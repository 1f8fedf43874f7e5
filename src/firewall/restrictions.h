// What the access-restriction builder shares with the `filter` and
// `filtersync` commands.
#pragma once

#include <string>
#include <string_view>

namespace nrv::fw {

// One field per rule, "1," while the ruleset's build put its jump into
// lan2wan (always on, or inside its window), "0," otherwise. It exists once
// the ruleset has been built.
inline constexpr const char* kRuleFile = "/tmp/.rule";

// The value after `marker` ("$STAT:", "$IF:") in a "filter_rule%d" record,
// up to the next '$'.
std::string_view record_field(std::string_view record, std::string_view marker);
// The filter command as cron runs it.
std::string filter_program();
// Puts rule `n`'s jump at the head of lan2wan (add) or takes it out, under
// the firewall lock, and records it in kRuleFile. Nothing while the ruleset
// was never built. 0, or -1 when the file or the jump could not be changed.
int set_filter_state(bool add, int n);

}  // namespace nrv::fw
