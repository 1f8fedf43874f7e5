// The site survey's pure part: a network's record built from what the scan
// reported (its information elements decoded), the table file the web
// interface reads, and the readable line per network. No system contact:
// the transport (platform/wifi/nl80211.h) hands in what the kernel gave.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/wifi/nl80211.h"

namespace nrv::wl::survey {

constexpr size_t kRecords = 256;
constexpr size_t kRecordSize = 248;
constexpr size_t kTableSize = kRecords * kRecordSize;  // 63488
constexpr size_t kEncSize = 128;   // with its NUL
constexpr size_t kNameSize = 16;   // with its NUL
constexpr int kUnknownNoise = -95;

// One network, as the table holds it.
struct Record {
  std::string ssid;   // up to 32 bytes (the mesh ID of a mesh point)
  std::string bssid;  // "AA:BB:CC:DD:EE:FF"
  uint16_t channel = 0;  // low byte the channel number, high byte the width bits
  uint16_t frequency = 0;
  int16_t rssi = 0;
  int16_t noise = 0;
  uint16_t beacon = 0;
  uint16_t capability = 0;
  uint16_t ext = 0;  // feature bits
  std::string enc;   // words, at most kEncSize - 1 bytes
  uint32_t rate = 0;
  uint8_t dtim = 0;
  uint64_t active = 0, busy = 0;
  int16_t numsta = -1;
  std::string name;  // at most kNameSize - 1 bytes
};

// Channel high-byte bits and feature bits.
enum : uint16_t {
  kChanVht80 = 0x0100,
  kChanVht160 = 0x0200,
  kChanOperation = 0x1000,
  kChanHt40 = 0x2000,
};
enum : uint16_t {
  kExtMesh = 0x01,
  kExtHt = 0x02,
  kExtVht = 0x04,
  kExtSecondary = 0x08,
  kExtBroadcom = 0x10,
  kExtMikrotik = 0x20,
  kExtHe = 0x40,
};

// The information elements of one frame decoded into `r` (SSID, channel,
// DTIM, width and feature bits, security and PHY words, station count,
// name); returns the rate figure they announce. Every length is bounded by
// the bytes given; a damaged tail ends the walk.
uint32_t decode_elements(std::string_view ies, Record& r);
// Adds a word to the enc text unless it is there already or no longer fits.
void add_word(std::string& enc, std::string_view word);

// The record of one network of the scan, with the survey's noise and times
// at its frequency.
Record record_from_scan(const nrv::wifi::ScanBss& bss, const std::vector<nrv::wifi::SurveyInfo>& survey);

// Records of the older family's scan results (entries of 64-byte headers,
// in the driver's byte order), at most kRecords.
std::vector<Record> decode_legacy_results(std::string_view results);

// The table file: kRecords records of kRecordSize bytes, numbers in this
// machine's byte order at their offsets. Records past `records` are zero;
// with `unknown_numsta`, their station count is -1.
std::string encode_table(const std::vector<Record>& records, bool unknown_numsta);
// The record at `index` of a table file (its reader).
Record decode_record(std::string_view table, size_t index);

// The readable line of a record; the older family's line has no station
// count and one channel value.
std::string survey_line(size_t index, const Record& r, bool legacy);

}  // namespace nrv::wl::survey
