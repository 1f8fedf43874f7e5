// The three crypt(3) methods a router's password files use (MD5-crypt and
// the SHA-256 and SHA-512 methods) and the NT hash of the SMB user
// database, over libmd's digests. libxcrypt's
// crypt_r would do the same, but it links every method it knows (DES,
// bcrypt, yescrypt, GOST...): about 190 KB of a program that must fit
// 2 MiB.
#include "platform/sys/crypt.h"

#include <md4.h>
#include <md5.h>
#include <sha2.h>
#include <sys/random.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace {

constexpr char kAlphabet[] = "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

bool crypt_chars(std::string_view s) { return !s.empty() && s.find_first_not_of(kAlphabet) == std::string_view::npos; }

bool random_fill(unsigned char* buf, size_t size) {
  size_t got = 0;
  while (got < size) {
    ssize_t n = getrandom(buf + got, size - got, 0);
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

// `n` characters of the crypt alphabet from the low bits of `w` first.
void to64(std::string& out, uint32_t w, int n) {
  while (n-- > 0) {
    out.push_back(kAlphabet[w & 0x3f]);
    w >>= 6;
  }
}

void put3(std::string& out, const uint8_t* d, int a, int b, int c, int n) {
  to64(out, static_cast<uint32_t>(d[a]) << 16 | static_cast<uint32_t>(d[b]) << 8 | d[c], n);
}

// The salt of a setting: up to `max` characters, ending at '$'.
std::string_view salt_of(std::string_view s, size_t max) {
  s = s.substr(0, std::min(s.find('$'), max));
  return s;
}

struct Md5 {
  MD5_CTX c;
  Md5() { MD5Init(&c); }
  void add(std::string_view s) { MD5Update(&c, reinterpret_cast<const uint8_t*>(s.data()), s.size()); }
  void add(const uint8_t* p, size_t n) { MD5Update(&c, p, n); }
  void end(uint8_t* out) { MD5Final(out, &c); }
};

std::string md5_crypt(std::string_view pw, std::string_view setting) {
  std::string_view salt = salt_of(setting.substr(3), 8);
  uint8_t fin[16];
  Md5 alt;
  alt.add(pw);
  alt.add(salt);
  alt.add(pw);
  alt.end(fin);
  Md5 ctx;
  ctx.add(pw);
  ctx.add("$1$");
  ctx.add(salt);
  for (size_t left = pw.size(); left > 0; left -= std::min<size_t>(left, 16)) ctx.add(fin, std::min<size_t>(left, 16));
  const uint8_t zero = 0;
  for (size_t i = pw.size(); i; i >>= 1) {
    if (i & 1)
      ctx.add(&zero, 1);
    else
      ctx.add(reinterpret_cast<const uint8_t*>(pw.data()), 1);
  }
  ctx.end(fin);
  for (int i = 0; i < 1000; ++i) {
    Md5 c;
    if (i & 1)
      c.add(pw);
    else
      c.add(fin, 16);
    if (i % 3) c.add(salt);
    if (i % 7) c.add(pw);
    if (i & 1)
      c.add(fin, 16);
    else
      c.add(pw);
    c.end(fin);
  }
  std::string out = "$1$" + std::string(salt) + "$";
  put3(out, fin, 0, 6, 12, 4);
  put3(out, fin, 1, 7, 13, 4);
  put3(out, fin, 2, 8, 14, 4);
  put3(out, fin, 3, 9, 15, 4);
  put3(out, fin, 4, 10, 5, 4);
  to64(out, fin[11], 2);
  return out;
}

// SHA-256 or SHA-512 through one interface.
struct Sha {
  bool wide;
  SHA2_CTX c;
  explicit Sha(bool w) : wide(w) { wide ? SHA512Init(&c) : SHA256Init(&c); }
  void add(const void* p, size_t n) {
    auto* b = static_cast<const uint8_t*>(p);
    wide ? SHA512Update(&c, b, n) : SHA256Update(&c, b, n);
  }
  void add(std::string_view s) { add(s.data(), s.size()); }
  void end(uint8_t* out) { wide ? SHA512Final(out, &c) : SHA256Final(out, &c); }
};

// The SHA-crypt method: "$5$" (SHA-256) or "$6$" (SHA-512), an optional
// "rounds=N$" (1,000 to 999,999,999; 5,000 when absent), up to 16 salt
// characters. "" for a setting it does not take.
std::string sha_crypt(std::string_view pw, std::string_view setting, bool wide) {
  const size_t hlen = wide ? 64 : 32;
  std::string_view rest = setting.substr(3);
  uint32_t rounds = 5000;
  bool custom = false;
  if (rest.starts_with("rounds=")) {
    size_t end = rest.find('$');
    if (end == std::string_view::npos || end == 7 || end > 16) return "";
    // The system's library refuses a count with a leading zero or out of
    // range rather than clamping it: so does this one.
    std::string_view digits = rest.substr(7, end - 7);
    if (digits[0] == '0') return "";
    uint64_t n = 0;
    for (char ch : digits) {
      if (ch < '0' || ch > '9') return "";
      n = n * 10 + static_cast<uint64_t>(ch - '0');
    }
    if (n < 1000 || n > 999999999) return "";
    rounds = static_cast<uint32_t>(n);
    custom = true;
    rest.remove_prefix(end + 1);
  }
  std::string_view salt = salt_of(rest, 16);
  uint8_t a[64], b[64], dp[64], ds[64];
  Sha alt(wide);
  alt.add(pw);
  alt.add(salt);
  alt.add(pw);
  alt.end(b);
  Sha ctx(wide);
  ctx.add(pw);
  ctx.add(salt);
  size_t n = pw.size();
  for (; n > hlen; n -= hlen) ctx.add(b, hlen);
  ctx.add(b, n);
  for (n = pw.size(); n > 0; n >>= 1) {
    if (n & 1)
      ctx.add(b, hlen);
    else
      ctx.add(pw);
  }
  ctx.end(a);
  Sha p_ctx(wide);
  for (size_t i = 0; i < pw.size(); ++i) p_ctx.add(pw);
  p_ctx.end(dp);
  std::string p(pw.size(), '\0');
  for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<char>(dp[i % hlen]);
  Sha s_ctx(wide);
  for (unsigned i = 0; i < 16u + a[0]; ++i) s_ctx.add(salt);
  s_ctx.end(ds);
  std::string s(salt.size(), '\0');
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>(ds[i % hlen]);
  for (uint32_t r = 0; r < rounds; ++r) {
    Sha c(wide);
    if (r & 1)
      c.add(p);
    else
      c.add(a, hlen);
    if (r % 3) c.add(s);
    if (r % 7) c.add(p);
    if (r & 1)
      c.add(a, hlen);
    else
      c.add(p);
    c.end(a);
  }
  std::string out = wide ? "$6$" : "$5$";
  if (custom) out += "rounds=" + std::to_string(rounds) + "$";
  out += std::string(salt) + "$";
  if (wide) {
    // Groups of three bytes k, k+21, k+42 in a turning order.
    for (int k = 0; k < 21; ++k) {
      int x = k, y = k + 21, z = k + 42;
      if (k % 3 == 0) put3(out, a, x, y, z, 4);
      if (k % 3 == 1) put3(out, a, y, z, x, 4);
      if (k % 3 == 2) put3(out, a, z, x, y, 4);
    }
    to64(out, a[63], 2);
  } else {
    for (int k = 0; k < 10; ++k) {
      int x = k, y = k + 10, z = k + 20;
      if (k % 3 == 0) put3(out, a, x, y, z, 4);
      if (k % 3 == 1) put3(out, a, z, x, y, 4);
      if (k % 3 == 2) put3(out, a, y, z, x, 4);
    }
    to64(out, static_cast<uint32_t>(a[31]) << 8 | a[30], 3);
  }
  return out;
}

// `pw` hashed under the method and salt of `setting`; "" for an unknown method.
std::string hash_with(std::string_view pw, std::string_view setting) {
  if (setting.starts_with("$1$")) return md5_crypt(pw, setting);
  if (setting.starts_with("$5$")) return sha_crypt(pw, setting, false);
  if (setting.starts_with("$6$")) return sha_crypt(pw, setting, true);
  return "";
}

}  // namespace

char* zencrypt(const char* text, char* buf) {
  buf[0] = '\0';
  if (!text) return nullptr;
  unsigned char rnd[8];
  if (!random_fill(rnd, sizeof rnd)) return nullptr;
  std::string setting = "$1$";
  for (unsigned char r : rnd) setting.push_back(kAlphabet[r % 64]);
  setting += "$";
  std::string h = md5_crypt(text, setting);
  if (!nrv::is_crypt_hash(h) || h.size() >= 40) return nullptr;
  std::memcpy(buf, h.c_str(), h.size() + 1);
  return buf;
}

namespace nrv {

std::optional<std::string> nt_hash(std::string_view password) {
  // MD4 of the UTF-16LE form; for 7-bit ASCII that is each byte and a zero.
  std::string wide;
  for (unsigned char c : password) {
    if (c == 0 || c >= 0x80) return std::nullopt;
    wide.push_back(static_cast<char>(c));
    wide.push_back('\0');
  }
  MD4_CTX ctx;
  MD4Init(&ctx);
  MD4Update(&ctx, reinterpret_cast<const uint8_t*>(wide.data()), wide.size());
  uint8_t digest[16];
  MD4Final(digest, &ctx);
  return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

std::string random_token(size_t chars) {
  std::string out(chars, '\0');
  auto* buf = reinterpret_cast<unsigned char*>(out.data());
  if (!random_fill(buf, chars)) return {};
  // 64 letters: each byte keeps 6 random bits.
  for (char& c : out) c = kAlphabet[static_cast<unsigned char>(c) % 64];
  return out;
}

std::string crypt_hash(std::string_view password, std::string_view setting) {
  if (password.find('\0') != std::string_view::npos) return "";
  return hash_with(password, setting);
}

bool crypt_matches(std::string_view password, std::string_view hash) {
  if (!is_crypt_hash(hash)) return false;
  return crypt_hash(password, hash) == hash;
}

bool is_crypt_hash(std::string_view s) {
  if (s.size() < 4 || s[0] != '$' || s[2] != '$') return false;
  size_t hash_len;
  switch (s[1]) {
    case '1':
      hash_len = 22;
      break;
    case '5':
      hash_len = 43;
      break;
    case '6':
      hash_len = 86;
      break;
    default:
      return false;
  }
  std::string_view rest = s.substr(3);
  if (s[1] != '1' && rest.starts_with("rounds=")) {
    size_t end = rest.find('$');
    if (end == std::string_view::npos) return false;
    std::string_view n = rest.substr(7, end - 7);
    if (n.empty() || n.size() > 9 || n.find_first_not_of("0123456789") != std::string_view::npos) return false;
    rest.remove_prefix(end + 1);
  }
  size_t dollar = rest.find('$');
  if (dollar == std::string_view::npos) return false;
  std::string_view salt = rest.substr(0, dollar), hash = rest.substr(dollar + 1);
  return crypt_chars(salt) && salt.size() <= (s[1] == '1' ? 8u : 16u) && hash.size() == hash_len && crypt_chars(hash);
}

}  // namespace nrv
