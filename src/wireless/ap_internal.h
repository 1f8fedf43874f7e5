// Shared pieces of the access point writers: checked setting readers, the
// security word list, one BSS under construction.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "wireless/ap_conf.h"
#include "wireless/security.h"

namespace nrv::wl {

// Reads the keys "<prefix>_<name>" (or "<name>" with an empty prefix). A
// value that fails its check is logged under its key, never with the value;
// a strict reader then refuses (its BSS stays down), another falls back to
// the default.
class Reader {
 public:
  // `tag` and `unit` name the daemon and what stays down in the log lines.
  Reader(ApOutput& out, std::string prefix, bool strict, const char* tag = "hostapd",
         const char* unit = "access point")
      : out_(out), prefix_(std::move(prefix)), strict_(strict), tag_(tag), unit_(unit) {}
  std::string key(std::string_view name) const;
  std::string_view raw(std::string_view name) const;
  bool is(std::string_view name, std::string_view v) const { return raw(name) == v; }
  // The value, else `def` (stored when `written`).
  std::string value(std::string_view name, std::string_view def = "", bool written = false);
  // A whole number in [lo, hi].
  long long number(std::string_view name, long long def, long long lo, long long hi, bool written = false);
  // Text of lo..hi bytes without control characters.
  std::string text(std::string_view name, std::string_view def, size_t lo, size_t hi, bool written = false);
  // An IPv4 address (or "" when empty and `def` is "").
  std::string ipv4(std::string_view name, std::string_view def = "", bool written = false);
  void refuse(std::string_view key, const char* why);
  bool refused() const { return refused_; }
  ApOutput& out() { return out_; }
  const std::string& prefix() const { return prefix_; }

 private:
  ApOutput& out_;
  std::string prefix_;
  bool strict_;
  const char* tag_;
  const char* unit_;
  bool refused_ = false;
};

// The security words of "<bss>_akm".
enum Word : uint32_t {
  kPsk = 1u << 0,
  kPsk2 = 1u << 1,
  kPsk2Sha256 = 1u << 2,
  kPsk3 = 1u << 3,
  kOwe = 1u << 4,
  kWpa = 1u << 5,
  kWpa2 = 1u << 6,
  kWpa3 = 1u << 7,
  kWpa2Sha256 = 1u << 8,
  kWpa2Sha384 = 1u << 9,
  kWpa3_128 = 1u << 10,
  kWpa3_192 = 1u << 11,
  kWep = 1u << 12,
  kRadius = 1u << 13,
};
constexpr uint32_t kPersonal = kPsk | kPsk2 | kPsk2Sha256 | kPsk3;
constexpr uint32_t kEnterprise = kWpa | kWpa2 | kWpa3 | kWpa2Sha256 | kWpa2Sha384 | kWpa3_128 | kWpa3_192;
constexpr uint32_t kSaeLike = kPsk3 | kOwe | kWpa3 | kWpa3_128 | kWpa3_192;
constexpr uint32_t kLegacyCapable = kPsk | kPsk2 | kWpa | kWpa2;
constexpr uint32_t kWpaFamily = kPersonal | kEnterprise | kOwe;

struct Akm {
  uint32_t words = 0;
  std::string value;  // the whole setting
  bool any(uint32_t w) const { return (words & w) != 0; }
};
Akm parse_akm(std::string_view value);

// One BSS section under construction.
struct Bss {
  Bss(ApOutput& o, std::string bss, std::string wan) : out(o), name(bss), wan_addr(std::move(wan)), r(o, bss, true) {
    akm = parse_akm(r.value("akm", kDefaultAkm, true));
  }
  ApOutput& out;
  std::string name;
  std::string wan_addr;
  Reader r;
  Akm akm;
  std::string t;
  void line(std::string_view key, std::string_view value);
  void line(std::string_view key, long long value);
  void raw(std::string_view text) { t += text; }
};

// The security LED of the BSS's radio on (LED 17 for wlan0, 18 for wlan1).
void security_led_on(Bss& b);
// "logger_*" lines by "<bss>_wpa_debug".
void write_logger_lines(Bss& b);
// The WPA family block, the WEP lines, the 802.1X/RADIUS lines.
void write_hostapd_security(Bss& b, bool first);
void write_wep_lines(Bss& b);
// "auth_algs", the keys and the default key of WEP.
void write_wep_keys(Bss& b);
void write_radius_lines(Bss& b);
// The BSS's bridge line when "<bss>_bridged" is 1.
void write_bridge_line(Bss& b);

// Modules, LEDs, settings and MAC lists of `out`; 0, or -1 when a file
// could not be written.
int apply_side_work(ApOutput& out);

// Only hexadecimal digits; only printable ASCII (0x20..0x7e).
bool hex_digits(std::string_view s);
bool printable_ascii(std::string_view s);
// A WEP key as both daemons take it: 10, 26 or 32 hex digits, or 5, 13 or
// 16 characters in double quotes.
bool valid_wep_key(std::string_view key);

// "ssid=" for plain printable ASCII, "ssid2=" in hex otherwise; refuses an
// SSID outside 1..32 bytes.
void write_ssid_line(Bss& b);

}  // namespace nrv::wl
