// Netlink requests over a plain socket: every request opens its own socket,
// so it always speaks to the network namespace the process is in at that
// moment (a socket kept from before an unshare() would still reach the old
// one). A request is one message with a fixed header and attributes; the
// answer is the kernel's acknowledgement, a single answer, or the messages
// of a dump up to its end. Only messages from the kernel (port 0) answering
// this request's sequence number count.
#include "platform/sys/netlink.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace nrv::nl {
namespace {

// A bound netlink socket of one protocol, closed with the object.
class Socket {
 public:
  explicit Socket(int protocol) {
    fd_ = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, protocol);
    if (fd_ < 0) return;
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) < 0) {
      int e = errno;
      close(fd_);
      fd_ = -1;
      errno = e;
    }
  }
  ~Socket() {
    if (fd_ >= 0) close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  bool ok() const { return fd_ >= 0; }

  int send(const void* data, size_t len) {
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    ssize_t n;
    do n = sendto(fd_, data, len, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel);
    while (n < 0 && errno == EINTR);
    if (n < 0) return -1;
    if (static_cast<size_t>(n) != len) {
      errno = EIO;
      return -1;
    }
    return 0;
  }

  // The next datagram from the kernel, whole (its size peeked first).
  // 0, or -1 with errno.
  int receive(std::vector<char>& buf) {
    for (;;) {
      sockaddr_nl from{};
      iovec iov{buf.data(), buf.size()};
      msghdr mh{};
      mh.msg_name = &from;
      mh.msg_namelen = sizeof from;
      mh.msg_iov = &iov;
      mh.msg_iovlen = 1;
      ssize_t n = recvmsg(fd_, &mh, MSG_PEEK | MSG_TRUNC);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return -1;
      if (static_cast<size_t>(n) > buf.size()) buf.resize(static_cast<size_t>(n));
      iov = {buf.data(), buf.size()};
      do n = recvmsg(fd_, &mh, 0);
      while (n < 0 && errno == EINTR);
      if (n < 0) return -1;
      if (from.nl_pid != 0) continue;  // not the kernel's
      buf.resize(static_cast<size_t>(n));
      return 0;
    }
  }

 private:
  int fd_ = -1;
};

uint32_t next_sequence() {
  static uint32_t seq = static_cast<uint32_t>(getpid()) << 16;
  return ++seq;
}

// Sends `msg` and reads the answer: every data message goes to `each` (when
// given); ends at the acknowledgement or error, the end of a dump, or a
// single answer. 0, or -1 with errno (the kernel's when it sent one; EAGAIN
// when a dump was interrupted by a change).
int exchange(int protocol, nlmsghdr* msg, const std::function<void(nlmsghdr*)>* each) {
  Socket sk(protocol);
  if (!sk.ok()) return -1;
  msg->nlmsg_seq = next_sequence();
  if (sk.send(msg, msg->nlmsg_len) < 0) return -1;
  std::vector<char> buf(8192);
  bool interrupted = false;
  for (;;) {
    buf.resize(std::max<size_t>(buf.capacity(), 8192));
    if (sk.receive(buf) < 0) return -1;
    const size_t len = buf.size();
    bool more = false;
    for (size_t at = 0; at + sizeof(nlmsghdr) <= len;) {
      auto* h = reinterpret_cast<nlmsghdr*>(buf.data() + at);
      if (h->nlmsg_len < sizeof(nlmsghdr) || h->nlmsg_len > len - at) {  // a torn message
        errno = EIO;
        return -1;
      }
      at += NLMSG_ALIGN(h->nlmsg_len);
      if (h->nlmsg_seq != msg->nlmsg_seq) {
        more = true;  // not ours: keep reading
        continue;
      }
      if (h->nlmsg_flags & NLM_F_DUMP_INTR) interrupted = true;
      if (h->nlmsg_type == NLMSG_DONE) {
        // A dump that failed part way ends with the kernel's error here.
        int e = 0;
        if (h->nlmsg_len >= NLMSG_LENGTH(sizeof e)) std::memcpy(&e, NLMSG_DATA(h), sizeof e);
        errno = e < 0 ? -e : interrupted ? EAGAIN : 0;
        return errno ? -1 : 0;
      }
      if (h->nlmsg_type == NLMSG_ERROR) {
        if (h->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) {
          errno = EIO;
          return -1;
        }
        int e = -static_cast<nlmsgerr*>(NLMSG_DATA(h))->error;
        errno = e;
        return e ? -1 : 0;
      }
      if (h->nlmsg_type == NLMSG_OVERRUN) {
        errno = ENOBUFS;
        return -1;
      }
      if (h->nlmsg_type < NLMSG_MIN_TYPE) {  // noop
        more = true;
        continue;
      }
      if (each) (*each)(h);
      // A dump's parts carry NLM_F_MULTI; a single answer ends here unless
      // an acknowledgement was asked for.
      if ((h->nlmsg_flags & NLM_F_MULTI) || (msg->nlmsg_flags & NLM_F_ACK)) more = true;
    }
    if (!more) return 0;
  }
}

}  // namespace

