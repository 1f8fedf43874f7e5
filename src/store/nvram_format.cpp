#include "store/nvram_format.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "text/bytes.h"

namespace nrv::store {
namespace {

constexpr uint32_t kVersion = 1;

// Slicing-by-4 CRC-32 (IEEE): fast enough to check a whole store at boot.
struct CrcTables {
  std::array<std::array<uint32_t, 256>, 4> t{};
  constexpr CrcTables() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[0][i] = c;
    }
    for (uint32_t i = 0; i < 256; ++i)
      for (int s = 1; s < 4; ++s) t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xFF];
  }
};
constexpr CrcTables kCrc;

// Images and journal records: the same bytes on every machine.
constexpr ByteOrder kOrder = ByteOrder::Little;

uint32_t get32(const char* p) { return load_u32(p, kOrder); }
void put32(std::string& s, uint32_t v) { append_u32(s, v, kOrder); }

void encode_header(const ImageHeader& h, char* out) {
  std::memcpy(out, h.magic, 4);
  store_u32(out + offsetof(ImageHeader, version), h.version, kOrder);
  store_u64(out + offsetof(ImageHeader, generation), h.generation, kOrder);
  store_u32(out + offsetof(ImageHeader, count), h.count, kOrder);
  store_u32(out + offsetof(ImageHeader, data_size), h.data_size, kOrder);
  store_u32(out + offsetof(ImageHeader, data_crc), h.data_crc, kOrder);
  store_u32(out + offsetof(ImageHeader, header_crc), h.header_crc, kOrder);
}

// CRC of the encoded fields before header_crc.
uint32_t header_crc(const ImageHeader& h) {
  char b[sizeof(ImageHeader)];
  encode_header(h, b);
  return crc32(b, offsetof(ImageHeader, header_crc));
}

}  // namespace

uint32_t crc32(const void* data, size_t size, uint32_t crc) {
  const auto* p = static_cast<const unsigned char*>(data);
  uint32_t c = ~crc;
  while (size >= 4) {
    c ^= static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
    c = kCrc.t[3][c & 0xFF] ^ kCrc.t[2][(c >> 8) & 0xFF] ^ kCrc.t[1][(c >> 16) & 0xFF] ^ kCrc.t[0][c >> 24];
    p += 4;
    size -= 4;
  }
  while (size--) c = kCrc.t[0][(c ^ *p++) & 0xFF] ^ (c >> 8);
  return ~c;
}

bool valid_key(std::string_view key) {
  return !key.empty() && key.find('\0') == std::string_view::npos && key.find('=') == std::string_view::npos;
}
bool valid_value(std::string_view value) { return value.find('\0') == std::string_view::npos; }

std::string build_image(const char (&magic)[4], uint64_t generation, const std::vector<Entry>& entries) {
  size_t table = entries.size() * 4, records = 0;
  for (const Entry& e : entries) records += e.key.size() + e.value.size() + 2;
  std::string out(sizeof(ImageHeader), '\0');
  out.reserve(sizeof(ImageHeader) + table + records);
  uint32_t off = static_cast<uint32_t>(sizeof(ImageHeader) + table);
  for (const Entry& e : entries) {
    put32(out, off);
    off += static_cast<uint32_t>(e.key.size() + e.value.size() + 2);
  }
  for (const Entry& e : entries) {
    out.append(e.key).push_back('\0');
    out.append(e.value).push_back('\0');
  }
  ImageHeader h{};
  std::memcpy(h.magic, magic, 4);
  h.version = kVersion;
  h.generation = generation;
  h.count = static_cast<uint32_t>(entries.size());
  h.data_size = static_cast<uint32_t>(out.size() - sizeof h);
  h.data_crc = crc32(out.data() + sizeof h, h.data_size);
  h.header_crc = header_crc(h);
  encode_header(h, out.data());
  return out;
}

ImageHeader decode_image_header(const char* data) {
  ImageHeader h{};
  std::memcpy(h.magic, data, 4);
  h.version = load_u32(data + offsetof(ImageHeader, version), kOrder);
  h.generation = load_u64(data + offsetof(ImageHeader, generation), kOrder);
  h.count = load_u32(data + offsetof(ImageHeader, count), kOrder);
  h.data_size = load_u32(data + offsetof(ImageHeader, data_size), kOrder);
  h.data_crc = load_u32(data + offsetof(ImageHeader, data_crc), kOrder);
  h.header_crc = load_u32(data + offsetof(ImageHeader, header_crc), kOrder);
  return h;
}

