// Fixed-width integers written to and read from byte buffers in a stated
// byte order, so the bytes never depend on the byte order of the machine
// that runs the code (each is one load or store, reversed where needed).
// Binary formats name the order of each field: Little or Big for files that
// may be read on another machine or by a peer, Host for files that only this
// machine's own readers take.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace nrv {

enum class ByteOrder { Little, Big, Host };

namespace bytes_detail {
// True when a field of order `o` has the other order than this machine.
constexpr bool swapped(ByteOrder o) {
  return o != ByteOrder::Host && (o == ByteOrder::Big) != (std::endian::native == std::endian::big);
}
inline uint16_t order(uint16_t v, ByteOrder o) { return swapped(o) ? __builtin_bswap16(v) : v; }
inline uint32_t order(uint32_t v, ByteOrder o) { return swapped(o) ? __builtin_bswap32(v) : v; }
inline uint64_t order(uint64_t v, ByteOrder o) { return swapped(o) ? __builtin_bswap64(v) : v; }

template <typename T>
T load(const void* p, ByteOrder o) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return order(v, o);
}
template <typename T>
void store(void* p, T v, ByteOrder o) {
  v = order(v, o);
  std::memcpy(p, &v, sizeof v);
}
}  // namespace bytes_detail

// `p` needs no alignment.
inline uint16_t load_u16(const void* p, ByteOrder o) { return bytes_detail::load<uint16_t>(p, o); }
inline uint32_t load_u32(const void* p, ByteOrder o) { return bytes_detail::load<uint32_t>(p, o); }
inline uint64_t load_u64(const void* p, ByteOrder o) { return bytes_detail::load<uint64_t>(p, o); }
inline void store_u16(void* p, uint16_t v, ByteOrder o) { bytes_detail::store(p, v, o); }
inline void store_u32(void* p, uint32_t v, ByteOrder o) { bytes_detail::store(p, v, o); }
inline void store_u64(void* p, uint64_t v, ByteOrder o) { bytes_detail::store(p, v, o); }

// Appends the field to `out`.
inline void append_u16(std::string& out, uint16_t v, ByteOrder o) {
  unsigned char b[2];
  store_u16(b, v, o);
  out.append(reinterpret_cast<const char*>(b), sizeof b);
}
inline void append_u32(std::string& out, uint32_t v, ByteOrder o) {
  unsigned char b[4];
  store_u32(b, v, o);
  out.append(reinterpret_cast<const char*>(b), sizeof b);
}
inline void append_u64(std::string& out, uint64_t v, ByteOrder o) {
  unsigned char b[8];
  store_u64(b, v, o);
  out.append(reinterpret_cast<const char*>(b), sizeof b);
}

}  // namespace nrv
