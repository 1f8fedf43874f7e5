// The survey table: records from scan results (mac80211 and the older
// family), the 248-byte record layout, and the readable lines.
#include <cinttypes>
#include <cstring>

#include "platform/wifi/radio_info.h"
#include "text/bytes.h"
#include "text/text.h"
#include "wireless/survey.h"

namespace nrv::wl::survey {
namespace {

// Turns scan results of either radio family into records, packs them into the fixed-size table and
// renders one console line per record. Both decoders fill the same Record, so everything after
// them is shared; the older family's leaves beacon, DTIM and feature bits at zero. The encoder and
// the table reader share one set of offsets and this byte order, so a layout change has to reach
// both. Text from the air is escaped only when printed: the table keeps the raw bytes.
constexpr auto kHost = nrv::ByteOrder::Host;

// Offsets of the record's fields.
enum : size_t {
  // Other readers of the table depend on these numbers. A text field spans its size with the NUL:
  // enc starts at 66 and takes 128 bytes, so it ends at 194, and rate sits at 196 to stay 4-byte
  // aligned. Gaps keep the zeros of the fresh table.
  kSsid = 0,
  kBssid = 33,
  kChannel = 52,
  kFrequency = 54,
  kRssi = 56,
  kNoise = 58,
  kBeacon = 60,
  kCapability = 62,
  kExt = 64,
  kEnc = 66,
  kRate = 196,
  kDtim = 200,
  kActive = 208,
  kBusy = 216,
  kNumsta = 224,
  kName = 226,
};

// Copies at most field - 1 bytes and writes no NUL: the terminator is the zero already in the
// buffer, so the record must be zeroed beforehand.
void put_text(char* rec, size_t off, std::string_view text, size_t field) {
  std::memcpy(rec + off, text.data(), std::min(text.size(), field - 1));
}

// Stops at the first NUL or after field - 1 bytes, so a field without a terminator cannot run into
// the next one.
std::string get_text(const char* rec, size_t off, size_t field) { return std::string(rec + off, strnlen(rec + off, field - 1)); }

// The cast matters where char is signed: 0xf2 would otherwise read as -14 and match no OUI byte.
uint8_t byte(std::string_view d, size_t i) { return static_cast<uint8_t>(d[i]); }

// Printable text for a line on the console: other bytes as "\xNN".
std::string printable(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    // The backslash is escaped too, so a network name containing the four characters \x41 cannot
    // pass for an escaped byte.
    if (c >= 0x20 && c < 0x7f && c != '\\') out += static_cast<char>(c);
    else out += nrv::format("\\x%02x", c);
  }
  return out;
}

}  // namespace

Record record_from_scan(const nrv::wifi::ScanBss& bss, const std::vector<nrv::wifi::SurveyInfo>& survey) {
  Record r;
  const auto& m = bss.bssid;
  r.bssid = nrv::format("%02X:%02X:%02X:%02X:%02X:%02X", m[0], m[1], m[2], m[3], m[4], m[5]);
  r.frequency = static_cast<uint16_t>(std::min<uint32_t>(bss.freq, 0xffff));
  r.beacon = bss.beacon_interval;
  r.capability = bss.capability;
  // Hundredths of a dBm to whole dBm, truncated toward zero: -5650 gives -56.
  r.rssi = static_cast<int16_t>(bss.signal_mbm / 100);
  // Also fills SSID, channel, enc and more in the record; it has to run before the channel
  // fallback below, which looks at what it found.
  r.rate = decode_elements(bss.has_ies ? bss.ies : bss.beacon_ies, r);
  r.noise = kUnknownNoise;
  for (const auto& s : survey) {
    // The first survey entry at this frequency wins; without one the noise stays at -95 and both
    // times at 0.
    if (s.freq != bss.freq) continue;
    r.noise = s.noise ? *s.noise : kUnknownNoise;
    r.active = s.active.value_or(0);
    r.busy = s.busy.value_or(0);
    break;
  }
  // No element named a channel, so it comes from the frequency; the width bits in the high byte
  // are kept.
  if ((r.channel & 0xff) == 0)
    r.channel = static_cast<uint16_t>((r.channel & 0xff00) | (nrv::wifi::ieee80211_mhz2ieee(bss.freq) & 0xff));
  return r;
}

