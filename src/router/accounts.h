// The system's account files: "/tmp/etc/passwd", "/tmp/etc/shadow" and
// "/tmp/etc/group" ("/etc/passwd" and the others are links to them in the
// image). "root" and "reboot" share the web interface's password hash
// ("http_passwd"); the hash lives in the shadow file (0600), not in the
// passwd file every process may read.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nrv {

inline constexpr const char* kPasswdFile = "/tmp/etc/passwd";

// Writes the three files afresh with the system's own accounts (root,
// reboot, nobody). An "http_passwd" that is no crypt hash locks root and
// reboot ("!"), with a log line. 0, or -1 after perror() naming the file.
int write_account_files();

// Appends `line` (a whole passwd line, without its line end) to the passwd
// file unless an account named `name` is there already. 0 when the account
// is there now, -1 otherwise.
int add_passwd_line(std::string_view name, std::string_view line);
// The same for many accounts at once (name, line), in one write.
int add_passwd_lines(const std::vector<std::pair<std::string, std::string>>& accounts);

// True when the passwd file holds an account named `name`.
bool account_exists(std::string_view name);

}  // namespace nrv
