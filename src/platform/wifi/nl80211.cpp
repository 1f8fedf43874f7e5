// nl80211 over generic netlink (platform/sys/netlink.h): each dump resolves
// the family through the controller, sends one request and reads the replies
// to the end of the dump, every request on its own socket.
// net/if.h before linux/wireless.h: the kernel header's flags would clash.
#include <net/if.h>
// clang-format off
#include <linux/wireless.h>
// clang-format on
#include <linux/genetlink.h>
#include <linux/nl80211.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>

#include "platform/sys/log.h"
#include "platform/wifi/nl80211_msg.h"
#include "text/validate.h"

namespace nrv::wifi {
namespace {

// The generic netlink attributes of a reply; null when it has no room for
// its header or an attribute's length is wrong.
nlattr** top_attrs(const nlmsghdr* nlh, nlattr** tb, int max) {
  return nl::parse_attrs(const_cast<nlmsghdr*>(nlh), GENL_HDRLEN, tb, max) ? tb : nullptr;
}

// Sends a dump request of `cmd` for the interface and hands every reply to
// `each`. 0, or -1 with a log line.
int dump(std::string_view ifname, uint8_t cmd, const std::function<void(nlmsghdr*)>& each) {
  std::string name(ifname);
  unsigned ifindex = nrv::valid_ifname(name) ? if_nametoindex(name.c_str()) : 0;
  if (ifindex == 0) {
    nrv_loginfo("site_survey", "%s: no such interface", name.c_str());
    return -1;
  }
  int family = genl_family("nl80211");
  if (family < 0) {
    // A kernel without generic netlink refuses the socket; any other
    // failure is the controller's answer that it has no nl80211.
    if (errno == EPROTONOSUPPORT || errno == EAFNOSUPPORT || errno == EMFILE || errno == ENFILE)
      nrv_loginfo("site_survey", "cannot open a generic netlink socket");
    else
      nrv_loginfo("site_survey", "nl80211 is not available");
    return -1;
  }
  nl::Request req = nl80211_dump_request(static_cast<uint16_t>(family), cmd, ifindex);
  if (req.dump(each) < 0) {
    nrv_loginfo("site_survey", "nl80211 dump on %s failed: %s", name.c_str(), std::strerror(errno));
    return -1;
  }
  return 0;
}

// The shortest length of each attribute the replies are read for, as the
// kernel sends them; a shorter one makes the reply malformed.
constexpr auto kSurveyMinLen = [] {
  std::array<uint8_t, NL80211_SURVEY_INFO_MAX + 1> m{};
  m[NL80211_SURVEY_INFO_FREQUENCY] = 4;
  m[NL80211_SURVEY_INFO_NOISE] = 1;
  m[NL80211_SURVEY_INFO_TIME] = 8;
  m[NL80211_SURVEY_INFO_TIME_BUSY] = 8;
  return m;
}();
constexpr auto kBssMinLen = [] {
  std::array<uint8_t, NL80211_BSS_MAX + 1> m{};
  m[NL80211_BSS_BSSID] = 6;
  m[NL80211_BSS_FREQUENCY] = 4;
  m[NL80211_BSS_BEACON_INTERVAL] = 2;
  m[NL80211_BSS_CAPABILITY] = 2;
  m[NL80211_BSS_SIGNAL_MBM] = 4;
  return m;
}();

}  // namespace

int genl_family(const std::string& name) {
  genlmsghdr g{};
  g.cmd = CTRL_CMD_GETFAMILY;
  g.version = 1;
  nl::Request req(NETLINK_GENERIC, GENL_ID_CTRL, 0, &g, GENL_HDRLEN);
  req.put_string(CTRL_ATTR_FAMILY_NAME, name);
  int id = -1;
  int rc = req.dump([&id](nlmsghdr* h) {
    nlattr* tb[CTRL_ATTR_MAX + 1];
    if (h->nlmsg_type == GENL_ID_CTRL && top_attrs(h, tb, CTRL_ATTR_MAX) && tb[CTRL_ATTR_FAMILY_ID] &&
        nl::attr_len(tb[CTRL_ATTR_FAMILY_ID]) >= 2)
      id = nl::attr_u16(tb[CTRL_ATTR_FAMILY_ID]);
  });
  if (rc < 0) return -1;
  if (id < 0) errno = ENOENT;
  return id;
}

nl::Request nl80211_dump_request(uint16_t family, uint8_t cmd, uint32_t ifindex) {
  genlmsghdr g{};
  g.cmd = cmd;
  nl::Request req(NETLINK_GENERIC, family, NLM_F_DUMP, &g, GENL_HDRLEN);
  req.put_u32(NL80211_ATTR_IFINDEX, ifindex);
  return req;
}

std::optional<SurveyInfo> parse_survey_reply(const nlmsghdr* nlh) {
  nlattr* tb[NL80211_ATTR_MAX + 1];
  if (!top_attrs(nlh, tb, NL80211_ATTR_MAX) || !tb[NL80211_ATTR_SURVEY_INFO]) return std::nullopt;
  nlattr* si[NL80211_SURVEY_INFO_MAX + 1];
  if (!nl::parse_nested(tb[NL80211_ATTR_SURVEY_INFO], si, NL80211_SURVEY_INFO_MAX, kSurveyMinLen.data()) ||
      !si[NL80211_SURVEY_INFO_FREQUENCY])
    return std::nullopt;
  SurveyInfo s;
  s.freq = nl::attr_u32(si[NL80211_SURVEY_INFO_FREQUENCY]);
  if (si[NL80211_SURVEY_INFO_NOISE]) s.noise = static_cast<int8_t>(nl::attr_u8(si[NL80211_SURVEY_INFO_NOISE]));
  if (si[NL80211_SURVEY_INFO_TIME] && si[NL80211_SURVEY_INFO_TIME_BUSY]) {
    s.active = nl::attr_u64(si[NL80211_SURVEY_INFO_TIME]);
    s.busy = nl::attr_u64(si[NL80211_SURVEY_INFO_TIME_BUSY]);
  }
  return s;
}

ScanReply parse_scan_reply(const nlmsghdr* nlh, ScanBss& out) {
  nlattr* tb[NL80211_ATTR_MAX + 1];
  if (!top_attrs(nlh, tb, NL80211_ATTR_MAX) || !tb[NL80211_ATTR_BSS]) return ScanReply::kNoBss;
  nlattr* bss[NL80211_BSS_MAX + 1];
  if (!nl::parse_nested(tb[NL80211_ATTR_BSS], bss, NL80211_BSS_MAX, kBssMinLen.data())) return ScanReply::kMalformed;
  if (!bss[NL80211_BSS_BSSID]) return ScanReply::kNoBssid;
  out = ScanBss{};
  std::memcpy(out.bssid.data(), nl::attr_data(bss[NL80211_BSS_BSSID]), 6);
  if (bss[NL80211_BSS_FREQUENCY]) out.freq = nl::attr_u32(bss[NL80211_BSS_FREQUENCY]);
  if (bss[NL80211_BSS_BEACON_INTERVAL]) out.beacon_interval = nl::attr_u16(bss[NL80211_BSS_BEACON_INTERVAL]);
  if (bss[NL80211_BSS_CAPABILITY]) out.capability = nl::attr_u16(bss[NL80211_BSS_CAPABILITY]);
  if (bss[NL80211_BSS_SIGNAL_MBM]) out.signal_mbm = static_cast<int32_t>(nl::attr_u32(bss[NL80211_BSS_SIGNAL_MBM]));
  auto bytes = [](const nlattr* a) {
    return std::string(static_cast<const char*>(nl::attr_data(a)), static_cast<size_t>(nl::attr_len(a)));
  };
  if (nlattr* a = bss[NL80211_BSS_INFORMATION_ELEMENTS]) {
    out.has_ies = true;
    out.ies = bytes(a);
  }
  if (nlattr* a = bss[NL80211_BSS_BEACON_IES]) {
    out.has_beacon_ies = true;
    out.beacon_ies = bytes(a);
  }
  return ScanReply::kOk;
}

int nl80211_survey(std::string_view ifname, std::vector<SurveyInfo>& out) {
  out.clear();
  return dump(ifname, NL80211_CMD_GET_SURVEY, [&out](const nlmsghdr* h) {
    if (auto s = parse_survey_reply(h)) out.push_back(*s);
  });
}

int nl80211_scan_results(std::string_view ifname, size_t max, std::vector<ScanBss>& out) {
  out.clear();
  return dump(ifname, NL80211_CMD_GET_SCAN, [&out, max](const nlmsghdr* h) {
    ScanBss b;
    switch (parse_scan_reply(h, b)) {
      case ScanReply::kOk:
        if (out.size() < max) out.push_back(std::move(b));
        break;
      case ScanReply::kNoBss:
        std::fputs("bss info missing!\n", stderr);
        break;
      case ScanReply::kMalformed:
        std::fputs("failed to parse nested attributes!\n", stderr);
        break;
      case ScanReply::kNoBssid:
        break;
    }
  });
}

std::optional<std::string> legacy_scan_results(std::string_view ifname, size_t max) {
  std::string name(ifname);
  if (!nrv::valid_ifname(name) || name.size() >= IFNAMSIZ) return std::nullopt;
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  std::string buf(max, '\0');
  iwreq req{};
  std::memcpy(req.ifr_name, name.data(), name.size());
  req.u.data.pointer = buf.data();
  req.u.data.length = static_cast<uint16_t>(std::min<size_t>(max, 0xffff));
  int rc = ::ioctl(fd, 0x89f9, &req);
  ::close(fd);
  if (rc < 0) return std::nullopt;
  buf.resize(std::min<size_t>(req.u.data.length, max));
  return buf;
}

}  // namespace nrv::wifi
