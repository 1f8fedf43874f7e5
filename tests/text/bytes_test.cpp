// Fields in a stated byte order give the same bytes on a little-endian and a
// big-endian machine; host-order fields give what a reader on the same
// machine gets with a plain memcpy. The suite runs on both (the s390x run of
// scripts/test.sh is big-endian), so each case holds on either.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <string>

#include "text/bytes.h"

using nrv::ByteOrder;

namespace {

std::string hex(const std::string& s) {
  std::string out;
  char b[4];
  for (unsigned char c : s) {
    std::snprintf(b, sizeof b, "%02x", c);
    out += b;
  }
  return out;
}

constexpr bool kBigHost = std::endian::native == std::endian::big;

TEST(Bytes, FixedOrdersAreTheSameOnEveryMachine) {
  struct Case {
    int width;
    uint64_t value;
    const char* little;
    const char* big;
  } cases[] = {
      {2, 0x0102, "0201", "0102"},
      {4, 0x0a0b0c0d, "0d0c0b0a", "0a0b0c0d"},
      {4, 0xffffffff, "ffffffff", "ffffffff"},
      {8, 0x0102030405060708ull, "0807060504030201", "0102030405060708"},
  };
  for (const Case& c : cases) {
    for (ByteOrder o : {ByteOrder::Little, ByteOrder::Big, ByteOrder::Host}) {
      std::string out;
      if (c.width == 2) nrv::append_u16(out, static_cast<uint16_t>(c.value), o);
      if (c.width == 4) nrv::append_u32(out, static_cast<uint32_t>(c.value), o);
      if (c.width == 8) nrv::append_u64(out, c.value, o);
      bool big = o == ByteOrder::Big || (o == ByteOrder::Host && kBigHost);
      EXPECT_EQ(hex(out), big ? c.big : c.little) << c.value;
      uint64_t back = c.width == 2 ? nrv::load_u16(out.data(), o)
                      : c.width == 4 ? nrv::load_u32(out.data(), o)
                                     : nrv::load_u64(out.data(), o);
      EXPECT_EQ(back, c.value);
    }
  }
}

// A host-order field is what the machine's own reader takes with memcpy.
TEST(Bytes, HostOrderIsWhatAPlainReadGives) {
  unsigned char b[4];
  nrv::store_u32(b, 0x11223344, ByteOrder::Host);
  uint32_t v;
  std::memcpy(&v, b, sizeof v);
  EXPECT_EQ(v, 0x11223344u);
  uint16_t s = 0xbeef;
  EXPECT_EQ(nrv::load_u16(&s, ByteOrder::Host), 0xbeef);
}

// A DHCPv6 DUID file: a 16-bit length in the machine's order (the client
// reads it with fread into a u16), then a DUID-LL whose numbers are
// big-endian on the wire.
TEST(Bytes, DuidFileLayoutOnEachByteOrder) {
  std::string f;
  nrv::append_u16(f, 10, ByteOrder::Host);
  nrv::append_u16(f, 3, ByteOrder::Big);  // DUID-LL
  nrv::append_u16(f, 1, ByteOrder::Big);  // Ethernet
  f += std::string("\x02\x11\x22\x33\x44\x55", 6);
  EXPECT_EQ(hex(f), std::string(kBigHost ? "000a" : "0a00") + "00030001021122334455");
  uint16_t len;
  std::memcpy(&len, f.data(), sizeof len);
  EXPECT_EQ(len, 10);
  EXPECT_EQ(f.size(), 2u + len);
}

}  // namespace
