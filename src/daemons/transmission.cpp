// transmission: the BitTorrent client, its settings file kept in its own
// folder and merged with what the daemon saved there.
#include <map>
#include <string>
#include <vector>

#include "daemons/daemons.h"
#include "daemons/family.h"
#include "platform/sys/exec.h"
#include "platform/sys/files.h"
#include "platform/sys/log.h"
#include "router/json_list.h"
#include "router/shares.h"
#include "store/nvram.h"
#include "text/text.h"
#include "text/validate.h"

namespace nrv::daemons {
namespace {

// The daemon's settings in the order they are written: name, default and
// whether the value is always a JSON string.
struct Setting {
  const char* name;
  // The default kept as text, numbers and truth values included, so that defaults, saved values
  // and nvram values share one string map until settings_text() decides on quotes.
  const char* value;
  // Set for values that are text even when they look like a number or a truth value. Without it an
  // "rpc-password" of 12345 would pass bare() and be written as a JSON number.
  bool quoted;
};
// clang-format off
constexpr Setting kSettings[] = {
    {"alt-speed-down", "50", false},           {"alt-speed-enabled", "false", false},
    {"alt-speed-time-begin", "540", false},    {"alt-speed-time-day", "127", false},
    {"alt-speed-time-enabled", "false", false}, {"alt-speed-time-end", "1020", false},
    {"alt-speed-up", "50", false},             {"bind-address-ipv4", "0.0.0.0", true},
    {"bind-address-ipv6", "::", true},         {"blocklist-enabled", "false", false},
    {"blocklist-url", "http://www.example.com/blocklist", true}, {"cache-size-mb", "4", false},
    {"dht-enabled", "true", false},            {"download-dir", "", true},
    {"download-limit", "100", false},          {"download-limit-enabled", "false", false},
    {"download-queue-enabled", "true", false}, {"download-queue-size", "5", false},
    {"encryption", "1", false},                {"idle-seeding-limit", "30", false},
    {"idle-seeding-limit-enabled", "false", false}, {"incomplete-dir", "", true},
    {"incomplete-dir-enabled", "false", false}, {"lpd-enabled", "false", false},
    {"max-peers-global", "200", false},        {"message-level", "2", false},
    {"peer-congestion-algorithm", "", true},   {"peer-id-ttl-hours", "6", false},
    {"peer-limit-global", "200", false},       {"peer-limit-per-torrent", "50", false},
    {"peer-port", "62708", false},             {"peer-port-random-high", "65535", false},
    {"peer-port-random-low", "49152", false},  {"peer-port-random-on-start", "false", false},
    {"peer-socket-tos", "default", true},      {"pex-enabled", "true", false},
    {"port-forwarding-enabled", "false", false}, {"preallocation", "1", false},
    {"prefetch-enabled", "true", false},       {"queue-stalled-enabled", "true", false},
    {"queue-stalled-minutes", "30", false},    {"ratio-limit", "2", false},
    {"ratio-limit-enabled", "false", false},   {"rename-partial-files", "true", false},
    {"rpc-authentication-required", "true", false}, {"rpc-bind-address", "0.0.0.0", true},
    {"rpc-enabled", "true", false},            {"rpc-host-whitelist", "", true},
    {"rpc-host-whitelist-enabled", "false", false}, {"rpc-password", "", true},
    {"rpc-port", "9091", false},               {"rpc-socket-mode", "0750", true},
    {"rpc-url", "/transmission/", true},       {"rpc-username", "transmission", true},
    {"rpc-whitelist", "127.0.0.1", true},      {"rpc-whitelist-enabled", "true", false},
    {"scrape-paused-torrents-enabled", "true", false}, {"script-torrent-done-enabled", "false", false},
    {"script-torrent-done-filename", "", true}, {"seed-queue-enabled", "false", false},
    {"seed-queue-size", "10", false},          {"speed-limit-down", "100", false},
    {"speed-limit-down-enabled", "false", false}, {"speed-limit-up", "100", false},
    {"speed-limit-up-enabled", "false", false}, {"start-added-torrents", "true", false},
    {"tcp-enabled", "true", false},            {"torrent-added-verify-mode", "fast", true},
    {"trash-original-torrent-files", "false", false}, {"umask", "022", true},
    {"upload-limit", "100", false},            {"upload-limit-enabled", "false", false},
    {"upload-slots-per-torrent", "14", false}, {"utp-enabled", "true", false},
    {"watch-dir", "", true},                   {"watch-dir-enabled", "false", false},
};
// clang-format on
static_assert(std::size(kSettings) == 76);

// "true", "false" and plain numbers not beginning with '0' stand bare; so
// does a decimal fraction the daemon saved ("ratio-limit": 1.5), which
// would otherwise come back as text.
bool bare(std::string_view v) {
  if (v == "true" || v == "false") return true;
  // A leading zero means text here: "022" for the umask would not be a valid JSON number.
  if (v.empty() || v[0] == '0') return false;
  size_t dot = v.find('.');
  // Without a dot, `whole` is the entire value and `frac` a "0" that passes the digit test. "1.5"
  // gives "1" and "5" and stands bare; "1." leaves an empty `frac` and is quoted, as is a sign or
  // an exponent.
  std::string_view whole = v.substr(0, dot), frac = dot == std::string_view::npos ? "0" : v.substr(dot + 1);
  auto digits = [](std::string_view d) { return !d.empty() && d.find_first_not_of("0123456789") == std::string_view::npos; };
  return digits(whole) && digits(frac);
}

// Walks kSettings rather than the map, so the file keeps the table's order and holds only names
// the table knows. at() throws on a missing name, so the caller must first fill `values` with an
// entry for each setting, as write_settings() does with the defaults.
std::string settings_text(const std::map<std::string, std::string>& values) {
  std::string text = "{\n";
  for (size_t i = 0; i < std::size(kSettings); ++i) {
    const Setting& s = kSettings[i];
    const std::string& v = values.at(s.name);
    text += "\t\"" + std::string(s.name) + "\": ";
    // An empty value becomes "" whatever its type, as nothing at all after the colon would break
    // the JSON. Next, `quoted` entries and those that are not bare() get quotes: "peer-port" 62708
    // stands bare, while a saved word in an unquoted setting still comes out as a valid string.
    text += v.empty() ? std::string("\"\"") : (s.quoted || !bare(v)) ? json::quoted(v) : v;
    // JSON allows no comma after the last member.
    text += i + 1 < std::size(kSettings) ? ",\n" : "\n";
  }
  return text + "}\n";
}

// An absolute path below the root: "/" alone is refused by the length test. The share check judges
// the rest.
bool absolute_dir(std::string_view v) { return v.size() > 1 && v[0] == '/' && nrv::valid_share_subdir(v); }

// The value of `key` for the file, or nothing (with a log line) when it does
// not pass `ok`.
template <class Ok>
std::optional<std::string> setting(const char* key, Ok ok) {
  // An unset key gives nothing without a log line, a bad one gives nothing with one. In both cases
  // the caller leaves the saved or default value in place. The log names the key but not the
  // value, which may be the password.
  std::string_view v = nvram_safe_get(key);
  if (v.empty()) return std::nullopt;
  if (ok(v)) return std::string(v);
  nrv_loginfo("transmission", "%s refused: not a valid value", key);
  return std::nullopt;
}

// Bounds for the two speed limits, the settings that use this check.
bool number(std::string_view v) { return nrv::parse_number(v, 0, 10000000).has_value(); }
bool whitelist(std::string_view v) {
  // The length is limited before the list is split, and one bad item refuses the whole list.
  // Digits, hex letters, dots, colons and '*' cover IPv4 and IPv6 addresses with wildcards; quotes
  // and spaces cannot get into the file this way.
  if (v.size() > 1024) return false;
  for (std::string_view item : nrv::split_fields(v, ","))
    if (item.empty() || item.find_first_not_of("0123456789abcdefABCDEF.:*") != std::string_view::npos) return false;
  return true;
}

// The settings: the defaults, what the daemon saved, then the router's own.
int write_settings(const std::string& dir) {
  // Later assignments win, so the order of the steps is the precedence: table defaults, then
  // settings.json, then nvram.
  std::map<std::string, std::string> v;
  for (const Setting& s : kSettings) v[s.name] = s.value;
  // On a first start there is no file and the defaults stand. Values the daemon saved are taken
  // only for names in kSettings; other members of the file are dropped when it is written again.
  if (auto saved = nrv::read_file(dir + "/settings.json")) {
    if (auto got = json::object_values(*saved)) {
      for (const Setting& s : kSettings)
        if (auto it = got->find(s.name); it != got->end()) v[s.name] = it->second;
    } else {
      nrv_loginfo("transmission", "%s/settings.json is not JSON: its values are not kept", dir.c_str());
    }
  }
  // "/mnt/dl" also gives "/mnt/dl/incomplete" for unfinished files. Whether that folder is used
  // still depends on "incomplete-dir-enabled", which is not changed here.
  if (auto d = setting("transmission_download", absolute_dir)) {
    v["download-dir"] = *d;
    v["incomplete-dir"] = *d + "/incomplete";
  }
  // The whitelist is built anew on each start and replaces the saved one, so an address removed
  // from transmission_whitelist does not linger in the file.
  std::string lan = nvram_safe_get("lan_ipaddr");
  std::string list = "127.0.0.1";
  if (nrv::parse_ipv4(lan)) list += "," + lan.substr(0, lan.rfind('.') + 1) + "*";
  if (auto extra = setting("transmission_whitelist", whitelist)) list += "," + *extra;
  v["rpc-whitelist"] = list;
  // Forced on, over a "false" the daemon may have saved.
  v["rpc-whitelist-enabled"] = "true";
  if (auto port = setting("transmission_rpc", [](std::string_view p) { return nrv::parse_port(p).has_value(); }))
    v["rpc-port"] = *port;
  if (auto user = setting("transmission_username", [](std::string_view u) { return nrv::valid_user_name(u); }))
    v["rpc-username"] = *user;
  if (auto pass = setting("transmission_password", [](std::string_view p) { return p.size() <= 128 && nrv::safe_text(p); }))
    v["rpc-password"] = *pass;
  // A script path also switches the hook on; with the key unset, both settings stay as saved or
  // default.
  if (auto script = setting("transmission_script", absolute_dir)) {
    v["script-torrent-done-enabled"] = "true";
    v["script-torrent-done-filename"] = *script;
  }
  // For "down" the key transmission_down fills "speed-limit-down" and sets
  // "speed-limit-down-enabled"; "up" works the same way. An unset or refused key leaves both
  // entries untouched.
  for (const char* dir_key : {"down", "up"}) {
    const std::string key = std::string("transmission_") + dir_key, name = std::string("speed-limit-") + dir_key;
    if (auto n = setting(key.c_str(), number)) {
      v[name + "-enabled"] = "true";
      v[name] = *n;
    }
  }
  // Set after the saved values were merged, so a saved "false" cannot switch the login off.
  v["rpc-authentication-required"] = "true";
  // No password, neither set nor saved by the daemon: the remote control
  // would take any password, so the daemon stays off.
  if (v["rpc-password"].empty()) {
    nrv_loginfo("transmission", "no RPC password (transmission_password): not started");
    // Returns before the write, so a settings.json already in the folder stays as it was.
    return -1;
  }
  // Mode 0600 because the file holds the RPC password.
  return write_daemon_file("transmission", dir + "/settings.json", settings_text(v), 0600);
}

// Read by both the prepare and the launch step, so the daemon is pointed at the folder the
// settings were written to. The value is checked in prepare_transmission(), not here.
std::string config_dir() { return nvram_safe_get("transmission_dir"); }

int prepare_transmission() {
  const std::string dir = config_dir();
  if (!absolute_dir(dir)) {
    nrv_loginfo("transmission", "transmission_dir refused: not a valid value");
    return -1;
  }
  // The folder has to be there before write_settings() reads and writes settings.json in it.
  if (!own_dir("transmission", dir.c_str(), 0700)) return -1;
  if (write_settings(dir) != 0) return -1;
  // System-wide limits, 16 MiB for receive and 4 MiB for send buffers. They are raised only once
  // the settings are written, so a refused start does not touch them.
  writeprocsysnet("core/rmem_max", "16777216");
  writeprocsysnet("core/wmem_max", "4194304");
  writeprocsysnet("ipv4/tcp_adv_win_scale", "4");
  return 0;
}

// The style picks the web client's folder: unset gives "/usr/share/transmission/default". A bad
// one falls back to that too, since a wrong look is no reason to refuse the start.
int launch_transmission() {
  std::string style = nvram_safe_get("transmission_style");
  if (style.empty()) style = "default";
  if (!nrv::valid_word(style)) {
    nrv_loginfo("transmission", "transmission_style refused: not a valid value");
    style = "default";
  }
  // The daemon finds its web client through TRANSMISSION_WEB_HOME, hence the environment entry
  // beside the arguments.
  return nrv::start_daemon({"transmissiond", "--config-dir", daemon_path(config_dir())}, "transmissiond",
                           {"TRANSMISSION_WEB_HOME=" + daemon_path("/usr/share/transmission/" + style)});
}

// No .conf or .write as in other members: the file's path depends on transmission_dir and its old
// content is merged, so the prepare step writes it.
const Member kTransmission{.name = "transmission",
                           .enable_key = "transmission_enable",
                           .enable_is_one = true,
                           .prepare = prepare_transmission,
                           .launch = launch_transmission,
                           .log_tag = "transmission",
                           .log_msg = "daemon successfully started"};

}  // namespace
}  // namespace nrv::daemons

int start_transmission() { return nrv::daemons::start_member(nrv::daemons::kTransmission); }
