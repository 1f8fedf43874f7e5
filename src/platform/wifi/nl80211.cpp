// nl80211 over libnl-genl: each dump opens its own socket, resolves the
// family, sends one request and reads the replies to the end of the dump.
// net/if.h before linux/wireless.h: the kernel header's flags would clash.
#include <net/if.h>
// clang-format off
#include <linux/wireless.h>
// clang-format on
#include <linux/nl80211.h>
#include <netlink/attr.h>
#include <netlink/errno.h>
#include <netlink/genl/ctrl.h>
#include <netlink/genl/genl.h>
#include <netlink/socket.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>

#include "platform/sys/log.h"
#include "platform/wifi/nl80211_msg.h"
#include "text/validate.h"

namespace nrv::wifi {
namespace {

nlattr** top_attrs(const nlmsghdr* nlh, nlattr** tb) {
  auto* h = const_cast<nlmsghdr*>(nlh);
  if (!genlmsg_valid_hdr(h, 0)) return nullptr;
  auto* gnlh = static_cast<genlmsghdr*>(nlmsg_data(h));
  if (nla_parse(tb, NL80211_ATTR_MAX, genlmsg_attrdata(gnlh, 0), genlmsg_attrlen(gnlh, 0), nullptr) < 0)
    return nullptr;
  return tb;
}

struct Dump {
  const std::function<void(const nlmsghdr*)>* each;
  int error = 0;
  bool done = false;
};

int on_valid(nl_msg* msg, void* arg) {
  (*static_cast<Dump*>(arg)->each)(nlmsg_hdr(msg));
  return NL_OK;
}

int on_finish(nl_msg*, void* arg) {
  static_cast<Dump*>(arg)->done = true;
  return NL_STOP;
}

int on_error(sockaddr_nl*, nlmsgerr* e, void* arg) {
  auto* d = static_cast<Dump*>(arg);
  d->error = -e->error;
  d->done = true;
  return NL_STOP;
}

// Sends a dump request of `cmd` for the interface and hands every reply to
// `each`. 0, or -1 with a log line.
int dump(std::string_view ifname, uint8_t cmd, const std::function<void(const nlmsghdr*)>& each) {
  std::string name(ifname);
  unsigned ifindex = nrv::valid_ifname(name) ? if_nametoindex(name.c_str()) : 0;
  if (ifindex == 0) {
    nrv_loginfo("site_survey", "%s: no such interface", name.c_str());
    return -1;
  }
  nl_sock* sk = nl_socket_alloc();
  if (!sk) return -1;
  int rc = -1;
  if (genl_connect(sk) < 0) {
    nrv_loginfo("site_survey", "cannot open a generic netlink socket");
  } else if (int family = genl_ctrl_resolve(sk, "nl80211"); family < 0) {
    nrv_loginfo("site_survey", "nl80211 is not available");
  } else if (nl_msg* msg = nl80211_dump_request(family, cmd, ifindex); !msg) {
    nrv_loginfo("site_survey", "cannot build the nl80211 request");
  } else {
    Dump d{&each};
    nl_socket_disable_auto_ack(sk);
    nl_socket_modify_cb(sk, NL_CB_VALID, NL_CB_CUSTOM, on_valid, &d);
    nl_socket_modify_cb(sk, NL_CB_FINISH, NL_CB_CUSTOM, on_finish, &d);
    nl_socket_modify_err_cb(sk, NL_CB_CUSTOM, on_error, &d);
    int sent = nl_send_auto(sk, msg);
    nlmsg_free(msg);
    int got = 0;
    while (sent >= 0 && !d.done && got >= 0) got = nl_recvmsgs_default(sk);
    if (sent < 0 || got < 0 || d.error) {
      nrv_loginfo("site_survey", "nl80211 dump on %s failed: %s", name.c_str(),
                  d.error ? std::strerror(d.error) : nl_geterror(sent < 0 ? sent : got));
    } else {
      rc = 0;
    }
  }
  nl_socket_free(sk);
  return rc;
}

}  // namespace

nl_msg* nl80211_dump_request(int family, uint8_t cmd, uint32_t ifindex) {
  nl_msg* msg = nlmsg_alloc();
  if (!msg) return nullptr;
  if (!genlmsg_put(msg, NL_AUTO_PORT, NL_AUTO_SEQ, family, 0, NLM_F_DUMP, cmd, 0) ||
      nla_put_u32(msg, NL80211_ATTR_IFINDEX, ifindex) < 0) {
    nlmsg_free(msg);
    return nullptr;
  }
  return msg;
}

std::optional<SurveyInfo> parse_survey_reply(const nlmsghdr* nlh) {
  nlattr* tb[NL80211_ATTR_MAX + 1];
  if (!top_attrs(nlh, tb) || !tb[NL80211_ATTR_SURVEY_INFO]) return std::nullopt;
  static nla_policy* const policy = [] {
    static nla_policy p[NL80211_SURVEY_INFO_MAX + 1];
    p[NL80211_SURVEY_INFO_FREQUENCY].type = NLA_U32;
    p[NL80211_SURVEY_INFO_NOISE].type = NLA_U8;
    p[NL80211_SURVEY_INFO_TIME].type = NLA_U64;
    p[NL80211_SURVEY_INFO_TIME_BUSY].type = NLA_U64;
    return p;
  }();
  nlattr* si[NL80211_SURVEY_INFO_MAX + 1];
  if (nla_parse_nested(si, NL80211_SURVEY_INFO_MAX, tb[NL80211_ATTR_SURVEY_INFO], policy) < 0 ||
      !si[NL80211_SURVEY_INFO_FREQUENCY])
    return std::nullopt;
  SurveyInfo s;
  s.freq = nla_get_u32(si[NL80211_SURVEY_INFO_FREQUENCY]);
  if (si[NL80211_SURVEY_INFO_NOISE]) s.noise = static_cast<int8_t>(nla_get_u8(si[NL80211_SURVEY_INFO_NOISE]));
  if (si[NL80211_SURVEY_INFO_TIME] && si[NL80211_SURVEY_INFO_TIME_BUSY]) {
    s.active = nla_get_u64(si[NL80211_SURVEY_INFO_TIME]);
    s.busy = nla_get_u64(si[NL80211_SURVEY_INFO_TIME_BUSY]);
  }
  return s;
}

ScanReply parse_scan_reply(const nlmsghdr* nlh, ScanBss& out) {
  nlattr* tb[NL80211_ATTR_MAX + 1];
  if (!top_attrs(nlh, tb) || !tb[NL80211_ATTR_BSS]) return ScanReply::kNoBss;
  static nla_policy* const policy = [] {
    static nla_policy p[NL80211_BSS_MAX + 1];
    p[NL80211_BSS_BSSID].minlen = 6;
    p[NL80211_BSS_FREQUENCY].type = NLA_U32;
    p[NL80211_BSS_BEACON_INTERVAL].type = NLA_U16;
    p[NL80211_BSS_CAPABILITY].type = NLA_U16;
    p[NL80211_BSS_SIGNAL_MBM].type = NLA_U32;
    return p;
  }();
  nlattr* bss[NL80211_BSS_MAX + 1];
  if (nla_parse_nested(bss, NL80211_BSS_MAX, tb[NL80211_ATTR_BSS], policy) < 0) return ScanReply::kMalformed;
  if (!bss[NL80211_BSS_BSSID] || nla_len(bss[NL80211_BSS_BSSID]) < 6) return ScanReply::kNoBssid;
  out = ScanBss{};
  std::memcpy(out.bssid.data(), nla_data(bss[NL80211_BSS_BSSID]), 6);
  if (bss[NL80211_BSS_FREQUENCY]) out.freq = nla_get_u32(bss[NL80211_BSS_FREQUENCY]);
  if (bss[NL80211_BSS_BEACON_INTERVAL]) out.beacon_interval = nla_get_u16(bss[NL80211_BSS_BEACON_INTERVAL]);
  if (bss[NL80211_BSS_CAPABILITY]) out.capability = nla_get_u16(bss[NL80211_BSS_CAPABILITY]);
  if (bss[NL80211_BSS_SIGNAL_MBM])
    out.signal_mbm = static_cast<int32_t>(nla_get_u32(bss[NL80211_BSS_SIGNAL_MBM]));
  auto bytes = [](nlattr* a) { return std::string(static_cast<const char*>(nla_data(a)), nla_len(a)); };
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
