// The nl80211 messages of the survey transport, for the transport and its
// tests: the dump requests it sends and the parsers of the replies.
#pragma once

#include <linux/netlink.h>

#include <cstdint>
#include <optional>
#include <string>

#include "platform/sys/netlink.h"
#include "platform/wifi/nl80211.h"

namespace nrv::wifi {

// The id of the generic netlink family `name`, as the controller gives it;
// -1 with errno (ENOENT: the kernel has no such family).
int genl_family(const std::string& name);

// A dump request of nl80211 command `cmd` for the interface: a generic
// netlink message of type `family` (the id the controller gave nl80211),
// the interface index as its one attribute.
nl::Request nl80211_dump_request(uint16_t family, uint8_t cmd, uint32_t ifindex);

// One reply of a survey dump; none when it holds no survey with a frequency.
std::optional<SurveyInfo> parse_survey_reply(const nlmsghdr* nlh);
// One reply of a scan dump into `out`.
ScanReply parse_scan_reply(const nlmsghdr* nlh, ScanBss& out);

}  // namespace nrv::wifi
