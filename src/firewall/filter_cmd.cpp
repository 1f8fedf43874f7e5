// `filter add|del N` (run by cron at the edges of a rule's window) and
// `filtersync` (puts every scheduled rule as its window says now, after a
// missed minute or a clock change).
#include <cstdio>
#include <string>
#include <vector>

#include "firewall/firewall.h"
#include "firewall/hooks.h"
#include "firewall/restrictions.h"
#include "firewall/schedule.h"
#include "platform/sys/clock.h"
#include "platform/sys/exec.h"
#include "platform/sys/files.h"
#include "platform/sys/log.h"
#include "store/nvram.h"
#include "text/text.h"
#include "text/validate.h"

namespace nrv::fw {
namespace {

// The leading fields of kRuleFile that are "0" or "1"; none when it cannot be read.
std::optional<std::vector<int>> read_states() {
  auto text = nrv::read_file(kRuleFile);
  if (!text) return std::nullopt;
  std::string_view line(*text);
  line = line.substr(0, line.find('\n'));
  std::vector<int> out;
  for (auto f : nrv::split_fields(line, ",")) {
    if (f.empty() || (f[0] != '0' && f[0] != '1')) break;
    out.push_back(f[0] - '0');
  }
  return out;
}

}  // namespace

int set_filter_state(bool add, int n) {
  lock_firewall();
  int result = -1;
  auto states = read_states();
  if (states && n >= 1 && static_cast<size_t>(n) <= states->size()) {
    (*states)[n - 1] = add ? 1 : 0;
    std::string text;
    for (int s : *states) text += nrv::format("%d,", s);
    if (nrv::write_file(kRuleFile, text) == 0) {
      const std::string chain = nrv::format("grp_%d", n);
      // Under the lock a delete before each insert leaves exactly one jump.
      eval_va_silence("iptables", "-D", "lan2wan", "-j", chain);
      result = add ? eval_va("iptables", "-I", "lan2wan", "-j", chain) : 0;
      if (result != 0) nrv_loginfo("firewall", "filter: the jump to %s could not be inserted", chain.c_str());
    }
  } else {
    result = 0;  // never built, or a rule the file does not list: nothing to change
  }
  unlock_firewall();
  return result;
}

}  // namespace nrv::fw

int filter_main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: filter [add|del] number\n");
    return -1;
  }
  auto n = nrv::parse_number(argv[2], 1, 20);
  if (!n) {
    // Not above 0 does nothing; numbers past the 20 rules are an error.
    if (nrv::parse_number(argv[2], 21, 1LL << 40)) {
      std::fprintf(stderr, "filter: no rule %s (rules are 1 to 20)\n", argv[2]);
      return -1;
    }
    return 0;
  }
  std::string_view action = argv[1];
  if (action == "add") return nrv::fw::set_filter_state(true, static_cast<int>(*n));
  if (action == "del") return nrv::fw::set_filter_state(false, static_cast<int>(*n));
  return 0;
}

int filtersync_main(int, char**) {
  // The whole pass under the firewall lock: a rebuild cannot come between
  // the look at the clock and the jumps it moves.
  lock_firewall();
  if (!f_exists(nrv::fw::kRuleFile)) {  // the ruleset has not been built
    unlock_firewall();
    return 0;
  }
  const nrv::LocalTime now = nrv::local_now();
  using nrv::fw::TodState;
  TodState state[21];
  bool change = false;
  for (int n = 1; n <= 20; ++n) {
    state[n] = nrv::fw::tod_state(n, now);
    bool on = nvram_nmatch("1", "tod%d_enabled", n);
    change = change || (state[n] == TodState::outside && on) || (state[n] == TodState::inside && !on);
  }
  const bool sfe = change && !nvram_match("sfe", "0");
  if (sfe) nrv::fw::run_hook(nrv::fw::kHooks.stop_sfe);
  for (int n = 1; n <= 20; ++n) {
    const std::string key = nrv::format("tod%d_enabled", n);
    bool on = nvram_match(key, "1");
    if (state[n] == TodState::inside && !on) {
      nvram_set(key, "1");
      nrv::fw::set_filter_state(true, n);
    } else if (state[n] == TodState::outside && on) {
      nvram_unset(key);
      nrv::fw::set_filter_state(false, n);
    } else if ((state[n] == TodState::always || state[n] == TodState::unscheduled) && on) {
      // A rule no longer scheduled keeps the jump the ruleset gave it: only
      // the stale mark goes.
      nvram_unset(key);
    }
  }
  if (sfe) nrv::fw::run_hook(nrv::fw::kHooks.start_sfe);
  unlock_firewall();
  return 0;
}
