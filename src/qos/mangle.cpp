/*
 * Records the chains, rules and jumps of the classification and turns them into one restore input
 * for iptables or ip6tables. The adding methods only record; restore_text joins the record with
 * the saved table, so leftovers of an earlier run go in the same commit that brings in the new
 * rules. load_mangle saves the table, writes that text and runs the restore, at most twice. Rules
 * and hooks live in separate lists, and order_ keeps the sequence in which they were added.
 */
#include "qos/mangle.h"

#include <algorithm>
#include <cstdarg>

#include "platform/sys/exec.h"
#include "platform/sys/files.h"
#include "platform/sys/log.h"
#include "platform/sys/root.h"
#include "text/text.h"

namespace nrv::qos {
namespace {

std::string vtext(const char* fmt, va_list ap) { return nrv::vformat(fmt, ap); }

// Lines must be equal in full, so a hook is found only when it is spelled the way the save tool
// prints it.
size_t count_lines(std::string_view text, std::string_view line) {
  size_t n = 0;
  for (auto l : nrv::split_fields(text, "\n")) n += l == line;
  return n;
}

// Chains of ours that the saved table holds.
std::vector<std::string> saved_chains(std::string_view saved) {
  std::vector<std::string> out;
  for (auto l : nrv::split_fields(saved, "\n")) {
    if (l.empty() || l[0] != ':') continue;
    // In ":FILTER_IN - [0:0]" the blank is at 10, so nine characters from position 1 give
    // "FILTER_IN".
    auto name = l.substr(1, l.find(' ') - 1);
    if (own_chain(name)) out.emplace_back(name);
  }
  return out;
}

}  // namespace

bool own_chain(std::string_view n) {
  if (n == "SVQOS_SVCS" || n == "FILTER_IN" || n == "FILTER_OUT") return true;
  if (!nrv::starts_with(n, "FILTER_")) return false;
  // 7 is the length of "FILTER_". The name must be longer than prefix and ending together:
  // "FILTER_br0_IN" (13 > 10) is ours, "FILTER__IN" (10) with no device is not.
  auto ends = [&](std::string_view s) { return n.size() > 7 + s.size() && n.substr(n.size() - s.size()) == s; };
  return ends("_IN") || ends("_OUT");
}

void Mangle::chain(std::string_view name) { chains_.emplace_back(name); }

void Mangle::add(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  rules_.push_back({vtext(fmt, ap), false});
  va_end(ap);
  order_.push_back(static_cast<int>(rules_.size()) - 1);
}

void Mangle::add_optional(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  rules_.push_back({vtext(fmt, ap), true});
  va_end(ap);
  order_.push_back(static_cast<int>(rules_.size()) - 1);
}

void Mangle::hook(std::string_view chain, std::string_view rule) {
  hooks_.push_back({std::string(chain), std::string(rule)});
  // The first hook is stored as -1 and the second as -2, which leaves 0 free for the first rule.
  order_.push_back(-static_cast<int>(hooks_.size()));
}

bool Mangle::has_optional() const {
  return std::any_of(rules_.begin(), rules_.end(), [](const Rule& r) { return r.optional; });
}

std::string Mangle::restore_text(std::string_view saved, bool with_optional) const {
  std::string out = "*mangle\n";
  std::vector<std::string> old = saved_chains(saved);
  auto ours = [&](const std::string& c) { return std::find(chains_.begin(), chains_.end(), c) != chains_.end(); };
  // Declaring a chain that exists empties it, so nothing of ours refers to
  // a stale chain any more when it is removed below.
  for (const auto& c : chains_) out += ":" + c + " - [0:0]\n";
  for (const auto& c : old)
    if (!ours(c)) out += ":" + c + " - [0:0]\n";
  // The jumps must go before the -X lines, as a chain that is still referred to cannot be deleted.
  // Each -D takes away one copy, so a jump saved twice gets two of them, and one that is not there
  // gets none, because a -D without a match would fail the restore.
  for (const auto& h : hooks_) {
    std::string line = h.chain + " " + h.rule;
    for (size_t n = count_lines(saved, "-A " + line); n > 0; --n) out += "-D " + line + "\n";
  }
  for (const auto& c : old)
    if (!ours(c)) out += "-X " + c + "\n";
  for (int i : order_) {
    if (i < 0) {
      const Hook& h = hooks_[static_cast<size_t>(-1 - i)];
      // Position 1 is used each time, so of two hooks on one chain the later one ends up in front.
      out += "-I " + h.chain + " 1 " + h.rule + "\n";
      continue;
    }
    const Rule& r = rules_[static_cast<size_t>(i)];
    if (!r.optional || with_optional) out += "-A " + r.text + "\n";
  }
  return out + "COMMIT\n";
}

int load_mangle(const Mangle& m, const char* family) {
  std::string base = std::string("/tmp/.qos_") + family;
  std::string saved_path = base + ".save", restore_path = base + ".restore", out = ">" + base + ".out";
  std::string save = std::string(family) + "-save", restore = std::string(family) + "-restore";
  std::string saved;
  // When the save fails, the text stays empty and restore_text writes no -D or -X lines, but the
  // current chains are still emptied and refilled.
  if (nrv::run_to_file({save, "-t", "mangle"}, "", saved_path) == 0)
    saved = nrv::read_file(saved_path).value_or("");
  else
    nrv_loginfo("qos", "%s -t mangle failed: earlier jumps into the classification may stay", save.c_str());
  std::string file = nrv::rooted(restore_path);
  // Without --noflush the restore would first empty the whole mangle table, including rules that
  // are not ours.
  const char* const argv[] = {restore.c_str(), "--noflush", file.c_str(), nullptr};
  // A refused restore commits nothing, so the table saved above still holds for the second try.
  for (bool with_optional : {true, false}) {
    if (!with_optional && !m.has_optional()) break;
    if (nrv::write_file(restore_path, m.restore_text(saved, with_optional)) != 0) {
      nrv_loginfo("qos", "cannot write %s: classification not loaded", restore_path.c_str());
      return -1;
    }
    if (_evalpid(argv, out.c_str(), 0, nullptr) == 0) {
      if (!with_optional)
        nrv_loginfo("qos", "%s: the kernel lacks the ndpi or ipp2p match: rules needing them left out", family);
      return 0;
    }
  }
  std::string msg = nrv::read_file(base + ".out").value_or("");
  nrv::chomp(msg);
  nrv_loginfo("qos", "%s refused the classification chains (%s): %s", restore.c_str(), restore_path.c_str(),
              nrv::shown(msg, 200).c_str());
  return -1;
}

}  // namespace nrv::qos
