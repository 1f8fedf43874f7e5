/*
 * Turns the settings into bytes and back, in two forms: an image, with a header, a table of
 * offsets and records sorted by key, and a journal of set and unset records that each carry a
 * length and a CRC. check_image comes first and yields the header that an ImageView is built from;
 * the view then finds keys by binary search and checks records as they are used. Entries and
 * journal records point into the caller's bytes, which must outlive them.
 */
#include "store/nvram_format.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "text/bytes.h"

namespace nrv::store {
namespace {

constexpr uint32_t kVersion = 1;          // table of offsets
constexpr uint32_t kCheckedVersion = 2;   // table of offsets and record CRCs (snapshots)

bool is_snapshot(const char (&magic)[4]) { return std::memcmp(magic, kSnapshotMagic, 4) == 0; }

// Slicing-by-4 CRC-32 (IEEE): fast enough to check a whole store at boot.
struct CrcTables {
  std::array<std::array<uint32_t, 256>, 4> t{};
  constexpr CrcTables() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      // One step for each bit of the byte, low bit first, as the reflected polynomial requires.
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[0][i] = c;
    }
    // t[s][i] is the CRC step for byte i followed by s zero bytes. It needs a separate loop
    // because it looks up places in t[0] that may lie beyond i.
    for (uint32_t i = 0; i < 256; ++i)
      for (int s = 1; s < 4; ++s) t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xFF];
  }
};
constexpr CrcTables kCrc;

// Images and journal records: the same bytes on every machine.
constexpr ByteOrder kOrder = ByteOrder::Little;

uint32_t get32(const char* p) { return load_u32(p, kOrder); }
void put32(std::string& s, uint32_t v) { append_u32(s, v, kOrder); }

// Writes field by field in a fixed byte order, so `out` needs sizeof(ImageHeader) bytes but no
// alignment.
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

// Passing an earlier result as `crc` continues it, since the inversion here undoes the one at the
// return: the CRC of "ab" is that of "b" continued from that of "a". "123456789" gives 0xCBF43926,
// by two rounds of four bytes and one single byte.
uint32_t crc32(const void* data, size_t size, uint32_t crc) {
  const auto* p = static_cast<const unsigned char*>(data);
  uint32_t c = ~crc;
  while (size >= 4) {
    c ^= static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
    // The lowest byte came first in the data and has three more behind it, hence t[3]; the last
    // byte has none and takes t[0].
    c = kCrc.t[3][c & 0xFF] ^ kCrc.t[2][(c >> 8) & 0xFF] ^ kCrc.t[1][(c >> 16) & 0xFF] ^ kCrc.t[0][c >> 24];
    p += 4;
    size -= 4;
  }
  while (size--) c = kCrc.t[0][(c ^ *p++) & 0xFF] ^ (c >> 8);
  return ~c;
}

// Accepts bytes 0x21 to 0x7e except '='. Bytes from 0x80 up are refused, so a key cannot hold
// UTF-8 letters.
bool valid_key(std::string_view key) {
  if (key.empty() || key.size() > kMaxKeyBytes) return false;
  for (unsigned char c : key)
    if (c <= ' ' || c >= 0x7f || c == '=') return false;
  return true;
}
// Looser than valid_key: a key with a blank or of any length passes. Only what would break a
// "key=value" record or its NUL ending is refused.
bool readable_key(std::string_view key) {
  return !key.empty() && key.find('\0') == std::string_view::npos && key.find('=') == std::string_view::npos;
}
bool valid_value(std::string_view value) {
  return value.size() <= kMaxValueBytes && value.find('\0') == std::string_view::npos;
}

size_t store_bytes(const std::vector<Entry>& entries) {
  size_t n = 0;
  // The 2 stands for the NULs after key and value in an image, and equally for the '=' and NUL
  // that nvram_getall writes.
  for (const Entry& e : entries) n += e.key.size() + e.value.size() + 2;
  return n;
}

