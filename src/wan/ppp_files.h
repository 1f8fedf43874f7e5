// Files the PPP daemon and xl2tpd read: the PPPoE, PPTP and L2TP options,
// the xl2tpd configuration and the two secrets files. Credentials and
// discovery tags go in quoted and escaped, so no value can end its line or
// add an option.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace nrv::wan {

// The PPP working directory "/tmp/ppp" (mode 0700: it holds the secrets and
// the options with the password), with "ip-up" and "ip-down" linked to the
// hook dispatcher. 0 or -1.
int make_ppp_dir();

// A word for a pppd options or secrets file in `quote` quotes, with a
// backslash before the quote and the backslash and control characters
// (a line break among them) as octal escapes, which pppd reads back as the
// bytes: whatever the value holds, it stays one word on its line.
std::optional<std::string> ppp_quoted(std::string_view value, char quote);

// `value` as it stands when it is a plain word (no blank, quote, backslash,
// '#' or control character), else ppp_quoted in double quotes.
std::string ppp_word(std::string_view value);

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

// "/tmp/ppp/options.pptp" for the PPTP server `server` (a host name or an
// IPv4 address: pppd runs the "pty" line through a shell) and the user;
// "pptp_extraoptions" is appended as it stands (the administrator's own
// options). No password: it is in the secrets files.
std::optional<std::string> pptp_options_text(std::string_view server, std::string_view user);
int write_pptp_file(std::string_view server, std::string_view user);

// "/tmp/ppp/options.l2tp" (the options xl2tpd hands to pppd) and
// "/tmp/xl2tpd/xl2tpd.conf" (the LAC named after "l2tp_server_name", towards
// "l2tp_server_ip"). write_l2tp_files writes the configuration, then the
// options; 0, or -1 (logged) when either was refused or not written.
std::optional<std::string> l2tp_options_text(std::string_view user);
std::optional<std::string> xl2tpd_conf_text(std::string_view user);
int write_l2tp_files(const PppCredentials& c);

// "/tmp/ppp/pap-secrets" then "/tmp/ppp/chap-secrets", one line each, mode
// 0600. 0, or -1 (after a log line naming the path or the key) when either
// could not be written.
int write_ppp_secrets(const PppCredentials& c);

}  // namespace nrv::wan
