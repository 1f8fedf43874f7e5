// Input checks, failure reporting, record-mode lines and the ioctl socket
// shared by the interface, bridge and route primitives.
#include <arpa/inet.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/net/net_internal.h"
#include "platform/sys/log.h"
#include "platform/sys/root.h"
#include "text/validate.h"

namespace nrv::net {

bool valid_ifname(std::string_view name) { return nrv::valid_ifname(name); }

bool parse_mac(std::string_view text, unsigned char out[6]) {
  auto mac = nrv::parse_mac(text);
  // Only the colon form is accepted, and the separator is looked at only once the parse has
  // succeeded.
  if (!mac || text[2] != ':') return false;
  std::copy(mac->begin(), mac->end(), out);
  return true;
}

bool parse_ipv4(const char* text, in_addr& out) {
  auto a = text ? nrv::parse_ipv4(text) : std::nullopt;
  // On failure out keeps its earlier value.
  if (a) out = *a;
  return a.has_value();
}

std::string ipv4_text(in_addr a) { return nrv::ipv4_text(a); }
int mask_to_prefix(in_addr mask) { return nrv::mask_to_prefix(mask); }
in_addr prefix_to_mask(int prefix) { return nrv::prefix_to_mask(prefix); }

int fail(const char* op, std::string_view what, int err) {
  nrv_loginfo("net", "%s %.*s: %s", op, static_cast<int>(what.size()), what.data(), std::strerror(err));
  // Set after logging, since the log call may itself change errno that callers go on to read.
  errno = err;
  return -1;
}

bool record(const std::string& line) {
  if (!record_mode()) return false;
  record_call(line);
  return true;
}

int ifreq_ioctl(unsigned long request, std::string_view name, ifreq& ifr) {
  // The name needs room for its NUL: with an IFNAMSIZ of 16, 15 characters fit.
  if (name.size() >= IFNAMSIZ) {
    errno = EINVAL;
    return -1;
  }
  // Clearing the field first supplies that NUL, as memcpy copies only the characters of the view.
  std::memset(ifr.ifr_name, 0, IFNAMSIZ);
  std::memcpy(ifr.ifr_name, name.data(), name.size());
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int rc = ::ioctl(fd, request, &ifr);
  // close may overwrite errno, so the ioctl's value is saved and put back for the caller.
  int err = errno;
  ::close(fd);
  errno = err;
  return rc;
}

}  // namespace nrv::net
