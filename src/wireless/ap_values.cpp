// Checked setting readers and the small line writers every section shares.
#include <cctype>
#include <cstdio>

#include "platform/sys/log.h"
#include "router/bridge_config.h"
#include "store/nvram.h"
#include "text/lists.h"
#include "text/text.h"
#include "text/validate.h"
#include "wireless/ap_internal.h"

namespace nrv::wl {

// Reads settings, checks them and writes them out as hostapd lines. A lookup goes through the
// values queued in this output, then its parents, then the store, so a section sees what earlier
// ones have set before anything is saved. Reader turns the raw text into checked values and sends
// bad ones to refuse(); the Bss helpers append the results as "key=value" lines.
std::string_view ApOutput::get(std::string_view key) const {
  if (auto it = latest.find(key); it != latest.end()) return it->second;
  return parent ? parent->get(key) : nvram_safe_get(key);
}

void ApOutput::merge(ApOutput&& staged) {
  text += staged.text;
  for (auto& f : staged.files) files.push_back(std::move(f));
  // Goes through set() so that `latest` follows too, and later lookups see the merged values.
  for (auto& s : staged.settings) set(s.first, s.second);
  add_modules(staged.modules);
  leds.insert(leds.end(), staged.leds.begin(), staged.leds.end());
  console += staged.console;
}

void ApOutput::set(std::string_view key, std::string_view value) {
  // The list keeps each write in order for the store, while `latest` holds the newest value for
  // get(). A view that get() returned for the same key may dangle after this call.
  settings.emplace_back(key, value);
  latest.insert_or_assign(std::string(key), std::string(value));
}

void ApOutput::add_modules(std::string_view list) {
  for (auto w : nrv::words(list)) {
    bool seen = false;
    for (auto m : nrv::words(modules)) seen = seen || m == w;
    if (!seen) nrv::append_word(modules, w);
  }
}

std::string Reader::key(std::string_view name) const {
  if (prefix_.empty()) return std::string(name);
  std::string k = prefix_;
  k += '_';
  k += name;
  return k;
}

std::string_view Reader::raw(std::string_view name) const { return out_.get(key(name)); }

// An empty setting counts as missing. The result is a copy, so it outlives later set() calls; with
// `written` a non-empty default is queued as the setting as well.
std::string Reader::value(std::string_view name, std::string_view def, bool written) {
  std::string k = key(name);
  std::string_view v = out_.get(k);
  if (!v.empty()) return std::string(v);
  if (written && !def.empty()) out_.set(k, def);
  return std::string(def);
}

void Reader::refuse(std::string_view key, const char* why) {
  std::string k(key);
  // A strict reader logs the first reason only and remembers the refusal; otherwise the caller
  // carries on with its default.
  if (strict_) {
    if (!refused_) nrv_loginfo(tag_, "%s: %s %s: the %s %s stays down", prefix_.c_str(), k.c_str(), why, unit_, prefix_.c_str());
    refused_ = true;
  } else {
    nrv_loginfo(tag_, "%s %s: using its default", k.c_str(), why);
  }
}

long long Reader::number(std::string_view name, long long def, long long lo, long long hi, bool written) {
  std::string v = value(name, written ? std::to_string(def) : "", written);
  // A missing value returns the default without a range check.
  if (v.empty()) return def;
  if (auto n = nrv::parse_number(v, lo, hi)) return *n;
  // Negative input is parsed without its sign against 0 to -lo: with lo = -10, "-5" is read as 5
  // and returned as -5.
  if (v[0] == '-' && lo < 0) {
    if (auto n = nrv::parse_number(std::string_view(v).substr(1), 0, -lo)) return -*n;
  }
  refuse(key(name), nrv::format("is not a number from %lld to %lld", lo, hi).c_str());
  return def;
}

std::string Reader::text(std::string_view name, std::string_view def, size_t lo, size_t hi, bool written) {
  std::string v = value(name, def, written);
  // The default is checked as well, so an empty default with lo = 1 makes the setting mandatory.
  if (v.size() < lo || v.size() > hi || !nrv::safe_text(v)) {
    refuse(key(name), nrv::format("is not %zu to %zu characters without control characters", lo, hi).c_str());
    return std::string(def);
  }
  return v;
}

std::string Reader::ipv4(std::string_view name, std::string_view def, bool written) {
  std::string v = value(name, def, written);
  if (v.empty()) return v;
  // Returns the address rewritten from its parsed form, not the stored text.
  if (auto a = nrv::parse_ipv4(v)) return nrv::ipv4_text(*a);
  refuse(key(name), "is not an IPv4 address");
  return std::string(def);
}

// True for an empty string, so callers test the length themselves.
bool hex_digits(std::string_view s) {
  for (char c : s)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

bool printable_ascii(std::string_view s) {
  for (unsigned char c : s)
    if (c < 0x20 || c >= 0x7f) return false;
  return true;
}

bool valid_wep_key(std::string_view key) {
  size_t n = key.size();
  // 10, 26 and 32 hex digits are keys of 5, 13 and 16 bytes. The quoted lengths 7, 15 and 18 are
  // the same sizes plus two quotes, with no further quote allowed inside.
  bool hex = (n == 10 || n == 26 || n == 32) && hex_digits(key);
  bool quoted = (n == 7 || n == 15 || n == 18) && key.front() == '"' && key.back() == '"' && printable_ascii(key) &&
                key.find('"', 1) == n - 1;
  return hex || quoted;
}

Akm parse_akm(std::string_view value) {
  static constexpr struct {
    const char* name;
    Word w;
  } kNames[] = {
      {"psk", kPsk},         {"psk2", kPsk2},       {"psk2-sha256", kPsk2Sha256}, {"psk3", kPsk3},
      {"owe", kOwe},         {"wpa", kWpa},         {"wpa2", kWpa2},              {"wpa3", kWpa3},
      {"wpa2-sha256", kWpa2Sha256}, {"wpa2-sha384", kWpa2Sha384}, {"wpa3-128", kWpa3_128},
      {"wpa3-192", kWpa3_192}, {"wep", kWep},       {"radius", kRadius},
  };
  Akm a;
  a.value = std::string(value);
  // Words combine into one mask, and unknown ones are ignored.
  for (auto w : nrv::words(value))
    for (const auto& n : kNames)
      if (w == n.name) a.words |= n.w;
  return a;
}

void Bss::line(std::string_view key, std::string_view value) {
  t += key;
  t += '=';
  t += value;
  t += '\n';
}

void Bss::line(std::string_view key, long long value) { line(key, std::to_string(value)); }

void security_led_on(Bss& b) {
  if (b.name == "wlan0") b.out.leds.emplace_back(17, 0);
  else if (b.name == "wlan1") b.out.leds.emplace_back(18, 0);
}

void write_logger_lines(Bss& b) {
  b.raw("logger_syslog=-1\n");
  std::string_view dbg = b.r.raw("wpa_debug");
  // hostapd's scale runs the other way, with 0 the most verbose, so setting 3 maps to 0. Other
  // values write no syslog level.
  if (dbg == "1") b.raw("logger_syslog_level=1\n");
  else if (dbg == "2") b.raw("logger_syslog_level=2\n");
  else if (dbg == "3") b.raw("logger_syslog_level=0\n");
  b.raw("logger_stdout=-1\n");
  b.raw("logger_stdout_level=2\n");
}

void write_bridge_line(Bss& b) {
  if (b.r.value("bridged", "1") != "1") return;
  std::string br = assigned_bridge(b.name);
  if (!nrv::valid_ifname(br)) {
    b.r.refuse("bridgesif", "names a bridge that is not a valid interface name");
    return;
  }
  b.line("bridge", br);
}

void write_ssid_line(Bss& b) {
  std::string ssid = b.r.value("ssid", "norvane", true);
  // The limit counts bytes, not characters: 17 two-byte letters make 34 and are refused.
  if (ssid.size() > 32) {
    b.r.refuse(b.r.key("ssid"), "is longer than 32 bytes");
    return;
  }
  bool plain = true;
  for (unsigned char c : ssid) plain = plain && c >= 0x20 && c < 0x7f;
  if (plain) {
    b.line("ssid", ssid);
    return;
  }
  // Other bytes, such as UTF-8 letters or control characters, go out as bare hex: "Café" in UTF-8
  // becomes 436166c3a9.
  std::string hex;
  for (unsigned char c : ssid) hex += nrv::format("%02x", c);
  b.line("ssid2", hex);
}

}  // namespace nrv::wl