std::vector<Record> decode_legacy_results(std::string_view results) {
  std::vector<Record> out;
  size_t p = 0;
  // p never passes the end, since each accepted len fits in what is left, so the unsigned
  // subtraction cannot wrap. The minimum of 64 below also guarantees progress.
  while (results.size() - p >= 64 && out.size() < kRecords) {
    std::string_view e = results.substr(p);
    size_t len = nrv::load_u16(e.data(), kHost);
    if (len < 64 || len > e.size()) break;  // a damaged entry ends the list
    e = e.substr(0, len);
    Record r;
    size_t ssid_len = std::min<size_t>(byte(e, 35), 32);
    size_t ie_len = nrv::load_u16(e.data() + 36, kHost);
    std::string_view rest = e.substr(64);
    r.ssid.assign(rest.substr(0, std::min(ssid_len, rest.size())));
    // Lower-case hex here, upper-case in record_from_scan: compare addresses from the two without
    // regard to case.
    r.bssid = nrv::format("%02x:%02x:%02x:%02x:%02x:%02x", byte(e, 13), byte(e, 14), byte(e, 15), byte(e, 16),
                          byte(e, 17), byte(e, 18));
    r.frequency = nrv::load_u16(e.data() + 2, kHost);
    r.channel = static_cast<uint16_t>(nrv::wifi::ieee80211_mhz2ieee(r.frequency) & 0xff);
    // The byte is a negative dBm value in two's complement, with 0 meaning unknown: 161 gives -95.
    // The signal byte counts up from the noise, so 40 over -95 is an rssi of -55.
    r.noise = static_cast<int16_t>(byte(e, 6) == 0 ? kUnknownNoise : byte(e, 6) - 256);
    r.rssi = static_cast<int16_t>(r.noise + byte(e, 7));
    r.capability = nrv::load_u16(e.data() + 10, kHost);
    r.rate = byte(e, 19);
    r.active = nrv::load_u64(e.data() + 48, kHost);
    r.busy = nrv::load_u64(e.data() + 56, kHost);
    r.numsta = 0;
    // The elements follow the SSID directly. Both lengths are cut to the entry: with len 100 and
    // an 8-byte SSID, at most 28 bytes of elements are walked.
    std::string_view ies = rest.substr(std::min(ssid_len, rest.size()));
    ies = ies.substr(0, std::min(ie_len, ies.size()));
    for (size_t q = 0; ies.size() - q >= 2;) {
      uint8_t id = byte(ies, q), n = byte(ies, q + 1);
      if (n > ies.size() - q - 2) break;
      std::string_view body = ies.substr(q + 2, n);
      auto prefix = [&](uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
        return body.size() >= 4 && byte(body, 0) == a && byte(body, 1) == b && byte(body, 2) == c && byte(body, 3) == d;
      };
      // An entry with both this element and the vendor form below still gets one "WPA2", as
      // add_word drops repeats.
      if (id == 48) add_word(r.enc, "WPA2");
      if (id == 221) {
        if (prefix(0x00, 0x50, 0xf2, 0x01)) add_word(r.enc, "WPA");
        if (prefix(0x00, 0x0f, 0xac, 0x01)) add_word(r.enc, "WPA2");
        if (prefix(0x00, 0x50, 0xf2, 0x02)) add_word(r.enc, "WME");
        if (prefix(0x00, 0x03, 0x7f, 0x01)) add_word(r.enc, "ATH");
        if (prefix(0x00, 0x0c, 0x42, 0x00)) add_word(r.enc, "MTIK");
      }
      q += 2 + n;
    }
    out.push_back(std::move(r));
    p += len;
  }
  return out;
}