// The entries must come sorted by key without duplicates; nothing here sorts them, and
// ImageView::find depends on it. For "a" = "1" and "b" = "22" a snapshot has a table of 16 bytes
// and records of 4 and 5, so the offsets are the header size plus 16 and plus 20, and data_size is
// 25.
std::string build_image(const char (&magic)[4], uint64_t generation, const std::vector<Entry>& entries) {
  const bool checked = is_snapshot(magic);
  const size_t slot = checked ? 8 : 4;
  const size_t table = sizeof(ImageHeader), records = table + entries.size() * slot;
  std::string out(records, '\0');
  out.reserve(records + store_bytes(entries));
  for (const Entry& e : entries) {
    out.append(e.key).push_back('\0');
    out.append(e.value).push_back('\0');
  }
  // The table: each record's offset (and, in a snapshot, its CRC).
  uint32_t off = static_cast<uint32_t>(records);
  // Taken after the appends, which could have moved the buffer.
  char* t = out.data() + table;
  for (const Entry& e : entries) {
    uint32_t len = static_cast<uint32_t>(e.key.size() + e.value.size() + 2);
    store_u32(t, off, kOrder);
    if (checked) store_u32(t + 4, crc32(out.data() + off, len), kOrder);
    t += slot;
    off += len;
  }
  ImageHeader h{};
  std::memcpy(h.magic, magic, 4);
  h.version = checked ? kCheckedVersion : kVersion;
  h.generation = generation;
  h.count = static_cast<uint32_t>(entries.size());
  h.data_size = static_cast<uint32_t>(out.size() - sizeof h);
  // A snapshot's records carry their own CRCs; the copies on flash are
  // checked whole when read.
  h.data_crc = checked ? 0 : crc32(out.data() + sizeof h, h.data_size);
  // Has to follow the other fields, which it covers; until encode_header runs, the header in `out`
  // is still zeros.
  h.header_crc = header_crc(h);
  encode_header(h, out.data());
  return out;
}

// Checks nothing: the caller must have at least sizeof(ImageHeader) bytes at `data`.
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

// Without `full` only the header and the sizes are checked, so the cost does not grow with the
// store, and bad offsets or records come to light when an ImageView reads them. `out` is written
// only on success.
bool check_image(const char* data, size_t size, const char (&magic)[4], bool full, ImageHeader* out) {
  if (size < sizeof(ImageHeader)) return false;
  ImageHeader h = decode_image_header(data);
  // Snapshots are written with record CRCs; one an older build left in
  // /tmp still reads (the next compaction rewrites it).
  const uint32_t version = h.version;
  bool known = version == kVersion || (version == kCheckedVersion && is_snapshot(magic));
  if (std::memcmp(h.magic, magic, 4) != 0 || !known || h.header_crc != header_crc(h)) return false;
  const uint64_t slot = version == kCheckedVersion ? 8 : 4;
  // Multiplied in 64 bits: a count of 0x20000000 with 8-byte slots would wrap to 0 in 32 bits and
  // pass.
  if (h.data_size != size - sizeof h || static_cast<uint64_t>(h.count) * slot > h.data_size) return false;
  if (full) {
    if (version == kVersion && crc32(data + sizeof h, h.data_size) != h.data_crc) return false;
    ImageView v(data, size, h);
    Entry prev{}, e;
    for (uint32_t i = 0; i < h.count; ++i) {
      // Strictly rising keys prove both the order that the binary search needs and that no key
      // occurs twice. For a snapshot, entry() also checks the record's CRC.
      if (!v.entry(i, &e) || !readable_key(e.key) || (i > 0 && !(prev.key < e.key))) return false;
      prev = e;
    }
  }
  if (out) *out = h;
  return true;
}

ImageView::ImageView(const char* data, size_t size, const ImageHeader& h)
    : data_(data), size_(size), count_(h.count), stride_(h.version == kCheckedVersion ? 8 : 4) {}

// The key of record i, and where its value starts.
bool ImageView::key_at(uint32_t i, std::string_view* key, const char** value) const {
  if (i >= count_) return false;
  uint32_t off = get32(data_ + sizeof(ImageHeader) + stride_ * static_cast<size_t>(i));
  // An offset must point past the table and inside the image. This is tested at each use because a
  // check without `full` does not look at the table.
  if (off < sizeof(ImageHeader) + stride_ * static_cast<size_t>(count_) || off >= size_) return false;
  const char* k = data_ + off;
  const char* kn = static_cast<const char*>(std::memchr(k, '\0', static_cast<size_t>(data_ + size_ - k)));
  if (!kn) return false;
  *key = std::string_view(k, static_cast<size_t>(kn - k));
  *value = kn + 1;
  return true;
}

