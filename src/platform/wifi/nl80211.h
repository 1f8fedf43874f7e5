// The wireless survey's transport: the channel survey and the scan results
// of an interface, read over nl80211 (generic netlink through
// platform/sys/netlink.h), and the scan results of a radio of the older
// family (a driver-private request).
// What comes back is handed on as the kernel gave it; decoding is the
// caller's.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nrv::wifi {

// One channel of the survey.
struct SurveyInfo {
  uint32_t freq = 0;  // MHz
  std::optional<int8_t> noise;  // dBm
  std::optional<uint64_t> active, busy;  // channel time and busy time, ms
};

// One network of the scan results.
struct ScanBss {
  std::array<uint8_t, 6> bssid{};
  uint32_t freq = 0;
  uint16_t beacon_interval = 0;
  uint16_t capability = 0;
  int32_t signal_mbm = 0;
  bool has_ies = false, has_beacon_ies = false;
  std::string ies;         // the information elements of the last frame
  std::string beacon_ies;  // those of the last beacon
};

// Why a scan reply gave no network.
enum class ScanReply { kOk, kNoBss, kMalformed, kNoBssid };

// The survey of `ifname`: one entry per channel; -1 (logged) when nl80211
// cannot be reached or the interface is unknown.
int nl80211_survey(std::string_view ifname, std::vector<SurveyInfo>& out);
// The scan results of `ifname`, at most `max` networks; replies without a
// network are reported on standard error ("bss info missing!", "failed to
// parse nested attributes!") and skipped. -1 (logged) as above.
int nl80211_scan_results(std::string_view ifname, size_t max, std::vector<ScanBss>& out);

// Scan results of a radio of the older family, at most `max` bytes, by the
// driver-private request 0x89f9; none when the driver gives none.
std::optional<std::string> legacy_scan_results(std::string_view ifname, size_t max);

}  // namespace nrv::wifi