std::string encode_table(const std::vector<Record>& records, bool unknown_numsta) {
  std::string table(kTableSize, '\0');
  for (size_t i = 0; i < kRecords; ++i) {
    char* rec = table.data() + i * kRecordSize;
    // The file always has its full size; records beyond kRecords are dropped.
    if (i >= records.size()) {
      if (unknown_numsta) nrv::store_u16(rec + kNumsta, static_cast<uint16_t>(-1), kHost);
      continue;
    }
    const Record& r = records[i];
    put_text(rec, kSsid, r.ssid, 33);
    put_text(rec, kBssid, r.bssid, 18);
    nrv::store_u16(rec + kChannel, r.channel, kHost);
    nrv::store_u16(rec + kFrequency, r.frequency, kHost);
    nrv::store_u16(rec + kRssi, static_cast<uint16_t>(r.rssi), kHost);
    nrv::store_u16(rec + kNoise, static_cast<uint16_t>(r.noise), kHost);
    nrv::store_u16(rec + kBeacon, r.beacon, kHost);
    nrv::store_u16(rec + kCapability, r.capability, kHost);
    nrv::store_u16(rec + kExt, r.ext, kHost);
    put_text(rec, kEnc, r.enc, kEncSize);
    nrv::store_u32(rec + kRate, r.rate, kHost);
    rec[kDtim] = static_cast<char>(r.dtim);
    nrv::store_u64(rec + kActive, r.active, kHost);
    nrv::store_u64(rec + kBusy, r.busy, kHost);
    nrv::store_u16(rec + kNumsta, static_cast<uint16_t>(r.numsta), kHost);
    put_text(rec, kName, r.name, kNameSize);
  }
  return table;
}

Record decode_record(std::string_view table, size_t index) {
  Record r;
  // An index past the end yields a default record, whose frequency 0 and station count -1 look
  // like an unused slot of a mac80211 table.
  if ((index + 1) * kRecordSize > table.size()) return r;
  const char* rec = table.data() + index * kRecordSize;
  r.ssid.assign(rec + kSsid, 32);
  r.ssid.resize(strnlen(r.ssid.data(), 32));
  r.bssid = get_text(rec, kBssid, 18);
  r.channel = nrv::load_u16(rec + kChannel, kHost);
  r.frequency = nrv::load_u16(rec + kFrequency, kHost);
  r.rssi = static_cast<int16_t>(nrv::load_u16(rec + kRssi, kHost));
  r.noise = static_cast<int16_t>(nrv::load_u16(rec + kNoise, kHost));
  r.beacon = nrv::load_u16(rec + kBeacon, kHost);
  r.capability = nrv::load_u16(rec + kCapability, kHost);
  r.ext = nrv::load_u16(rec + kExt, kHost);
  r.enc = get_text(rec, kEnc, kEncSize);
  r.rate = nrv::load_u32(rec + kRate, kHost);
  r.dtim = static_cast<uint8_t>(rec[kDtim]);
  r.active = nrv::load_u64(rec + kActive, kHost);
  r.busy = nrv::load_u64(rec + kBusy, kHost);
  r.numsta = static_cast<int16_t>(nrv::load_u16(rec + kNumsta, kHost));
  r.name = get_text(rec, kName, kNameSize);
  return r;
}

std::string survey_line(size_t index, const Record& r, bool legacy) {
  // Cut at the first NUL, so a name made of zero bytes counts as hidden too.
  std::string ssid = r.ssid.substr(0, strnlen(r.ssid.data(), r.ssid.size()));
  ssid = ssid.empty() ? "hidden" : printable(ssid);
  // Channel quality: the share of time the channel was not busy.
  unsigned long long quality = 0;
  // With active 1000 and busy 250 the quality is 75. No active time, or busy above active, leaves
  // 0. The product is taken in 128 bits because busy * 100 can exceed 64.
  if (r.active > 0 && r.busy <= r.active)
    quality = 100 - static_cast<unsigned long long>((static_cast<unsigned __int128>(r.busy) * 100) / r.active);
  // The second number is the whole value with its width bits: channel 36 with 0x3000 set prints as
  // 36/12324.
  std::string channel = legacy ? nrv::format("%2d", r.channel & 0xff)
                               : nrv::format("%2d/%4d", r.channel & 0xff, r.channel);
  std::string numsta = legacy ? "" : nrv::format(" numsta[%d]", r.numsta);
  return nrv::format("[%2zu] SSID[%20s] BSSID[%s] channel[%s] frequency[%4d]%s rssi[%d] noise[%d] active[%llu] "
                     "busy[%llu] quality[%llu] beacon[%d] cap[%x] dtim[%d] rate[%u] enc[%s]\n",
                     index, ssid.c_str(), r.bssid.c_str(), channel.c_str(), r.frequency, numsta.c_str(), r.rssi,
                     r.noise, static_cast<unsigned long long>(r.active), static_cast<unsigned long long>(r.busy),
                     quality, r.beacon, r.capability, r.dtim, r.rate, printable(r.enc).c_str());
}

}  // namespace nrv::wl::survey
