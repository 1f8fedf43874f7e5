// On-disk formats of the settings store.
//
// Image: the whole store as one immutable block, used for the live snapshot,
// the persistent copies and backups (each with its own magic). A header with
// a generation and CRCs, a sorted table of record offsets, then
// "key\0value\0" records. The live snapshot (version 2) also keeps each
// record's CRC beside its offset, so a reader checks the few records a
// lookup touches instead of the whole image. Numbers are little-endian on
// every machine, so a persistent copy or a backup written on one board reads
// on any other (and copies written before the order was fixed, all on
// little-endian machines, still read).
//
// Journal: a header naming the snapshot generation it extends, then records
// "u32 length, u32 crc, payload" with payload 'S' key\0 value\0 or 'U' key\0
// (little-endian too). The header also holds two words that processes share
// through a mapping: the length of the acknowledged records, and a flag set
// when a compaction is about to replace the journal. The header is in host
// byte order: the journal lives in RAM under /tmp and is only ever read by
// the machine that wrote it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace nrv::store {

uint32_t crc32(const void* data, size_t size, uint32_t crc = 0);

struct Entry {
  std::string_view key;
  std::string_view value;
};

// Limits: a key is a printable word of at most kMaxKeyBytes; a value holds
// at most kMaxValueBytes; the whole store (keys and values with one
// separator each, as nvram_size() counts them) at most kMaxStoreBytes. A
// value holds a list of ten thousand entries (a forward or lease list near
// 400 KB); the store holds several such lists beside the usual settings.
inline constexpr size_t kMaxKeyBytes = 128;
inline constexpr size_t kMaxValueBytes = 512 * 1024;
inline constexpr size_t kMaxStoreBytes = 4 * 1024 * 1024;

inline constexpr char kSnapshotMagic[4] = {'N', 'V', 'S', '1'};
inline constexpr char kPersistMagic[4] = {'N', 'V', 'P', '1'};
inline constexpr char kBackupMagic[4] = {'N', 'V', 'B', '1'};
inline constexpr char kJournalMagic[4] = {'N', 'V', 'J', '1'};

// An image header as numbers; in the image it takes the same 32 bytes, each
// field little-endian at its offset.
struct ImageHeader {
  char magic[4];
  uint32_t version;
  uint64_t generation;  // snapshot generation, or commit sequence
  uint32_t count;
  uint32_t data_size;   // bytes after the header
  uint32_t data_crc;    // CRC of those bytes
  uint32_t header_crc;  // CRC of the fields above
};
static_assert(sizeof(ImageHeader) == 32);
static_assert(offsetof(ImageHeader, generation) == 8 && offsetof(ImageHeader, count) == 16 &&
              offsetof(ImageHeader, header_crc) == 28);

// The header at the start of an image of at least sizeof(ImageHeader)
// bytes, unchecked.
ImageHeader decode_image_header(const char* data);

// `entries` must be sorted by key with no duplicates. Snapshots get the
// per-record CRCs (their magic selects the layout).
std::string build_image(const char (&magic)[4], uint64_t generation, const std::vector<Entry>& entries);

// Checks magic, header CRC and sizes; with `full`, also the data CRC and
// every record. Fills `out` on success.
bool check_image(const char* data, size_t size, const char (&magic)[4], bool full, ImageHeader* out);

// Bytes the store takes as nvram_size() counts them (without the final
// empty record).
size_t store_bytes(const std::vector<Entry>& entries);

// A checked image in memory. Lookups stay in bounds even when the data
// were not fully checked; in a snapshot every record a lookup relies on is
// checked against its CRC.
class ImageView {
 public:
  ImageView() = default;
  ImageView(const char* data, size_t size, const ImageHeader& h);
  uint32_t count() const { return count_; }
  size_t size() const { return size_; }
  const char* data() const { return data_; }
  // Record i; false when it cannot be parsed or (snapshot) fails its CRC.
  bool entry(uint32_t i, Entry* out) const;
  // Value of `key` as a NUL-terminated pointer into the image, or null.
  // Sets *damaged (and returns null) when a record the answer depends on
  // fails its check.
  const char* find(std::string_view key, bool* damaged = nullptr) const;
  // Every record in order; `damaged` counts the records left out.
  std::vector<Entry> entries(uint32_t* damaged = nullptr) const;

 private:
  bool key_at(uint32_t i, std::string_view* key, const char** value) const;
  bool parse(uint32_t i, Entry* out) const;
  bool intact(uint32_t i, const Entry& e) const;
  bool checked(uint32_t i) const;  // intact() held for it before
  const char* data_ = nullptr;
  // Records whose CRC held: an image never changes while it is viewed, so
  // each is checked once, not at every lookup that passes it (a large value
  // on the way of many lookups cost a CRC over it for each).
  mutable std::vector<unsigned char> checked_;
  size_t size_ = 0;
  uint32_t count_ = 0;
  uint32_t stride_ = 4;  // bytes per table slot: offset, or offset and CRC
};

struct JournalHeader {
  char magic[4];
  uint32_t version;
  uint64_t generation;
  uint32_t crc;         // of the fields above
  uint32_t superseded;  // shared, changes in place
  uint64_t length;      // shared: end of the acknowledged records
  char reserved[32];
};
static_assert(sizeof(JournalHeader) == 64);

std::string build_journal_header(uint64_t generation);
bool check_journal_header(const char* data, size_t size, uint64_t* generation);

// One journal record; `value` null means unset.
std::string build_record(std::string_view key, const std::string_view* value);

struct Record {
  std::string_view key;
  const char* value;  // NUL-terminated in the buffer, or null for unset
};

// Parses whole, valid records from the start of `data`; returns the bytes
// they take (an incomplete or damaged tail is left out).
size_t parse_records(const char* data, size_t size, std::vector<Record>& out);

// Parses every record of `data`, which holds only acknowledged records, so
// anything that does not parse is damage: it is skipped up to the next
// valid record (or the end). Returns the bytes skipped.
size_t parse_records_skipping(const char* data, size_t size, std::vector<Record>& out);

// Keys written from now on: 1 to kMaxKeyBytes printable ASCII characters
// (no blank, no control character), without '='.
bool valid_key(std::string_view key);
// Keys as older builds stored them (non-empty, no NUL or '='): what an
// image may hold and still be read.
bool readable_key(std::string_view key);
// Values hold no NUL and at most kMaxValueBytes.
bool valid_value(std::string_view value);

}  // namespace nrv::store
