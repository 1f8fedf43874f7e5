// Small pieces shared by the LAN rows: settings parsed into their types
// (a bad value is logged with its key and treated as absent) and the
// per-interface address keys.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "store/nvram.h"
#include "text/lists.h"

namespace nrv::lan {

// An IPv4 address setting printed back from its parsed form.
std::optional<std::string> ipv4_setting(const std::string& key);
// A netmask setting (contiguous) printed back from its parsed form.
std::optional<std::string> netmask_setting(const std::string& key);
// A MAC setting; nullopt when empty or bad (bad ones are logged).
std::optional<std::string> mac_setting(const std::string& key);
// A whole number setting within [lo, hi]; `def` when unset or empty.
std::optional<long long> number_setting(const std::string& key, long long lo, long long hi, const char* def);

// "%s_bridged" of an interface: 1 or unset means it joins a bridge.
bool is_bridged(std::string_view ifname);
// Brings an interface up with its own "%s_ipaddr"/"%s_netmask", or without
// an address when it has none.
int up_with_own_address(std::string_view ifname);

// Logs under the LAN's tag.
[[gnu::format(printf, 1, 2)]] void log(const char* fmt, ...);

// Longest entry of the ">"-field lists ("bridges", "vlan_tags", ...).
inline constexpr size_t kEntryMax = 255;

// Walks the entries of the list in setting `list`; `each(entry)` returns
// false to end the walk. An entry over kEntryMax is passed over with a log
// line: it does not cost the entries after it.
template <class F>
void for_each_entry(const char* list, F&& each) {
  for (auto entry : nrv::words(nvram_safe_get(list))) {
    if (entry.size() > kEntryMax) {
      log("%s: entry too long, skipped", list);
      continue;
    }
    if (!each(entry)) return;
  }
}

}  // namespace nrv::lan
