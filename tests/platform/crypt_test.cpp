// Password hashes: the MD5-crypt form zencrypt makes, checking a password
// against a hash, and which texts count as hashes.
#include "platform/sys/crypt.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

TEST(Crypt, ZencryptMakesSaltedMd5Hashes) {
  char a[40], b[40];
  ASSERT_NE(zencrypt("admin", a), nullptr);
  ASSERT_NE(zencrypt("admin", b), nullptr);
  EXPECT_EQ(std::strlen(a), 34u);
  EXPECT_EQ(std::string(a, 3), "$1$");
  EXPECT_EQ(a[11], '$');
  EXPECT_STRNE(a, b);  // a fresh salt each time
  EXPECT_TRUE(nrv::is_crypt_hash(a));
  EXPECT_TRUE(nrv::crypt_matches("admin", a));
  EXPECT_TRUE(nrv::crypt_matches("admin", b));
  EXPECT_FALSE(nrv::crypt_matches("admin ", a));
  EXPECT_FALSE(nrv::crypt_matches("", a));
}

TEST(Crypt, KnownHashesAndNonHashes) {
  // openssl passwd -1 -salt K2mP7wXa admin
  EXPECT_TRUE(nrv::crypt_matches("admin", "$1$K2mP7wXa$IgZT3e0lNZ3UCr0tgwS2T1"));
  const char* hashes[] = {
      "$1$K2mP7wXa$IgZT3e0lNZ3UCr0tgwS2T1",
      "$5$saltsalt$hcyDOxdIg0p3xyqtpHh/v8Ph.am06tQaovp1KpEklb7",
      "$5$rounds=6000$saltsalt$nQb7GM1McodzN88ndq1OmOlWSYmRgHQwTsN5GU3cI5D",
      "$6$saltsalt$8RWsOfwR6M6PpnoeQiEiWzNTPo1f0HjVYjDnLZhGx16aBFRkeqiHAzfXP/LgrOWMBMXqiU2pLrXsSOHNUyUm91",
  };
  for (const char* h : hashes) EXPECT_TRUE(nrv::is_crypt_hash(h)) << h;
  for (size_t i = 1; i < std::size(hashes); ++i) EXPECT_TRUE(nrv::crypt_matches("x", hashes[i])) << hashes[i];
  const char* not_hashes[] = {
      "",
      "admin",
      "!",
      "*",
      "x",
      "$1$",
      "$1$K2mP7wXa$",
      "$1$K2mP7wXa$IgZT3e0lNZ3UCr0tgwS2T",
      "$1$K2mP7wXa$IgZT3e0lNZ3UCr0tgwS2T1\n",
      "$1$K2mP7wXa$IgZT3e0lNZ3UCr0tgwS2:1",
      "$1$K2m:7wXa$IgZT3e0lNZ3UCr0tgwS2T1",
      "$1$K2mP7wXa9$IgZT3e0lNZ3UCr0tgwS2T1",
      "$2a$10$abcdefghijklmnopqrstuv",
      "$5$rounds=$s$x",
  };
  for (const char* h : not_hashes) EXPECT_FALSE(nrv::is_crypt_hash(h)) << h;
  EXPECT_FALSE(nrv::crypt_matches("admin", "plain"));
}

}  // namespace

#include <crypt.h>

namespace {

// The program's own three methods give what the system's libxcrypt gives,
// for passwords across the digests' block sizes, every salt length, bytes
// above 0x7f, and rounds at, under and over their limits.
TEST(Crypt, SameHashesAsTheSystemLibrary) {
  std::vector<std::string> passwords = {"", "a", "admin", "p\xe4sswort \xff", std::string(15, 'x'), std::string(16, 'y'),
                                        std::string(17, 'z'), std::string(31, 'q'), std::string(32, 'r'),
                                        std::string(64, 's'), std::string(65, 't'), std::string(200, 'u')};
  std::vector<std::string> settings;
  for (const char* method : {"$1$", "$5$", "$6$"})
    for (std::string salt : {"", "a", "saltsalt", "Ab./9zYx", "sixteencharsalt.", "longer.than.sixteen"})
      settings.push_back(method + salt + "$");
  for (const char* rounds : {"rounds=999$", "rounds=1000$", "rounds=5000$", "rounds=10000$", "rounds=0001234$"}) {
    settings.push_back(std::string("$5$") + rounds + "saltsalt$");
    settings.push_back(std::string("$6$") + rounds + "saltsalt$");
  }
  crypt_data data;
  for (const std::string& setting : settings)
    for (const std::string& pw : passwords) {
      std::memset(&data, 0, sizeof data);
      const char* want = crypt_r(pw.c_str(), setting.c_str(), &data);
      ASSERT_NE(want, nullptr);
      // The library's failure token ("*0") where it refuses the setting.
      EXPECT_EQ(nrv::crypt_hash(pw, setting), want[0] == '*' ? "" : want) << setting << " " << pw.size();
      if (nrv::is_crypt_hash(want)) {
        EXPECT_TRUE(nrv::crypt_matches(pw, want)) << want;
        EXPECT_FALSE(nrv::crypt_matches(pw + "x", want)) << want;
      }
    }
  // The NT hash against the library's "$3$" method (hexadecimal digits).
  for (const std::string& pw : passwords) {
    std::memset(&data, 0, sizeof data);
    const char* want = crypt_r(pw.c_str(), "$3$", &data);
    auto got = nrv::nt_hash(pw);
    if (pw.find_first_of("\xe4\xff") != std::string::npos) {
      EXPECT_FALSE(got) << pw;  // not 7-bit ASCII
      continue;
    }
    ASSERT_TRUE(got) << pw;
    std::string hex;
    for (unsigned char c : *got) hex += "0123456789abcdef"[c >> 4], hex += "0123456789abcdef"[c & 15];
    EXPECT_EQ("$3$$" + hex, want) << pw;
  }
  EXPECT_EQ(nrv::nt_hash("password"), std::string("\x88\x46\xf7\xea\xee\x8f\xb1\x17\xad\x06\xbd\xd8\x30\xb7\x58\x6c", 16));
  EXPECT_EQ(nrv::crypt_hash("x", "$2a$10$abcdefghijklmnopqrstuv"), "");
  EXPECT_EQ(nrv::crypt_hash(std::string("a\0b", 3), "$1$salt$"), "");
}

}  // namespace
