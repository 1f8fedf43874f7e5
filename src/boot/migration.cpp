// Run-time state cleared at boot and settings of older versions converted.
#include "boot/migration.h"

#include <algorithm>
#include <cctype>
#include <utility>
#include <vector>

#include "boot/defaults.h"
#include "boot/first_stage.h"
#include "platform/sys/log.h"
#include "router/factory.h"
#include "store/nvram.h"
#include "text/lists.h"
#include "text/text.h"
#include "text/validate.h"

namespace nrv::boot {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string join(const std::vector<std::string_view>& parts, char sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out.push_back(sep);
    out.append(parts[i]);
  }
  return out;
}

struct ListShape {
  const char* key;
  char sep;
  size_t iface;                   // index of the interface field
  size_t min_fields;              // fewer: the entry is kept as it is
  std::vector<const char*> fill;  // values of the fields from min_fields on, when missing
  bool trailing_sep;              // written with a separator after the last field
};

// A "bridgesif" entry "br0>ath0>32" comes out as "br0>wlan0>32>0>1>100". One that already has a
// fourth field keeps it and gets only the last two fill values. A "static_route" entry
// "a:b:c:d:ath0" becomes "a:b:c:d:wlan0:", and so does the same entry already written with its
// closing colon.
const std::vector<ListShape>& list_shapes() {
  static const std::vector<ListShape> shapes = {
      {"bridgesif", '>', 1, 3, {"0", "1", "100"}, false},
      {"vlan_tags", '>', 0, 3, {}, false},
      {"static_route", ':', 4, 5, {}, true},
      {"mdhcpd", '>', 0, 5, {}, false},
      {"olsrd_interfaces", '>', 0, 10, {}, false},
  };
  return shapes;
}

}  // namespace

// Matches only at the start of the text and keeps whatever follows the name: "ath0" gives "wlan0"
// and "ath0.1_ssid" gives "wlan0.1_ssid". "athlon" has no digit after the prefix and gives
// nothing.
std::optional<std::string> rename_ath(std::string_view text) {
  if (text.size() < 4 || !text.starts_with("ath") || !is_digit(text[3])) return std::nullopt;
  size_t i = 3;
  while (i < text.size() && is_digit(text[i])) ++i;
  if (i + 1 < text.size() && text[i] == '.' && is_digit(text[i + 1])) {
    ++i;
    while (i < text.size() && is_digit(text[i])) ++i;
  }
  // A letter or digit right after the number means another word, so "ath0x" and "ath0.1a" are left
  // alone. The cast is needed because isalnum is undefined for negative char values.
  if (i < text.size() && std::isalnum(static_cast<unsigned char>(text[i]))) return std::nullopt;
  return "wlan" + std::string(text.substr(3));
}

std::optional<std::string> rename_ath_key(std::string_view key) {
  if (key.starts_with("bat_")) {
    auto rest = rename_ath(key.substr(4));
    if (rest) return "bat_" + *rest;
    return std::nullopt;
  }
  return rename_ath(key);
}

// Blanks are copied one by one, so line breaks and double spaces in a value survive. Only the
// start of a word is looked at: "ath0 br0>ath1" becomes "wlan0 br0>ath1", and the second name is
// left to rename_list_interfaces.
std::string rename_ath_words(std::string_view value) {
  std::string out;
  out.reserve(value.size() + 8);
  size_t i = 0;
  while (i < value.size()) {
    if (is_blank(value[i])) {
      out.push_back(value[i++]);
      continue;
    }
    size_t end = i;
    while (end < value.size() && !is_blank(value[end])) ++end;
    std::string_view word = value.substr(i, end - i);
    auto renamed = rename_ath(word);
    out.append(renamed ? std::string_view(*renamed) : word);
    i = end;
  }
  return out;
}

std::string rename_list_interfaces(std::string_view key, std::string_view list, int* bad) {
  const ListShape* shape = nullptr;
  for (const ListShape& s : list_shapes())
    if (key == s.key) shape = &s;
  if (!shape) return std::string(list);
  std::string out;
  for (std::string_view entry : nrv::words(list)) {
    std::vector<std::string_view> fields = nrv::split_fields(entry, std::string_view(&shape->sep, 1));
    bool trailing = shape->trailing_sep && fields.size() > 1 && fields.back().empty();
    if (trailing) fields.pop_back();
    std::string renamed;
    std::string text;
    // Too short an entry goes out unchanged and is counted in "bad". The second test protects the
    // index below should a row ever have its interface field at or beyond min_fields.
    if (fields.size() < shape->min_fields || fields.size() <= shape->iface) {
      if (bad) ++*bad;
      text = entry;
    } else {
      // The fields are views, so the new name is held in "renamed", which lives until join has
      // copied it.
      if (auto r = rename_ath(fields[shape->iface])) {
        renamed = std::move(*r);
        fields[shape->iface] = renamed;
      }
      for (size_t f = fields.size(); f < shape->min_fields + shape->fill.size(); ++f)
        fields.push_back(shape->fill[f - shape->min_fields]);
      text = join(fields, shape->sep);
      if (trailing || (shape->trailing_sep && fields.size() == shape->min_fields)) text.push_back(shape->sep);
    }
    nrv::append_word(out, text);
  }
  return out;
}

