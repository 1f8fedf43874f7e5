// The mangle-table chains of the classification, for one address family.
// They are loaded by one iptables-restore run that leaves the rest of the
// table alone: every chain the classification owns is emptied and refilled,
// chains it no longer builds are removed, and its jumps from the built-in
// chains are deleted before they are inserted again, so a second run leaves
// exactly what the first one left.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace nrv::qos {

class Mangle {
 public:
  // A chain of the classification (created empty).
  void chain(std::string_view name);
  // A rule "-A <text>"; `optional` for rules needing matches a kernel may
  // lack (ndpi, ipp2p): a load that fails is tried again without them.
  [[gnu::format(printf, 2, 3)]] void add(const char* fmt, ...);
  [[gnu::format(printf, 2, 3)]] void add_optional(const char* fmt, ...);
  // A jump from a built-in chain, inserted first: "-I <chain> 1 <rule>".
  void hook(std::string_view chain, std::string_view rule);

  bool empty() const { return chains_.empty() && rules_.empty(); }
  bool has_optional() const;
  // The restore input given what iptables-save reports now ("" for nothing).
  std::string restore_text(std::string_view saved, bool with_optional) const;

 private:
  struct Rule {
    std::string text;
    bool optional;
  };
  struct Hook {
    std::string chain, rule;
  };
  std::vector<std::string> chains_;
  std::vector<Rule> rules_;
  std::vector<Hook> hooks_;
  std::vector<int> order_;  // >= 0: rules_[i], < 0: hooks_[-1 - i]
};

// True for the names of chains the classification owns: "SVQOS_SVCS",
// "FILTER_IN", "FILTER_OUT", "FILTER_<device>_IN", "FILTER_<device>_OUT".
bool own_chain(std::string_view name);

// Loads `m` with `family` "iptables" or "ip6tables": reads the table, then
// restores; when that fails and `m` has optional rules, once more without
// them (logged). 0 or -1 (logged).
int load_mangle(const Mangle& m, const char* family);

}  // namespace nrv::qos