Request::Request(int protocol, int type, int flags, const void* header, size_t header_len) : protocol_(protocol) {
  auto* h = reinterpret_cast<nlmsghdr*>(buf_);
  h->nlmsg_type = static_cast<uint16_t>(type);
  h->nlmsg_flags = static_cast<uint16_t>(flags | NLM_F_REQUEST);
  h->nlmsg_len = NLMSG_LENGTH(0);
  if (NLMSG_SPACE(header_len) > sizeof buf_) {
    overflow_ = true;
    return;
  }
  std::memcpy(NLMSG_DATA(h), header, header_len);
  h->nlmsg_len = static_cast<uint32_t>(NLMSG_SPACE(header_len));
}

void Request::put(int type, const void* data, size_t len) {
  auto* h = reinterpret_cast<nlmsghdr*>(buf_);
  size_t at = NLMSG_ALIGN(h->nlmsg_len);
  if (overflow_ || at + NLA_HDRLEN + NLA_ALIGN(len) > sizeof buf_ || NLA_HDRLEN + len > 0xffff) {
    overflow_ = true;
    return;
  }
  auto* a = reinterpret_cast<nlattr*>(buf_ + at);
  a->nla_type = static_cast<uint16_t>(type);
  a->nla_len = static_cast<uint16_t>(NLA_HDRLEN + len);
  if (len) std::memcpy(buf_ + at + NLA_HDRLEN, data, len);
  std::memset(buf_ + at + NLA_HDRLEN + len, 0, NLA_ALIGN(len) - len);
  h->nlmsg_len = static_cast<uint32_t>(at + NLA_HDRLEN + NLA_ALIGN(len));
}

nlattr* Request::begin(int type) {
  auto* h = reinterpret_cast<nlmsghdr*>(buf_);
  size_t at = NLMSG_ALIGN(h->nlmsg_len);
  put(type, nullptr, 0);
  return overflow_ ? nullptr : reinterpret_cast<nlattr*>(buf_ + at);
}

void Request::end(nlattr* nest) {
  if (overflow_ || !nest) return;
  auto* h = reinterpret_cast<nlmsghdr*>(buf_);
  nest->nla_len = static_cast<uint16_t>(buf_ + h->nlmsg_len - reinterpret_cast<char*>(nest));
}

int Request::send() {
  if (!ok()) {
    errno = ENOBUFS;
    return -1;
  }
  auto* h = reinterpret_cast<nlmsghdr*>(buf_);
  h->nlmsg_flags |= NLM_F_ACK;
  return exchange(protocol_, h, nullptr);
}

int Request::dump(const std::function<void(nlmsghdr*)>& each) {
  if (!ok()) {
    errno = ENOBUFS;
    return -1;
  }
  return exchange(protocol_, reinterpret_cast<nlmsghdr*>(buf_), &each);
}

namespace {

bool parse_attrs(nlattr* first, int len, nlattr** tb, int max, const uint8_t* min_len) {
  std::memset(tb, 0, sizeof(nlattr*) * static_cast<size_t>(max + 1));
  for (nlattr* a = first; len >= NLA_HDRLEN;) {
    if (a->nla_len < NLA_HDRLEN || a->nla_len > len) return false;
    int type = a->nla_type & NLA_TYPE_MASK;
    if (type <= max) {
      if (min_len && attr_len(a) < min_len[type]) return false;
      tb[type] = a;
    }
    int step = static_cast<int>(NLA_ALIGN(a->nla_len));
    if (step >= len) break;
    len -= step;
    a = reinterpret_cast<nlattr*>(reinterpret_cast<char*>(a) + step);
  }
  return true;
}

template <typename T>
T attr_uint(const nlattr* a) {
  T v = 0;
  std::memcpy(&v, attr_data(a), std::min<size_t>(sizeof v, static_cast<size_t>(attr_len(a))));
  return v;
}

}  // namespace

bool parse_attrs(nlmsghdr* h, size_t header_len, nlattr** tb, int max, const uint8_t* min_len) {
  size_t start = NLMSG_SPACE(header_len);
  if (h->nlmsg_len < start) return false;
  return parse_attrs(reinterpret_cast<nlattr*>(reinterpret_cast<char*>(h) + start),
                     static_cast<int>(h->nlmsg_len - start), tb, max, min_len);
}

bool parse_nested(nlattr* nest, nlattr** tb, int max, const uint8_t* min_len) {
  return parse_attrs(reinterpret_cast<nlattr*>(reinterpret_cast<char*>(nest) + NLA_HDRLEN), attr_len(nest), tb, max,
                     min_len);
}

uint64_t attr_u64(const nlattr* a) { return attr_uint<uint64_t>(a); }
uint32_t attr_u32(const nlattr* a) { return attr_uint<uint32_t>(a); }
uint16_t attr_u16(const nlattr* a) { return attr_uint<uint16_t>(a); }
uint8_t attr_u8(const nlattr* a) { return attr_uint<uint8_t>(a); }

std::string attr_string(const nlattr* a) {
  const char* p = static_cast<const char*>(attr_data(a));
  return std::string(p, strnlen(p, static_cast<size_t>(attr_len(a))));
}

}  // namespace nrv::nl