std::string rebuild_qos_list(std::string_view list, size_t fields, bool drop_runtime, int* bad) {
  std::string out;
  std::vector<std::string_view> entry;
  auto flush = [&](bool terminated) {
    // An entry may lack up to two trailing fields, which are filled with "0": with six fields, "m
    // 10 20 u |" becomes "m 10 20 u 0 0 |". The sum is on the left because fields - 2 could wrap
    // around for small unsigned values. "drop_runtime" reads entry[3], so it may only be used with
    // six fields or more, where four words are certain.
    bool fits = terminated && entry.size() + 2 >= fields && entry.size() <= fields;
    if (!fits) {
      if (bad) ++*bad;
      std::string text = join(entry, ' ');
      // An entry that does not fit keeps its words and its terminator; a lone "|" stays a lone "|"
      // with no space in front.
      if (terminated) text += text.empty() ? "|" : " |";
      nrv::append_word(out, text);
    } else if (!(drop_runtime && (entry[3] == "hostapd" || entry[3] == "pppd"))) {
      while (entry.size() < fields) entry.push_back("0");
      nrv::append_word(out, join(entry, ' ') + " |");
    }
    entry.clear();
  };
  for (std::string_view w : nrv::words(list)) {
    if (w == "|")
      flush(true);
    else
      entry.push_back(w);
  }
  // Words after the last "|" form an unfinished entry: they are kept without a terminator and
  // counted as bad.
  if (!entry.empty()) flush(false);
  return out;
}

std::string renumber_port_vlans(std::string_view list) {
  std::string out;
  for (std::string_view w : nrv::words(list)) {
    auto n = nrv::parse_number(w, 16, 31);
    if (!n) {
      nrv::append_word(out, w);
      continue;
    }
    long long flag = *n;
    // Flags 18 to 21 trade places before scaling: 18, 19 and 20 move up by one and 21 wraps to 18.
    // "1 16 18 21" becomes "1 16000 19000 18000". Results lie outside 16-31, so a second pass
    // would not change them.
    if (flag >= 18 && flag <= 21) flag = flag == 21 ? 18 : flag + 1;
    nrv::append_word(out, std::to_string(flag * 1000));
  }
  return out;
}