bool ImageView::parse(uint32_t i, Entry* out) const {
  std::string_view key;
  const char* v;
  if (!key_at(i, &key, &v)) return false;
  // When the key's NUL is the last byte of the image, v points at its end; the search then covers
  // 0 bytes and fails as it should.
  const char* vn = static_cast<const char*>(std::memchr(v, '\0', static_cast<size_t>(data_ + size_ - v)));
  if (!vn) return false;
  *out = {key, std::string_view(v, static_cast<size_t>(vn - v))};
  return true;
}

// The record's bytes ("key\0value\0", contiguous) against its CRC.
bool ImageView::intact(uint32_t i, const Entry& e) const {
  // Images with 4-byte slots hold no record CRCs, so there is nothing to compare and checked_
  // stays empty.
  if (stride_ != 8) return true;
  if (checked_.size() != count_) checked_.assign(count_, 0);
  // Only a good result is remembered; a damaged record is computed again each time.
  if (checked_[i]) return true;
  uint32_t want = get32(data_ + sizeof(ImageHeader) + 8 * static_cast<size_t>(i) + 4);
  checked_[i] = crc32(e.key.data(), e.key.size() + e.value.size() + 2) == want;
  return checked_[i] != 0;
}

bool ImageView::checked(uint32_t i) const { return i < checked_.size() && checked_[i] != 0; }

bool ImageView::entry(uint32_t i, Entry* out) const { return parse(i, out) && intact(i, *out); }

