// Password hashes in crypt(3) form, as the system's login and the web
// interface read them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// Hashes `text` with MD5-crypt ("$1$", 8 random salt characters, "$", 22
// hash characters) into `buf` (at least 40 bytes); returns buf, or null
// (buf "") when no hash could be made.
char* zencrypt(const char* text, char* buf);

namespace nrv {

// `password` hashed with the method, rounds and salt of `setting` ("$1$",
// "$5$" or "$6$" and what follows, as crypt(3) takes it); "" when the
// method is none of these.
std::string crypt_hash(std::string_view password, std::string_view setting);

// The NT hash of a password (MD4 of its UTF-16LE form), as the SMB share
// server's user database keeps it: the 16 bytes, or nothing for a password
// with a byte outside 7-bit ASCII or NUL (whose UTF-16 form is not made
// here).
std::optional<std::string> nt_hash(std::string_view password);

// `chars` random characters of the crypt alphabet (letters, digits, '.',
// '/'), for a password that only programs exchange; "" when the kernel gives
// no random bytes.
std::string random_token(size_t chars);

// True when `password` hashes to `hash` under the hash's own method.
bool crypt_matches(std::string_view password, std::string_view hash);

// True when `s` is a whole crypt hash the login programs accept: MD5
// ("$1$"), SHA-256 ("$5$") or SHA-512 ("$6$") with salt and hash of the
// crypt alphabet, so it can stand in a password file field.
bool is_crypt_hash(std::string_view s);

}  // namespace nrv