namespace {

void clear_runtime_state() {
  for (const char* k : {"wl0_hwaddr", "action_service", "sshd_keyready"}) nvram_safe_unset(k);
  for (const char* k : {"wan_get_dns", "openvpn_get_dns", "ddns_change", "wan_get_domain", "ping_ip", "ping_times",
                        "filter_port", "upnp_wan_proto"})
    nvram_set(k, "");
  nvram_set("filter_id", "1");
  long long tunnels = 0;
  // The cap of 1024 bounds the loop when the stored count is absurdly large; a count that is zero,
  // negative or not a number resets nothing.
  if (nrv::parse_int(nvram_safe_get("oet_tunnels"), tunnels))
    for (long long i = 1; i <= std::min(tunnels, 1024LL); ++i) nvram_nset("0", "oet%lld_failstate", i);
  for (int i = 0; i < 1000; ++i) nvram_safe_unset(nrv::format("forward_port%d", i));
  nvram_set("forward_cur", "0");

  if (check_hw_type() == 6) {
    nvram_set("opo", "0");
    nvram_set("ag0", "0");
  }
  for (int i = 1; i <= 4; ++i)
    if (nvram_nmatch("full", "svqos_port%dbw", i)) nvram_nset("FULL", "svqos_port%dbw", i);
  for (int i = 0; i < 8; ++i) nvram_safe_unset(nrv::format("filter_services%d", i));
  for (int i = 1; i <= 20; ++i) nvram_safe_unset(nrv::format("tod%d_enabled", i));
  for (const char* k : {"3gcontrol", "3gdata", "wan_3g_mode", "wan_3g_signal", "wan_3g_status", "wan_3g_imsi"})
    nvram_safe_unset(k);
  // Turns the old numeric values into words. Neither word matches a test here, so later boots
  // leave them alone, as they do any other value.
  for (const char* k : {"openvpn_lzo", "openvpncl_lzo"}) {
    if (nvram_match(k, "0")) nvram_set(k, "no");
    if (nvram_match(k, "1")) nvram_set(k, "adaptive");
  }
  for (const char* k : {"vdsl_state", "fromvdsl", "do_reboot", "ses_session"}) nvram_safe_unset(k);
  nvram_set("auth_time", "0");
  nvram_set("dist_type", "std");
  // The two are treated as a pair: if either is empty, both go back to their defaults.
  if (nvram_empty("hopseq") || nvram_empty("hopdwell")) {
    nvram_set("hopdwell", "1000");
    nvram_set("hopseq", "0");
  }
  nvram_safe_unset("lasthour");
  // Stores the discipline that set_default_qdisc falls back to for an unknown value, so the
  // setting and the kernel agree.
  if (!known_qdisc(nvram_safe_get("svqos_aqd"))) nvram_set("svqos_aqd", "sfq");
}

void rebuild_qos_lists() {
  struct Qos {
    const char* key;
    size_t fields;
    bool drop_runtime;
  };
  // Only the six-field list drops entries whose fourth word is "hostapd" or "pppd", which fits the
  // field count that rebuild_qos_list needs for that test.
  for (const Qos& q : {Qos{"svqos_macs", 6, true}, Qos{"svqos_ips", 5, false}}) {
    int bad = 0;
    std::string list = rebuild_qos_list(nvram_safe_get(q.key), q.fields, q.drop_runtime, &bad);
    if (bad) nrv_loginfo("nvram", "%s: %d entries kept as they are, they do not parse", q.key, bad);
    // A list that does not exist is not created.
    if (nvram_exists(q.key)) nvram_set(q.key, list);
  }
}

// Radios were called "ath<N>" before version 5.
void rename_radios() {
  std::vector<std::pair<std::string, std::string>> all;
  // Works from a copy of all settings, because the loop below removes and adds keys, which must
  // not happen while the store is being walked.
  nrv::nvram_foreach([&all](std::string_view k, std::string_view v) { all.emplace_back(k, v); });
  for (const auto& [key, value] : all) {
    auto new_key = rename_ath_key(key);
    std::string new_value = rename_ath_words(value);
    if (!new_key && new_value == value) continue;
    if (new_key) nvram_unset(key);
    // A value already stored under the new name is overwritten by the one from the old key.
    nvram_set(new_key ? *new_key : key, new_value);
  }
  // The word pass has already renamed interfaces that open an entry. This pass reaches those
  // further in, as in "bridgesif" and "static_route", and fills in missing fields.
  for (const ListShape& s : list_shapes()) {
    if (!nvram_exists(s.key)) continue;
    int bad = 0;
    nvram_set(s.key, rename_list_interfaces(s.key, nvram_safe_get(s.key), &bad));
    if (bad) nrv_loginfo("nvram", "%s: %d entries kept as they are, they do not parse", s.key, bad);
  }
}

// Every test looks at the version passed in, not at the "nvram_ver" just written, so the steps add
// up: version 4 runs all the blocks, version 7 only the last two, and version 10 none. The blocks
// must stay in ascending order so that "nvram_ver" ends at the newest value.
void migrate(int version) {
  if (version <= 4) {
    nvram_set("nvram_ver", "5");
    nvram_set("block_multicast", "1");
    rename_radios();
    nvram_async_commit();
  }
  if (version <= 5) {
    nvram_set("nvram_ver", "6");
    nvram_set("portvlan_count", "16");
    for (int i = 0; i <= 6; ++i) {
      std::string key = nrv::format("port%dvlans", i);
      if (nvram_exists(key)) nvram_set(key, renumber_port_vlans(nvram_safe_get(key)));
    }
    nvram_set("portvlanlist", "0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15");
  }
  if (version <= 6) {
    nvram_set("nvram_ver", "7");
    nvram_set("wifi_display", "wlan0");
  }
  if (version <= 8) nvram_set("nvram_ver", "9");
  if (version <= 9) {
    nvram_seti("nvram_ver", kNvramVersion);
    for (int i = 0; i <= 6; ++i) nvram_safe_unset(nrv::format("port%dvlans", i));
    nvram_set("vlans", "0");
    // Any version below 10 reaches this last block, so this commit also covers the changes of the
    // blocks above.
    nvram_commit();
  }
}

}  // namespace
}  // namespace nrv::boot

int start_nvram() {
  nrv::NvramBatch batch;  // one step for other processes
  // State is cleared and the shaping lists are rebuilt on every run, whatever the version.
  // Migration comes last, so a radio rename works on lists that are already rebuilt.
  nrv::boot::clear_runtime_state();
  nrv::boot::rebuild_qos_lists();
  nrv::boot::migrate(nvram_geti("nvram_ver"));
  return batch.end();  // logged when it did not apply
}
