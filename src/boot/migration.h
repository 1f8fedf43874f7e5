// The conversions `start_nvram` applies to settings written by older
// versions, as pure functions of the old text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace nrv::boot {

// "ath<N>[.<M>]..." -> "wlan<N>[.<M>]...": only when the text begins with
// such an interface name followed by its end or a character that is not a
// letter or digit ("ath0", "ath0.1", "ath0_mode", "ath0>10"; "ath9k" stays).
std::optional<std::string> rename_ath(std::string_view text);
// A key's new name: an "ath" interface key, or "bat_" and one.
std::optional<std::string> rename_ath_key(std::string_view key);
// A value with each blank-separated word renamed by rename_ath; the blanks
// between the words are kept.
std::string rename_ath_words(std::string_view value);

// The interface field of each entry of a field list renamed by rename_ath
// ("bridgesif", "vlan_tags", "static_route", "mdhcpd", "olsrd_interfaces");
// "bridgesif" entries also get their missing fields. An entry with too few
// fields is kept as it is and counted in *bad.
std::string rename_list_interfaces(std::string_view key, std::string_view list, int* bad = nullptr);

// A traffic-shaping list: entries of `fields` blank-separated words, each
// ending in a "|" word. Short entries (down to `fields` - 2 words) get "0"
// for the missing words; with `drop_runtime`, entries whose fourth word is
// "hostapd" or "pppd" are dropped. An entry that does not fit is kept as it
// is and counted in *bad.
std::string rebuild_qos_list(std::string_view list, size_t fields, bool drop_runtime, int* bad = nullptr);

// Old port VLAN flags 16-31 renumbered (18, 19, 20, 21 -> 19, 20, 21, 18)
// and multiplied by 1000; other words kept.
std::string renumber_port_vlans(std::string_view list);

}  // namespace nrv::boot