// A binary search compares against keys it does not return: when it
// finds nothing, each record it passed is checked too, since a damaged
// key on the way may have sent it the wrong way. The search itself reads
// keys only: a large value on the way is read when it is checked, once.
const char* ImageView::find(std::string_view key, bool* damaged) const {
  // `damaged` is only ever set to true here, so the caller must clear it first.
  bool ignored;
  if (!damaged) damaged = &ignored;
  // The range is a 32-bit count that at least halves at each step, so at most 32 records are
  // passed and 40 places are enough.
  uint32_t lo = 0, hi = count_, seen[40], nseen = 0;
  Entry e;
  while (lo < hi) {
    uint32_t mid = lo + (hi - lo) / 2;
    std::string_view k;
    const char* v;
    // Without a readable key there is no telling which half to go on in, so the search gives up
    // instead of reporting a plain miss.
    if (!key_at(mid, &k, &v)) {
      *damaged = true;
      return nullptr;
    }
    int c = k.compare(key);
    if (c == 0) {
      // entry() also proves that the value's NUL lies inside the image, which lets v be returned
      // as a C string.
      if (checked(mid) || entry(mid, &e)) return v;
      *damaged = true;
      return nullptr;
    }
    if (nseen < std::size(seen)) seen[nseen++] = mid;
    if (c < 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  for (uint32_t i = 0; i < nseen; ++i)
    if (!checked(seen[i]) && !entry(seen[i], &e)) {
      *damaged = true;
      return nullptr;
    }
  return nullptr;
}

// Damaged records are left out and counted, so that one of them does not cost the others.
std::vector<Entry> ImageView::entries(uint32_t* damaged) const {
  std::vector<Entry> out;
  out.reserve(count_);
  Entry e;
  uint32_t bad = 0;
  for (uint32_t i = 0; i < count_; ++i)
    if (entry(i, &e))
      out.push_back(e);
    else
      ++bad;
  if (damaged) *damaged = bad;
  return out;
}

std::string build_journal_header(uint64_t generation) {
  JournalHeader h{};
  std::memcpy(h.magic, kJournalMagic, 4);
  h.version = kVersion;
  h.generation = generation;
  h.crc = crc32(&h, offsetof(JournalHeader, crc));
  // Lies outside the bytes the CRC covers, so its value does not affect check_journal_header.
  h.length = sizeof h;
  return std::string(reinterpret_cast<const char*>(&h), sizeof h);
}

bool check_journal_header(const char* data, size_t size, uint64_t* generation) {
  if (size < sizeof(JournalHeader)) return false;
  JournalHeader h;
  // Copied out because the bytes may not be aligned for the struct.
  std::memcpy(&h, data, sizeof h);
  if (std::memcmp(h.magic, kJournalMagic, 4) != 0 || h.version != kVersion ||
      h.crc != crc32(&h, offsetof(JournalHeader, crc)))
    return false;
  *generation = h.generation;
  return true;
}

// Layout: payload length, payload CRC, then 'S' or 'U', the key with its NUL and, for 'S', the
// value with its NUL. Setting "a" to "1" gives a payload of 5 bytes and a record of 13; unsetting
// it gives 3 and 11. An empty value is still a set; only a null pointer is an unset.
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

namespace {

// The record at data[0..size): its length, or 0 when it is not a whole,
// valid record.
size_t parse_one(const char* data, size_t size, Record* out) {
  if (size < 8) return 0;
  uint32_t len = get32(data), crc = get32(data + 4);
  // The shortest record is 'U', a key of one byte and its NUL. The size test above keeps size - 8
  // from wrapping.
  if (len < 3 || len > size - 8) return 0;
  const char* p = data + 8;
  if (crc32(p, len) != crc) return 0;
  const char* kn = static_cast<const char*>(std::memchr(p + 1, '\0', len - 1));
  if (!kn) return 0;
  std::string_view key(p + 1, static_cast<size_t>(kn - p - 1));
  size_t rest = len - static_cast<size_t>(kn + 1 - p);
  if (p[0] == 'S') {
    // The first NUL after the key must be the payload's last byte, so the value is ended and holds
    // no NUL. For "a" = "1" the rest is 2 bytes and that NUL is at p + 4.
    if (rest == 0 || p[len - 1] != '\0' || std::memchr(kn + 1, '\0', rest) != p + len - 1) return 0;
    *out = {key, kn + 1};
  } else if (p[0] == 'U' && rest == 0) {
    *out = {key, nullptr};
  } else {
    return 0;
  }
  return 8 + len;
}

}  // namespace

// Stops at the first record that is not whole and valid, and returns the length of the good part;
// less than `size` means that bytes were left over.
size_t parse_records(const char* data, size_t size, std::vector<Record>& out) {
  size_t pos = 0;
  Record r;
  while (size_t n = parse_one(data + pos, size - pos, &r)) {
    out.push_back(r);
    pos += n;
  }
  return pos;
}

// Goes on past damage and returns the number of bytes passed over, 0 when every byte belonged to a
// valid record.
size_t parse_records_skipping(const char* data, size_t size, std::vector<Record>& out) {
  size_t pos = 0, skipped = 0;
  Record r;
  while (pos < size) {
    if (size_t n = parse_one(data + pos, size - pos, &r)) {
      out.push_back(r);
      pos += n;
      continue;
    }
    // A damaged record whose length word still holds lands on the next
    // record; otherwise look for the next place a valid record starts.
    size_t next = size;
    uint32_t len = size - pos >= 8 ? get32(data + pos) : 0;
    // With three 13-byte records and a damaged payload in the second, pos is 13 and len 5, so the
    // next record is tried at 26 and 13 bytes are skipped. Fewer than 8 bytes left give len 0,
    // which ends the test before the subtraction could wrap.
    if (len >= 3 && len <= size - pos - 8 &&
        (pos + 8 + len == size || parse_one(data + pos + 8 + len, size - pos - 8 - len, &r))) {
      next = pos + 8 + len;
    } else {
      // The length word is of no use here, so each later byte is tried; when none starts a record,
      // the whole rest is skipped.
      for (size_t q = pos + 1; q < size; ++q)
        if (parse_one(data + q, size - q, &r)) {
          next = q;
          break;
        }
    }
    skipped += next - pos;
    // next is past pos in every case, so the loop ends. A record found while looking ahead is
    // parsed again on the next turn and added there, once.
    pos = next;
  }
  return skipped;
}

}  // namespace nrv::store
