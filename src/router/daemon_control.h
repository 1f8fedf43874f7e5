// Stopping daemons by name with escalation, reloading them, key files.
#pragma once

#include <string_view>

// Stops every process named `process`: SIGTERM, up to `seconds` of waiting,
// then SIGKILL. 1 when one was running, 0 when none was. `label` names the
// daemon in the log lines.
int stop_daemon_timeout(const char* process, const char* label, int seconds);
int stop_daemon(const char* process, const char* label);
// Sends SIGHUP to a running daemon: 0, or -1 when none runs.
int reload_daemon(const char* process);
// Writes the value of `key` to `path` (mode 0600), ending with a newline:
// 0, or -1 when the key is empty or the file cannot be written.
int write_key_file(std::string_view key, const char* path);
