// Netlink requests over a plain socket, for any netlink protocol (rtnetlink
// in platform/net/, generic netlink in platform/wifi/), and a checked reader
// of the attributes in the answers.
#pragma once

#include <linux/netlink.h>

#include <cstdint>
#include <functional>
#include <string>

namespace nrv::nl {

// One request: a message of `type` with a fixed header, attributes added
// through put(), then sent on a fresh socket of `protocol` in the current
// network namespace. Only answers from the kernel carrying the request's
// sequence number count.
class Request {
 public:
  Request(int protocol, int type, int flags, const void* header, size_t header_len);

  // Attributes. A failure (no room) is remembered and makes send() and
  // dump() fail, so callers need not check each one.
  void put(int type, const void* data, size_t len);
  void put_u8(int type, uint8_t v) { put(type, &v, sizeof v); }
  void put_u16(int type, uint16_t v) { put(type, &v, sizeof v); }
  void put_u32(int type, uint32_t v) { put(type, &v, sizeof v); }
  void put_string(int type, const std::string& s) { put(type, s.c_str(), s.size() + 1); }
  // Nested attributes: begin() returns a handle for end().
  nlattr* begin(int type);
  void end(nlattr* nest);

  bool ok() const { return !overflow_; }
  // The message as it will be sent (its sequence number is set by send()
  // and dump()).
  const nlmsghdr* message() const { return reinterpret_cast<const nlmsghdr*>(buf_); }

  // Sends and waits for the kernel's acknowledgement: 0, or -1 with errno
  // as the kernel gave it.
  int send();
  // Sends the request and calls `each` for every data message of the
  // answer: a dump's parts up to its end, or a single answer. errno EAGAIN
  // when a dump was interrupted by a change.
  int dump(const std::function<void(nlmsghdr*)>& each);

 private:
  int protocol_;
  // One page, as the kernel's own requests are sized; more is an overflow.
  alignas(NLMSG_ALIGNTO) char buf_[4096];
  bool overflow_ = false;
};

// The attributes of a message after its fixed header of `header_len`
// bytes, or of a nested attribute, by type into tb[0..max] (null when
// absent; the last of a type wins). False when the lengths do not add up,
// or when `min_len` is given and an attribute of type t <= max is shorter
// than min_len[t].
bool parse_attrs(nlmsghdr* h, size_t header_len, nlattr** tb, int max, const uint8_t* min_len = nullptr);
bool parse_nested(nlattr* nest, nlattr** tb, int max, const uint8_t* min_len = nullptr);
inline const void* attr_data(const nlattr* a) { return reinterpret_cast<const char*>(a) + NLA_HDRLEN; }
inline int attr_len(const nlattr* a) { return a->nla_len - NLA_HDRLEN; }
// Values of an attribute; a short one reads as zeros (the string up to its
// NUL or its end).
uint64_t attr_u64(const nlattr* a);
uint32_t attr_u32(const nlattr* a);
uint16_t attr_u16(const nlattr* a);
uint8_t attr_u8(const nlattr* a);
std::string attr_string(const nlattr* a);

}  // namespace nrv::nl
