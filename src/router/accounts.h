// The system's account files: "/tmp/etc/passwd", "/tmp/etc/shadow" and
// "/tmp/etc/group" ("/etc/passwd" and the others are links to them in the
// image). "root" and "reboot" share the web interface's password hash
// ("http_passwd"); the hash lives in the shadow file (0600), not in the
// passwd file every process may read.
//
// This is their one writer. Besides the system's own accounts (root, reboot
// and nobody, whom privoxy, the share server's guests and anonymous FTP use)
// a service declares the accounts it needs; the declarations are kept under
// "/tmp/etc/accounts.d/<service>", and every rewrite, whoever asks for it,
// writes them all. No service writes to the files itself.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace nrv {

inline constexpr const char* kPasswdFile = "/tmp/etc/passwd";

// An account a service needs. It has no password ("*" in the shadow file):
// nobody logs in as it. Uid 0 is taken only with the shell "/bin/false".
struct Account {
  std::string name;  // as a share user's name (valid_user_name)
  unsigned uid = 0, gid = 0;
  std::string gecos, home, shell;  // no ':' or control characters; paths absolute
};

// Writes the three files afresh: the system's own accounts, then those of
// every declaration (by service name), each checked again as it is read
// (a bad or repeated one is left out with a log line). An "http_passwd" that
// is no crypt hash locks root and reboot ("!"), with a log line. 0, or -1
// after perror() naming the file.
int write_account_files();

// Declares the accounts `service` needs in place of its earlier declaration
// (an empty list: none any more) and writes the files afresh. 0, or -1 with
// a log line when the declaration or a file could not be written.
int declare_accounts(std::string_view service, const std::vector<Account>& accounts);

}  // namespace nrv