bool check_image(const char* data, size_t size, const char (&magic)[4], bool full, ImageHeader* out) {
  if (size < sizeof(ImageHeader)) return false;
  ImageHeader h = decode_image_header(data);
  if (std::memcmp(h.magic, magic, 4) != 0 || h.version != kVersion || h.header_crc != header_crc(h)) return false;
  if (h.data_size != size - sizeof h || static_cast<uint64_t>(h.count) * 4 > h.data_size) return false;
  if (full) {
    if (crc32(data + sizeof h, h.data_size) != h.data_crc) return false;
    ImageView v(data, size, h);
    Entry prev{}, e;
    for (uint32_t i = 0; i < h.count; ++i) {
      if (!v.entry(i, &e) || !valid_key(e.key) || (i > 0 && !(prev.key < e.key))) return false;
      prev = e;
    }
  }
  if (out) *out = h;
  return true;
}

bool ImageView::entry(uint32_t i, Entry* out) const {
  if (i >= count_) return false;
  uint32_t off = get32(data_ + sizeof(ImageHeader) + 4 * static_cast<size_t>(i));
  if (off < sizeof(ImageHeader) + 4 * static_cast<size_t>(count_) || off >= size_) return false;
  const char* k = data_ + off;
  const char* end = data_ + size_;
  const char* kn = static_cast<const char*>(std::memchr(k, '\0', static_cast<size_t>(end - k)));
  if (!kn) return false;
  const char* v = kn + 1;
  const char* vn = static_cast<const char*>(std::memchr(v, '\0', static_cast<size_t>(end - v)));
  if (!vn) return false;
  *out = {std::string_view(k, static_cast<size_t>(kn - k)), std::string_view(v, static_cast<size_t>(vn - v))};
  return true;
}

const char* ImageView::find(std::string_view key) const {
  uint32_t lo = 0, hi = count_;
  Entry e;
  while (lo < hi) {
    uint32_t mid = lo + (hi - lo) / 2;
    if (!entry(mid, &e)) return nullptr;
    int c = e.key.compare(key);
    if (c == 0) return e.value.data();
    if (c < 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  return nullptr;
}

std::vector<Entry> ImageView::entries() const {
  std::vector<Entry> out;
  out.reserve(count_);
  Entry e;
  for (uint32_t i = 0; i < count_; ++i)
    if (entry(i, &e)) out.push_back(e);
  return out;
}

std::string build_journal_header(uint64_t generation) {
  JournalHeader h{};
  std::memcpy(h.magic, kJournalMagic, 4);
  h.version = kVersion;
  h.generation = generation;
  h.crc = crc32(&h, offsetof(JournalHeader, crc));
  h.length = sizeof h;
  return std::string(reinterpret_cast<const char*>(&h), sizeof h);
}

bool check_journal_header(const char* data, size_t size, uint64_t* generation) {
  if (size < sizeof(JournalHeader)) return false;
  JournalHeader h;
  std::memcpy(&h, data, sizeof h);
  if (std::memcmp(h.magic, kJournalMagic, 4) != 0 || h.version != kVersion ||
      h.crc != crc32(&h, offsetof(JournalHeader, crc)))
    return false;
  *generation = h.generation;
  return true;
}

std::string build_record(std::string_view key, const std::string_view* value) {
  std::string payload;
  payload.reserve(key.size() + (value ? value->size() : 0) + 3);
  payload.push_back(value ? 'S' : 'U');
  payload.append(key).push_back('\0');
  if (value) payload.append(*value).push_back('\0');
  std::string out;
  out.reserve(payload.size() + 8);
  put32(out, static_cast<uint32_t>(payload.size()));
  put32(out, crc32(payload.data(), payload.size()));
  out += payload;
  return out;
}

size_t parse_records(const char* data, size_t size, std::vector<Record>& out) {
  size_t pos = 0;
  while (size - pos >= 8) {
    uint32_t len = get32(data + pos), crc = get32(data + pos + 4);
    if (len < 3 || len > size - pos - 8) break;
    const char* p = data + pos + 8;
    if (crc32(p, len) != crc) break;
    const char* kn = static_cast<const char*>(std::memchr(p + 1, '\0', len - 1));
    if (!kn) break;
    std::string_view key(p + 1, static_cast<size_t>(kn - p - 1));
    size_t rest = len - static_cast<size_t>(kn + 1 - p);
    if (p[0] == 'S') {
      if (rest == 0 || p[len - 1] != '\0' || std::memchr(kn + 1, '\0', rest) != p + len - 1) break;
      out.push_back({key, kn + 1});
    } else if (p[0] == 'U' && rest == 0) {
      out.push_back({key, nullptr});
    } else {
      break;
    }
    pos += 8 + len;
  }
  return pos;
}

}  // namespace nrv::store
