// The nl80211 messages of the survey transport, for the transport and its
// tests: the dump requests it sends and the parsers of the replies.
#pragma once

#include <linux/netlink.h>
#include <netlink/msg.h>

#include <cstdint>
#include <optional>

#include "platform/wifi/nl80211.h"

namespace nrv::wifi {

// A dump request of nl80211 command `cmd` for the interface: generic
// netlink header of `family`, the interface index as its one attribute.
// Null when the message cannot be built.
nl_msg* nl80211_dump_request(int family, uint8_t cmd, uint32_t ifindex);

// One reply of a survey dump; none when it holds no survey with a frequency.
std::optional<SurveyInfo> parse_survey_reply(const nlmsghdr* nlh);
// One reply of a scan dump into `out`.
ScanReply parse_scan_reply(const nlmsghdr* nlh, ScanBss& out);

}  // namespace nrv::wifi
