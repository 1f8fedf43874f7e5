#include "platform/sys/crypt.h"

#include <crypt.h>
#include <sys/random.h>

#include <cstring>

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

}  // namespace

char* zencrypt(const char* text, char* buf) {
  buf[0] = '\0';
  if (!text) return nullptr;
  unsigned char rnd[8];
  if (!random_fill(rnd, sizeof rnd)) return nullptr;
  char setting[16] = "$1$";
  for (size_t i = 0; i < sizeof rnd; ++i) setting[3 + i] = kAlphabet[rnd[i] % 64];
  setting[11] = '$';
  setting[12] = '\0';
  crypt_data data;
  std::memset(&data, 0, sizeof data);
  const char* h = crypt_r(text, setting, &data);
  if (!h || !nrv::is_crypt_hash(h) || std::strlen(h) >= 40) return nullptr;
  std::strcpy(buf, h);
  return buf;
}

namespace nrv {

std::optional<std::string> nt_hash(std::string_view password) {
  std::string pw(password);
  for (unsigned char c : pw)
    if (c == 0 || c >= 0x80) return std::nullopt;
  crypt_data data;
  std::memset(&data, 0, sizeof data);
  // "$3$$" and 32 hexadecimal digits.
  const char* h = crypt_r(pw.c_str(), "$3$", &data);
  if (!h || std::strncmp(h, "$3$$", 4) != 0 || std::strlen(h) != 36) return std::nullopt;
  std::string out;
  for (int i = 0; i < 16; ++i) {
    auto nibble = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
    out.push_back(static_cast<char>(nibble(h[4 + 2 * i]) << 4 | nibble(h[5 + 2 * i])));
  }
  return out;
}

std::string random_token(size_t chars) {
  std::string out(chars, '\0');
  auto* buf = reinterpret_cast<unsigned char*>(out.data());
  if (!random_fill(buf, chars)) return {};
  // 64 letters: each byte keeps 6 random bits.
  for (char& c : out) c = kAlphabet[static_cast<unsigned char>(c) % 64];
  return out;
}

bool crypt_matches(std::string_view password, std::string_view hash) {
  if (!is_crypt_hash(hash)) return false;
  std::string pw(password), setting(hash);
  if (pw.find('\0') != std::string::npos) return false;
  crypt_data data;
  std::memset(&data, 0, sizeof data);
  const char* h = crypt_r(pw.c_str(), setting.c_str(), &data);
  return h && hash == h;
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
