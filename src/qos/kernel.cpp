/*
 * Finds out which queueing disciplines the running kernel has, and feeds batches of commands to
 * tc. The cache is handled as one growing text: kernel_caps reads it, has() answers from it or
 * appends a probed line, the text is written back when it grew, and parse_caps turns it into the
 * result. run_tc is independent of that path.
 */
#include "qos/kernel.h"

#include "platform/sys/exec.h"
#include "platform/sys/files.h"
#include "platform/sys/log.h"
#include "platform/sys/root.h"
#include "text/text.h"
#include "text/validate.h"

namespace nrv::qos {
namespace {

constexpr const char* kCache = "/tmp/.qos_caps";
constexpr const char* kProbe = "/tmp/.qos_probe";

// An action cannot be added by itself, so connmark hangs on a match-all filter, which in turn
// needs the ingress qdisc made first; a discipline is simply tried as the root of lo.
std::string probe_lines(const std::string& name) {
  if (name == "connmark")
    return "qdisc add dev lo handle ffff: ingress\n"
           "filter add dev lo parent ffff: protocol all prio 1 u32 match u32 0 0 action connmark\n";
  return "qdisc add dev lo root handle 1: " + name + "\n";
}

// The cached answer for `name`, else the probe's, added to the cache.
bool has(std::string& cache, const std::string& name) {
  // The name before "=" is compared whole, so a line for fq_codel_fast does not answer for
  // fq_codel. A cached "=0" is an answer too and saves another probe.
  for (auto line : nrv::split_fields(cache, "\n"))
    if (line.substr(0, line.find('=')) == name) return line == name + "=1";
  bool yes = false;
  if (nrv::write_file(kProbe, probe_lines(name)) == 0)
    yes = nrv::run_in_new_netns({"tc", "-batch", "-"}, kProbe) == 0;
  cache += name + (yes ? "=1\n" : "=0\n");
  return yes;
}

}  // namespace

Caps parse_caps(std::string_view text) {
  Caps c;
  for (auto line : nrv::split_fields(text, "\n")) {
    // "sfq=1" yields sfq, while "sfq=0" is passed over; with fewer than three characters there is
    // no room for a name.
    if (line.size() < 3 || line.substr(line.size() - 2) != "=1") continue;
    auto name = line.substr(0, line.size() - 2);
    if (name == "connmark")
      c.connmark = true;
    else
      c.qdiscs.emplace(name);
  }
  return c;
}

Caps kernel_caps(std::string_view qdiscs) {
  std::string cache = nrv::read_file(kCache).value_or("");
  // has() only ever appends, so a changed size is enough to tell that something new was learned.
  size_t before = cache.size();
  for (auto q : nrv::split_words(qdiscs))
    if (nrv::valid_word(q)) has(cache, std::string(q));
  has(cache, "connmark");
  if (cache.size() != before) {
    nrv::write_file(kCache, cache);
    nrv::remove_file(kProbe);
  }
  return parse_caps(cache);
}

int run_tc(const std::string& lines, const char* name, bool force) {
  std::string path = std::string("/tmp/.qos_") + name, out = path + ".out";
  if (nrv::write_file(path, lines) != 0) {
    nrv_loginfo("qos", "cannot write %s: tc not run", path.c_str());
    return -1;
  }
  std::string file = nrv::rooted(path), redirect = ">" + out;
  const char* const plain[] = {"tc", "-batch", file.c_str(), nullptr};
  const char* const forced[] = {"tc", "-force", "-batch", file.c_str(), nullptr};
  int rc = _evalpid(force ? forced : plain, force ? ">/dev/null" : redirect.c_str(), 0, nullptr);
  if (rc != 0 && !force) {
    std::string msg = nrv::read_file(out).value_or("");
    nrv::chomp(msg);
    nrv_loginfo("qos", "tc -batch %s failed (%d): %s", path.c_str(), rc, nrv::shown(msg, 200).c_str());
  }
  if (!force) nrv::remove_file(out);
  return rc;
}

}  // namespace nrv::qos
