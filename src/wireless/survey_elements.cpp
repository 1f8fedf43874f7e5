// Information elements of a beacon or probe response, decoded into a survey
// record. Beacons are anyone's to send: every length is checked against the
// bytes that are there, fields are read in their on-air (little-endian)
// order, and text fields stay within their sizes.
#include <cstring>

#include "text/bytes.h"
#include "wireless/survey.h"

namespace nrv::wl::survey {
namespace {

using Bytes = std::string_view;

uint8_t at(Bytes d, size_t i) { return static_cast<uint8_t>(d[i]); }
uint16_t le16(Bytes d, size_t i) { return nrv::load_u16(d.data() + i, nrv::ByteOrder::Little); }
uint32_t le32(Bytes d, size_t i) { return nrv::load_u32(d.data() + i, nrv::ByteOrder::Little); }

bool oui_is(Bytes d, uint8_t a, uint8_t b, uint8_t c) {
  return d.size() >= 3 && at(d, 0) == a && at(d, 1) == b && at(d, 2) == c;
}

struct Decoder {
  Record& r;
  uint32_t rates = 0;     // rate bytes seen
  uint32_t ht_rate = 0;   // 150..600 from the HT MCS set
  bool mesh = false;
};

// Cipher suite names by type, for 00:0f:ac (0..13) and 00:50:f2 (0..5).
const char* cipher_name(Bytes suite) {
  static const char* const kNames[] = {"Use group cipher suite", "WEP-40",   "TKIP",         "",
                                       "CCMP",                   "WEP-104",  "AES-128-CMAC", "NO-GROUP",
                                       "GCMP-128",               "GCMP-256", "CCMP-256",     "AES-128-GMAC",
                                       "AES-256-GMAC",           "AES-256-CMAC"};
  uint8_t type = at(suite, 3);
  if (oui_is(suite, 0x00, 0x0f, 0xac) && type <= 13) return kNames[type];
  if (oui_is(suite, 0x00, 0x50, 0xf2) && type <= 5) return kNames[type];
  return "";
}

const char* akm_name(Bytes suite, bool rsn) {
  if (!oui_is(suite, 0x00, 0x0f, 0xac) && !oui_is(suite, 0x00, 0x50, 0xf2)) return "";
  switch (at(suite, 3)) {
    case 1: return rsn ? "EAP/WPA2" : "EAP/WPA";
    case 2: return rsn ? "PSK2" : "PSK";
    case 3: return "FT/EAP";
    case 4: return "FT/PSK";
    case 5: return "EAP/SHA-256";
    case 6: return "PSK/SHA-256";
    case 7: return "TDLS/TPK";
    case 8: return "SAE/PSK3";
    case 9: return "FT/SAE";
    case 11: return "EAP/SUITE-B";
    case 12: return "EAP/SUITE-B-192";
    case 14: return "FILS/SHA256";
    case 15: return "FILS/SHA384";
    case 16: return "FT-FILS/SHA256";
    case 17: return "FT-FILS/SHA384";
    case 18: return "OWE";
    default: return "";
  }
}

// The body of an RSN element, or of a WPA element after its OUI and type:
// version, group cipher, pairwise ciphers, key management suites, and (RSN)
// capabilities, PMKIDs and the group management cipher.
void security_words(Decoder& d, Bytes b, bool rsn) {
  std::string& enc = d.r.enc;
  if (b.size() < 6) {
    add_word(enc, rsn ? "CCMP" : "TKIP");
    return;
  }
  add_word(enc, cipher_name(b.substr(2, 4)));
  size_t p = 6;
  auto left = [&] { return b.size() - p; };
  if (left() >= 2) {
    unsigned n = le16(b, p);
    p += 2;
    for (unsigned i = 0; i < n && left() >= 4; ++i, p += 4) add_word(enc, cipher_name(b.substr(p, 4)));
  }
  if (left() < 2) {
    add_word(enc, "IEEE 802.1X");
    return;
  }
  unsigned n = le16(b, p);
  p += 2;
  for (unsigned i = 0; i < n && left() >= 4; ++i, p += 4) add_word(enc, akm_name(b.substr(p, 4), rsn));
  if (!rsn || left() < 2) return;
  p += 2;  // capabilities
  if (left() < 2) return;
  size_t pmkids = le16(b, p);
  p += 2;
  if (pmkids * 16 > left()) return;
  p += pmkids * 16;
  if (left() >= 4) add_word(enc, cipher_name(b.substr(p, 4)));
}

void ht_capabilities(Decoder& d, Bytes b) {
  uint16_t cap = le16(b, 0);
  bool ht40 = cap & 0x0002, sgi20 = cap & 0x0020, sgi40 = cap & 0x0040;
  d.r.ext |= kExtHt;
  if (ht40) d.r.channel |= kChanHt40;
  add_word(d.r.enc, ht40 ? (sgi40 ? "HT40SGI" : "HT40") : (sgi20 ? "HT20SGI" : "HT20"));
  // The receive MCS bitmap (bytes 3..12): an unbroken run of 8, 16, 24 or
  // 32 from MCS 0 means 1 to 4 spatial streams.
  unsigned run = 0;
  while (run < 80 && (at(b, 3 + run / 8) >> (run % 8)) & 1) ++run;
  if (run == 8 || run == 16 || run == 24 || run == 32) d.ht_rate = run / 8 * 150;
}

void vht_capabilities(Decoder& d, Bytes b) {
  uint32_t cap = le32(b, 0);
  unsigned widths = (cap >> 2) & 3;
  bool sgi80 = cap & 0x20, sgi160 = cap & 0x40;
  d.r.ext |= kExtVht;
  if (widths == 2) {
    add_word(d.r.enc, "VHT160");
    add_word(d.r.enc, "VHT80+80");
    d.r.channel |= kChanOperation | kChanVht160;
  } else if (widths == 1) {
    add_word(d.r.enc, sgi160 ? "VHT160SGI" : "VHT160");
  } else {
    add_word(d.r.enc, sgi80 ? "VHT80SGI" : "VHT80");
  }
}

void vht_operation(Decoder& d, Bytes b) {
  d.r.channel |= kChanOperation;
  uint8_t w = at(b, 0);
  if (w == 1) d.r.channel |= kChanVht80;
  else if (w == 2 || w == 3) d.r.channel |= kChanVht160;
  d.r.ext |= kExtVht;
}

void copy_text(std::string& field, Bytes b, size_t max) {
  b = b.substr(0, max);
  field.assign(b.data(), strnlen(b.data(), b.size()));
}

// Vendor elements by OUI and type; bodies start at the OUI.
void vendor(Decoder& d, Bytes b) {
  if (b.size() < 4) return;
  uint8_t type = at(b, 3);
  Bytes payload = b.substr(4);
  if (oui_is(b, 0x00, 0x50, 0xf2)) {
    if (type == 1 && payload.size() >= 2) security_words(d, payload, false);
    // 2 (WMM) and 4 (WPS) change nothing in the record.
  } else if (oui_is(b, 0x50, 0x6f, 0x9a)) {
    if (type == 28 && !payload.empty()) add_word(d.r.enc, "OWE");
  } else if (oui_is(b, 0x00, 0x10, 0x18)) {
    if (type == 2 && b.size() >= 7) {
      d.r.numsta = at(b, 4);
      if (at(b, 6) & 0x80) d.r.ext |= kExtBroadcom;
    }
  } else if (oui_is(b, 0x00, 0x0c, 0x42)) {
    if (b.size() > 8 && (at(b, 8) & 0x04)) d.r.ext |= kExtMikrotik;
    if (b.size() > 17) {
      size_t len = at(b, 17);
      if (len < kNameSize && b.size() >= 18 + len) copy_text(d.r.name, b.substr(18, len), kNameSize - 1);
    }
  }
}

void element(Decoder& d, uint8_t id, Bytes b) {
  Record& r = d.r;
  size_t n = b.size();
  switch (id) {
    case 0:  // SSID
      if (n <= 32 && !d.mesh) r.ssid.assign(b);
      break;
    case 1:   // supported rates
    case 50:  // extended supported rates
      d.rates += static_cast<uint32_t>(n);
      break;
    case 3:  // DS parameter set
      if (n == 1) r.channel = static_cast<uint16_t>((r.channel & 0xff00) | at(b, 0));
      break;
    case 5:  // TIM
      if (n >= 4) r.dtim = at(b, 1);
      break;
    case 45:
      if (n == 26) ht_capabilities(d, b);
      break;
    case 48:  // RSN
      if (n >= 2) security_words(d, b, true);
      break;
    case 61:  // HT operation
      if (n == 22) {
        r.channel |= kChanOperation;
        r.ext |= kExtHt;
        if (at(b, 1) & 0x03) r.ext |= kExtSecondary;
      }
      break;
    case 114:  // mesh ID
      if (n <= 32) {
        r.ext |= kExtMesh;
        d.mesh = true;
        r.ssid.assign(b);
      }
      break;
    case 133:  // Cisco client count and device name
      if (n >= 28) {
        r.numsta = static_cast<int16_t>(nrv::load_u16(b.data() + 26, nrv::ByteOrder::Big));
        copy_text(r.name, b.substr(10, 15), kNameSize - 1);
      }
      break;
    case 191:
      if (n >= 12) vht_capabilities(d, b);
      break;
    case 192:
      if (n >= 5) vht_operation(d, b);
      break;
    case 221:
      vendor(d, b);
      break;
    case 255:  // extension: HE capabilities
      if (n >= 1 && at(b, 0) == 35 && n - 1 >= 21 && n - 1 <= 54) r.ext |= kExtHe;
      break;
    default:  // country, power constraint, ERP, extended capabilities...: nothing
      break;
  }
}

// True when `word` stands in `enc` as a whole word (words may hold blanks).
bool has_word(std::string_view enc, std::string_view word) {
  for (size_t at = enc.find(word); at != std::string_view::npos; at = enc.find(word, at + 1)) {
    bool starts = at == 0 || enc[at - 1] == ' ';
    size_t end = at + word.size();
    if (starts && (end == enc.size() || enc[end] == ' ')) return true;
  }
  return false;
}

}  // namespace

void add_word(std::string& enc, std::string_view word) {
  if (word.empty() || has_word(enc, word)) return;
  size_t need = enc.size() + (enc.empty() ? 0 : 1) + word.size();
  if (need > kEncSize - 1) return;
  if (!enc.empty()) enc += ' ';
  enc += word;
}

uint32_t decode_elements(std::string_view ies, Record& r) {
  Decoder d{r};
  d.mesh = (r.ext & kExtMesh) != 0;
  size_t p = 0;
  while (ies.size() - p >= 2) {
    uint8_t id = at(ies, p), len = at(ies, p + 1);
    if (len > ies.size() - p - 2) break;
    element(d, id, ies.substr(p + 2, len));
    p += 2 + len;
  }
  return d.ht_rate ? d.ht_rate : d.rates;
}

}  // namespace nrv::wl::survey
