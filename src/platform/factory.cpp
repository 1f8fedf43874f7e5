/*
 * Turns board values into a hardware number, a boot flag and the radios' default passphrases.
 */
#include "platform/factory.h"

#include "platform/board.h"
#include "platform/nvram.h"
#include "platform/text.h"
#include "platform/validate.h"
#include "platform/wireless.h"

int check_hw_type() {
  long long n = 0;
  // Text that is not a number gives 0, like a missing value.
  return nrv::parse_int(board_value("hw_type", "0"), n) ? static_cast<int>(n) : 0;
}

bool check_now_boot() { return board_value("now_boot", "0") == "1"; }

void setWifiPass() {
  for (int i = 0, n = getdevicecount(); i < n; ++i) {
    std::string pass = board_value(nrv::format("wifi_pass.%d", i));
    // An empty or refused passphrase leaves that radio's setting as it was.
    if (!pass.empty() && nrv::safe_text(pass)) nvram_nset(pass.c_str(), "wlan%d_wpa_psk", i);
  }
}

void del_wds_wsec(int radio, int index) { nvram_safe_unset(nrv::format("wlan%d_wds%d_wsec", radio, index)); }
