/*
 * Carries a firewall case from its file to the real iptables tools and back. read_case splits the
 * file, and apply_settings and env_of turn its sections into the store values and the Env that
 * rules are built from. write_case and write_case6 store the results for IPv4 and IPv6 in the same
 * layout. load_in_netns restores a rule text with one backend inside a network namespace and
 * returns what the tools then save, which saved_rules, unconditional_accept and clean_save
 * examine.
 */
#include "support/fw_support.h"

#include <unistd.h>

#include <cstdio>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "firewall/caps.h"
#include "store/nvram.h"
#include "support/netns.h"
#include "support/testenv.h"
#include "text/text.h"

namespace nrv::test::fw {

const char* const kBackends[2] = {"legacy", "nft"};

Case read_case(const std::string& path) {
  Case c;
  c.path = path;
  c.name = std::filesystem::path(path).stem().string();
  std::ifstream in(path);
  std::string line, section;
  while (std::getline(in, line)) {
    if (line == "[settings]" || line == "[env]" || line == "[rules]" || line == "[log]" || line == "[after]") {
      section = line;
      continue;
    }
    if (section.empty()) {
      c.header += line + "\n";
    } else if (section == "[rules]") {
      c.rules += line + "\n";
    } else if (section == "[log]") {
      if (!line.empty()) c.log.push_back(line);
    } else if (section == "[after]") {
      // Blank lines are dropped here but kept in [rules], whose text is taken verbatim.
      if (!line.empty()) c.after += line + "\n";
    } else if (!line.empty() && line[0] != '#') {
      auto eq = line.find('=');
      auto k = line.substr(0, eq), v = eq == std::string::npos ? "" : line.substr(eq + 1);
      if (section == "[settings]")
        c.settings.emplace_back(k, v);
      else
        c.env[k] = v;
    }
  }
  return c;
}

std::string after_text(const nrv::fw::Rules& r) {
  std::string out;
  for (const auto& cmd : r.after) {
    std::string line;
    for (const auto& w : cmd.words()) line += (line.empty() ? "" : " ") + w;
    out += line + "\n";
  }
  return out;
}

std::string after_text6(const nrv::fw::Rules& r) {
  std::string out;
  for (const auto& cmd : r.v6.after) {
    std::string line = cmd.silent ? "quiet:" : "";
    // The mark joins the first word without a space: a silent command of the words "a" and "b"
    // gives "quiet:a b".
    for (const auto& w : cmd.argv.words()) line += (line.empty() || line == "quiet:" ? "" : " ") + w;
    out += line + "\n";
  }
  return out;
}

namespace {
// Empty [log] and [after] sections are left out. Comment lines inside [settings] and [env] do not
// survive a rewrite, since read_case drops them.
void write_sections(const Case& c, const std::string& after, const std::string& rules) {
  std::ofstream out(c.path);
  out << c.header << "[settings]\n";
  for (auto& [k, v] : c.settings) out << k << "=" << v << "\n";
  out << "[env]\n";
  for (auto& [k, v] : c.env) out << k << "=" << v << "\n";
  if (!c.log.empty()) {
    out << "[log]\n";
    for (auto& l : c.log) out << l << "\n";
  }
  if (!after.empty()) out << "[after]\n" << after;
  out << "[rules]\n" << rules;
}
}  // namespace

void write_case(const Case& c, const nrv::fw::Rules& r) { write_sections(c, after_text(r), r.text); }
void write_case6(const Case& c, const nrv::fw::Rules& r) { write_sections(c, after_text6(r), r.v6.text()); }

nrv::fw::Env env_of(const std::map<std::string, std::string>& env) {
  nrv::fw::Env e;
  auto get = [&](const char* k, const char* def = "") {
    auto it = env.find(k);
    return it == env.end() ? std::string(def) : it->second;
  };
  std::string ifaces = get("ifaces"), bridges = get("bridges"), vlans = get("vlans"), caps_list = get("caps");
  for (auto w : nrv::split_words(ifaces)) e.ifaces.emplace_back(w);
  for (auto w : nrv::split_words(bridges)) e.bridges.emplace(w);
  for (auto w : nrv::split_words(vlans)) e.vlans.emplace(w);
  e.wan = get("wan");
  // A case names only what differs from these defaults: no WAN address, gateway mode on, multicast
  // off.
  e.wan_addr = get("wan_addr", "0.0.0.0");
  e.phys_wan = get("phys_wan");
  e.phys_wan_addr = get("phys_wan_addr");
  e.gateway = get("gateway", "1") == "1";
  e.multicast = get("multicast", "0") == "1";
  if (std::string now = get("now"); !now.empty()) {
    int d = 0, h = 0, m = 0;
    // All three numbers are needed: "3 14:05" gives {3, 14, 5}, while "3 14" leaves e.now
    // untouched.
    if (std::sscanf(now.c_str(), "%d %d:%d", &d, &h, &m) == 3) e.now = {d, h, m};
  }
  std::string caps;
  // Each word becomes a line of its own for parse_caps, so "a b" turns into "a=1" and "b=1".
  for (auto w : nrv::split_words(caps_list)) caps += std::string(w) + "=1\n";
  e.caps = nrv::fw::parse_caps(caps);
  return e;
}

void apply_settings(const std::vector<std::pair<std::string, std::string>>& settings) {
  for (auto& [k, v] : settings) nvram_set(k, v);
}

Load load_in_netns(const std::string& backend, const std::string& text, bool v6) {
  const std::string family = v6 ? "ip6tables-" : "iptables-";
  const std::string tables = v6 ? "filter" : "mangle nat filter";
  // The process id keeps test processes running side by side apart. Calls within one process share
  // the name, so the directory is removed at the end.
  std::string dir = std::filesystem::temp_directory_path() / ("nrvfw-load." + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::string rules = dir + "/rules", save = dir + "/save", err = dir + "/err", st = dir + "/status";
  std::ofstream(rules) << text;
  // The body leaves its results in files that are read back afterwards, so nothing relies on
  // variables changed inside it.
  std::string failures = run_in_netns([&] {
    RunResult r = run_program({"sh", "-c", family + backend + "-restore < " + rules});
    std::ofstream(st) << r.status;
    std::ofstream(err) << r.err;
    // Runs even when the restore failed, so the saved text shows what the tables hold in that case
    // too.
    RunResult s = run_program({"sh", "-c", "for t in " + tables + "; do " + family + backend + "-save -t $t; done"});
    std::ofstream(save) << s.out;
  });
  Load l;
  auto slurp = [](const std::string& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  };
  std::string status = slurp(st);
  // An empty or absent status file means the body never got as far as writing it, which gives -1.
  l.status = status.empty() ? -1 : std::stoi(status);
  l.err = slurp(err) + failures;
  l.save = slurp(save);
  std::filesystem::remove_all(dir);
  return l;
}

// Counts rules only: table names, chain lines such as ":INPUT DROP [0:0]" and COMMIT do not start
// with "-A ".
size_t saved_rules(const std::string& save) {
  size_t n = 0;
  std::istringstream in(save);
  std::string line;
  while (std::getline(in, line)) n += line.rfind("-A ", 0) == 0;
  return n;
}

// The whole line has to match, so "-A INPUT -i lo -j ACCEPT" does not count, and neither does a
// chain policy of ACCEPT.
bool unconditional_accept(const std::string& save) {
  std::istringstream in(save);
  std::string line;
  while (std::getline(in, line))
    if (line == "-A INPUT -j ACCEPT" || line == "-A FORWARD -j ACCEPT") return true;
  return false;
}

std::string clean_save(const std::string& save) {
  std::istringstream in(save);
  std::string line, out;
  while (std::getline(in, line)) {
    // The tools' comment lines carry the time of the save, which would make equal rule sets
    // differ.
    if (line.empty() || line[0] == '#') continue;
    // Cuts the packet and byte counters, which change with traffic: ":INPUT DROP [12:3400]"
    // becomes ":INPUT DROP".
    if (line[0] == ':') line = line.substr(0, line.find(" ["));
    out += line + "\n";
  }
  return out;
}

}  // namespace nrv::test::fw
