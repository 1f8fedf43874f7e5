// Password hashes: the MD5-crypt form zencrypt makes, checking a password
// against a hash, and which texts count as hashes.
#include "platform/sys/crypt.h"

#include <gtest/gtest.h>

#include <cstring>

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
