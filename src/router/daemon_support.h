// Small helpers the daemon services share.
#pragma once

#include <cstddef>
#include <string>

// The path of the configuration file `file` of a daemon, written by its start
// and passed to the daemon: "/tmp/<file>". Writes it into buf (size bytes) and
// returns buf.
char* getdefaultconfig(const char* service, char* buf, size_t size, const char* file);
std::string getdefaultconfig(const char* service, const char* file);
// Exports the configured time zone ("time_zone", a POSIX TZ text) as TZ for
// the daemons started after it. A value with control characters is ignored.
void update_timezone();
