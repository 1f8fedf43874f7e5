// Filling in and resetting the settings from the built-in defaults.
#include "boot/defaults.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <unordered_set>

#include "boot/accounts.h"
#include "boot/boot.h"
#include "daemons/stops.h"
#include "platform/sys/board.h"
#include "platform/sys/crypt.h"
#include "platform/sys/dirlist.h"
#include "platform/sys/log.h"
#include "router/factory.h"
#include "router/user_scripts.h"
#include "router/wireless.h"
#include "store/nvram.h"
#include "text/text.h"
#include "text/validate.h"

namespace nrv::boot {

std::vector<std::pair<std::string, std::string>> board_table(int board_type) {
  std::vector<std::pair<std::string, std::string>> out;
  auto put = [&out](const char* key, const char* value) {
    for (auto& kv : out)
      if (kv.first == key) {
        kv.second = value;
        return;
      }
    out.emplace_back(key, value);
  };
  std::string own = std::to_string(board_type);
  for (unsigned i = 0; i < nrv_board_defaults_count; ++i)
    if (std::strcmp(nrv_board_defaults[i].board, "*") == 0) put(nrv_board_defaults[i].key, nrv_board_defaults[i].value);
  for (unsigned i = 0; i < nrv_board_defaults_count; ++i)
    if (own == nrv_board_defaults[i].board) put(nrv_board_defaults[i].key, nrv_board_defaults[i].value);
  return out;
}

namespace {

using Snapshot = std::map<std::string, std::string, std::less<>>;

Snapshot snapshot() {
  Snapshot s;
  nrv::nvram_foreach([&s](std::string_view k, std::string_view v) { s.emplace(k, v); });
  return s;
}

// The user's ".pf" scripts.
void run_pf_scripts() { run_custom_scripts(".pf"); }

// Keys of the radios a board lacks.
bool radio_pruned(std::string_view key, int radios) {
  if (radios <= 1) return key.starts_with("wl1_") || key.starts_with("wl2_");
  if (radios == 2) return key.starts_with("wl2_");
  return false;
}

}  // namespace

void set_factory_credentials() {
  std::string_view user = nvram_safe_get("http_username");
  if (!user.empty() && user != "admin") return;
  std::string u = setting_or_builtin("http_factory_username"), p = setting_or_builtin("http_factory_passwd");
  if (!nrv::is_crypt_hash(u) || !nrv::is_crypt_hash(p)) {
    nrv_loginfo("nvram", "factory credentials are not password hashes, left unset");
    return;
  }
  nvram_set("http_username", u);
  nvram_set("http_passwd", p);
}

namespace {

// An old "dhcp_start" held only the last octet of the first lease.
void widen_dhcp_start() {
  std::string_view v = nvram_safe_get("dhcp_start");
  if (v.size() > 3) return;
  auto octet = nrv::parse_number(v, 0, 255);
  if (!octet) {
    if (!v.empty()) nrv_loginfo("nvram", "dhcp_start \"%.*s\" is not a number, left as it is", int(v.size()), v.data());
    return;
  }
  auto lan = nrv::parse_ipv4(nvram_safe_get("lan_ipaddr"));
  if (!lan) {
    nrv_loginfo("nvram", "lan_ipaddr is not an address, dhcp_start left as it is");
    return;
  }
  uint32_t a = ntohl(lan->s_addr);
  nvram_set("dhcp_start", nrv::format("%u.%u.%u.%lld", a >> 24, (a >> 16) & 255, (a >> 8) & 255, *octet));
}

void fix_router_style(bool full) {
  std::vector<std::string> styles = nrv::dir_entries("/www/style");
  auto fallback = std::find_if(styles.begin(), styles.end(), [](const std::string& s) { return s != "pwc"; });
  std::string_view cur = nvram_safe_get("router_style");
  if (fallback == styles.end() || std::find(styles.begin(), styles.end(), cur) != styles.end()) return;
  nvram_set("router_style", *fallback);
  if (!full) nvram_async_commit();
}

constexpr const char* kResetOnlyKeys[] = {
    "ppp_username_1",     "ppp_passwd_1",          "ppp_idletime_1",   "ppp_demand_1",         "ppp_redialperiod_1",
    "ppp_service_1",      "mpppoe_enable",         "mpppoe_dname",     "hsiab_mode",           "hsiab_provider",
    "hsiab_device_id",    "hsiab_device_password", "hsiab_admin_url",  "hsiab_registered",     "hsiab_configured",
    "hsiab_register_ops", "hsiab_session_ops",     "hsiab_config_ops", "hsiab_manual_reg_ops", "hsiab_proxy_host",
    "hsiab_proxy_port",   "hsiab_conf_time",       "hsiab_stats_time", "hsiab_session_time",   "hsiab_sync",
    "hsiab_config",       "artemis_enable",        "artemis_SVCGLOB",  "artemis_HB_DB",        "artemis_provisioned",
    "3gnetmodetoggle"};

void housekeeping(bool full) {
  nvram_set("os_version", "58892");
  nvram_set("os_date", "Dec 25 2024");
  for (const char* k : {"shutdown", "cert_running", "probe_working", "probe_blacklist"}) nvram_safe_unset(k);
  if (!nvram_exists("overclocking") && nvram_exists("clkfreq")) {
    std::string_view clk = nvram_safe_get("clkfreq");
    nvram_set("overclocking", clk.substr(0, std::min<size_t>(clk.find(','), 63)));
  }
  nvram_safe_unset("flash_active");
  for (const char* k : {"service_running", "ntp_success", "wanup", "sysup", "ddns_once"}) nvram_set(k, "0");
  for (const char* k : {"rc_opt_run", "ipv6_get_dns", "ipv6_get_domain", "ipv6_get_sip_name", "ipv6_get_sip_servers"})
    nvram_safe_unset(k);
  widen_dhcp_start();
  if (check_now_boot()) nvram_set("portprio_support", "0");
  fix_router_style(full);
}

}  // namespace

int restore_defaults(std::span<const DefaultSetting> defaults, const Settings* reset_keeping) {
  int brand = getRouterBrand();
  bool full = reset_keeping || nvram_geti("sv_restore_defaults") != 0;
  if (nvram_match("product_name", "INSPECTION")) {
    nvram_unset("product_name");
    full = true;
  }
  if (!nvram_exists("router_name")) full = true;
  int radios = (brand == 43797 || brand == 46106) ? 2 : getdevicecount();

  // The scripts run before the store is locked for the reset (they may set
  // keys themselves); what they set survives the reset as it would after a
  // clear that preceded them, unless a default overwrites it.
  Snapshot before;
  if (full) before = snapshot();
  run_pf_scripts();

  nrv::NvramBatch batch;  // a full reset reaches other processes in one step
  if (full) {
    Snapshot after = snapshot();
    nvram_clear();
    for (const auto& [k, v] : after) {
      auto was = before.find(k);
      if (was == before.end() || was->second != v) nvram_set(k, v);
    }
  }
  auto board = board_table(brand);
  std::unordered_set<std::string_view> board_keys;
  for (const auto& [k, v] : board) {
    board_keys.insert(k);
    if (full || !nvram_exists(k)) nvram_set(k, v);
  }
  for (const DefaultSetting& d : defaults) {
    if (board_keys.count(d.key) || radio_pruned(d.key, radios)) continue;
    if (full || !nvram_exists(d.key)) nvram_set(d.key, d.value);
  }
  set_factory_credentials();
  if (full) nvram_set("lan_ipaddr", "192.168.1.1");
  housekeeping(full);
  if (full) {
    for (const char* k : kResetOnlyKeys) nvram_safe_unset(k);
    setWifiPass();
    nvram_async_commit();  // made when the batch ends, if it applied
    for (int radio = 0; radio < 2; ++radio)
      for (int i = 0; i < 256; ++i) del_wds_wsec(radio, i);
  }
  if (reset_keeping)
    for (const auto& [k, v] : *reset_keeping) nvram_set(k, v);
  // The radios' default security needs the passphrase printed on the board.
  if (!full) setWifiPass(true);
  return batch.end();  // logged when it did not apply
}

}  // namespace nrv::boot

int start_restore_defaults() {
  nrv::boot::restore_defaults({nrv_builtin_defaults, nrv_builtin_defaults_count});
  return 0;
}

// The owner's factory reset leaves what a boot would: the defaults, the
// board's values, the factory credentials and the account files made from
// them; the remote shells close, since the password is the factory one again.
int start_defaults() {
  std::fprintf(stderr, "restore nvram to defaults\n");
  {
    nrv::NvramBatch batch;
    nvram_clear();
    for (unsigned i = 0; i < nrv_builtin_defaults_count; ++i)
      nvram_set(nrv_builtin_defaults[i].key, nrv_builtin_defaults[i].value);
    // The board's own values win, as they do at every boot.
    for (const auto& [k, v] : nrv::boot::board_table(getRouterBrand())) nvram_set(k, v);
    nrv::boot::set_factory_credentials();
    // A reset that did not reach the live store is not committed either.
    if (batch.end() != 0) return -1;
  }
  int rc = nvram_commit();
  stop_telnetd();
  stop_sshd();
  start_mkfiles();
  return rc;
}
