/*
 * Answers questions about the board from its description and decides whether a web password is
 * still the factory one. The factory values come from the settings or their built-in defaults, and
 * a password is compared both directly and by hashing.
 */
#include "router/factory.h"

#include "platform/sys/board.h"
#include "platform/sys/crypt.h"
#include "router/wireless.h"
#include "store/defaults.h"
#include "store/nvram.h"
#include "text/text.h"
#include "text/validate.h"

int check_hw_type() {
  long long n = 0;
  return nrv::parse_int(board_value("hw_type", "0"), n) ? static_cast<int>(n) : 0;
}

bool check_now_boot() { return board_value("now_boot", "0") == "1"; }

void setWifiPass(bool only_empty) {
  for (int i = 0, n = getdevicecount(); i < n; ++i) {
    if (only_empty && !nvram_empty(nrv::format("wlan%d_wpa_psk", i))) continue;
    std::string pass = board_value(nrv::format("wifi_pass.%d", i));
    // A radio whose board entry is absent or fails the text check keeps the passphrase it has.
    if (!pass.empty() && nrv::safe_text(pass)) nvram_nset(pass.c_str(), "wlan%d_wpa_psk", i);
  }
}

void del_wds_wsec(int radio, int index) { nvram_safe_unset(nrv::format("wlan%d_wds%d_wsec", radio, index)); }

std::string factory_passwd() { return nrv::setting_or_builtin("http_factory_passwd"); }

bool is_factory_password(std::string_view password) {
  std::string hash = factory_passwd();
  return password == nrv::setting_or_builtin("factory_password") ||
         (nrv::is_crypt_hash(hash) && nrv::crypt_matches(password, hash));
}

bool factory_password_in_use() {
  std::string_view stored = nvram_safe_get("http_passwd");
  if (!nrv::is_crypt_hash(stored) || stored == factory_passwd()) return true;
  std::string plain = nrv::setting_or_builtin("factory_password");
  // The same password hashed with another salt gives a different string, so the equality test
  // above misses it and the hash must be computed.
  return !plain.empty() && nrv::crypt_matches(plain, stored);
}
