// Files the PPP daemon reads: the PPPoE options file and the two secrets
// files. Credentials go in quoted and escaped; a value that could end its
// line (a control character) is refused and the file is not written.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace nrv::wan {

// The PPP working directory "/tmp/ppp" (mode 0700: it holds the secrets and
// the options with the password), with "ip-up" and "ip-down" linked to the
// hook dispatcher. 0 or -1.
int make_ppp_dir();

// A word for a pppd options or secrets file in `quote` quotes, with
// backslash before the quote and the backslash; none for a value holding a
// control character.
std::optional<std::string> ppp_quoted(std::string_view value, char quote);

// "ppp_username" and "ppp_passwd" as the link uses them (at most 79
// characters each).
struct PppCredentials {
  std::string user;
  std::string password;
};
PppCredentials ppp_credentials();

// "/tmp/ppp/options.pppoe" for the interface `nic`. `dual` is the session of
// the dual-access mode (no demand, "persist" always).
std::optional<std::string> pppoe_options_text(std::string_view nic, bool dual);
int write_pppoe_options(std::string_view nic, bool dual);

// "/tmp/ppp/pap-secrets" then "/tmp/ppp/chap-secrets", one line each, mode
// 0600. 0, or -1 (after a log line naming the path or the key) when either
// could not be written.
int write_ppp_secrets(const PppCredentials& c);

}  // namespace nrv::wan
