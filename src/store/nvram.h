// The settings store: string keys and values, shared by every process.
//
// An unset key reads as "". Keys are printable words without '=' (at most
// 128 bytes); values may hold any byte but NUL (newlines too), at most
// 512 KiB; the whole store at most 4 MiB. Pointers returned by the readers
// stay valid until the process ends. Changes are seen by other processes at
// once; nvram_commit() makes them survive a reboot.
//
// A store that cannot be read is never silent: the first read logs why
// (nrv::nvram_error() tells it too), and commands that must not act on
// settings they cannot see end there (nrv::nvram_exit_when_unreadable).
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <sys/types.h>

// Reads. "No value" for the default_* functions means unset or empty: the
// default is then stored (default_get, default_geti) or compared (default_match).
const char* nvram_get(std::string_view key);  // null when unset
const char* nvram_safe_get(std::string_view key);
int nvram_geti(std::string_view key);  // 0 when unset, not a number or out of range
const char* nvram_default_get(std::string_view key, const char* def);
int nvram_default_geti(std::string_view key, int def);  // def also when out of range (not stored)
bool nvram_exists(std::string_view key);
bool nvram_empty(std::string_view key);
const char* nvram_prefix_get(std::string_view key, std::string_view prefix);

// Compares.
bool nvram_match(std::string_view key, std::string_view s);
bool nvram_invmatch(std::string_view key, std::string_view s);
bool nvram_matchi(std::string_view key, int n);
bool nvram_invmatchi(std::string_view key, int n);
bool nvram_default_match(std::string_view key, std::string_view s, const char* def);
bool nvram_default_matchi(std::string_view key, int n, int def);
bool nvhas(std::string_view key, std::string_view word);

// Formatted keys.
[[gnu::format(printf, 1, 2)]] const char* nvram_nget(const char* fmt, ...);
[[gnu::format(printf, 1, 2)]] int nvram_ngeti(const char* fmt, ...);
[[gnu::format(printf, 2, 3)]] int nvram_default_ngeti(int def, const char* fmt, ...);
[[gnu::format(printf, 2, 3)]] bool nvram_nmatch(const char* s, const char* fmt, ...);
[[gnu::format(printf, 2, 3)]] int nvram_nset(const char* s, const char* fmt, ...);
[[gnu::format(printf, 2, 3)]] int nvram_nseti(int n, const char* fmt, ...);

// Writes; 0 on success, -1 on failure.
int nvram_set(std::string_view key, std::string_view value);
int nvram_seti(std::string_view key, int n);
int nvram_unset(std::string_view key);
int nvram_safe_unset(std::string_view key);  // no-op when unset
int nvram_commit();        // waits until the store is on persistent storage
int nvram_async_commit();  // commits in a background child
// Inside a batch both commit (in place) when the batch ends, and only if it
// applied.

// Recorded key states (volatile: gone after a reboot).
// True when any key of the blank-separated list differs from the values
// recorded for that list, or nothing is recorded; records the current values.
bool nvram_states(std::string_view list);
void nvram_delstates(std::string_view list);
bool nvram_state_change(std::string_view key);

// Values to files, verbatim. Files are written whole (temporary file, rename).
// `mode` applies from creation; use 0600 for secrets. An unset key writes
// nothing and returns -1.
int fwritenvram(std::string_view key, FILE* fp);
int writenvram(std::string_view key, const char* path, mode_t mode = 0644);
int write_nvram(const char* path, std::string_view key, mode_t mode = 0644);
int nvram2file(std::string_view key, const char* path, mode_t mode = 0644);

// Whole store.
// Fills buf with "key=value\0" records ending with an empty record; returns
// 0, or -1 when buf is too small.
int nvram_getall(char* buf, size_t size);
size_t nvram_size();  // bytes nvram_getall needs
int nvram_clear();    // unsets every key
int nvram_backup(const char* path);   // writes the whole store to a file (0600)
int nvram_restore(const char* path);  // replaces the store with a backup; -1 and no change on a bad file

namespace nrv {

// A batch of writes under one lock, applied at once (one compaction) when
// the outermost batch ends; other processes see none of it before. Nesting
// is harmless. A commit asked for inside a batch is made when it ends;
// nvram_clear() inside a batch joins it (the store is replaced in the same
// step).
//
// end() tells whether the batch reached the live store: 0, or -1 after a
// log line when it did not (the store too full, unreadable...). Its values
// are then gone from this process's view as well, and a commit asked for
// inside it is not made: nothing that is not in the live store reaches the
// flash. An inner batch's end() is 0; the outermost one decides. The
// destructor ends a batch that end() did not.
class NvramBatch {
 public:
  NvramBatch();
  ~NvramBatch();
  NvramBatch(const NvramBatch&) = delete;
  NvramBatch& operator=(const NvramBatch&) = delete;
  [[nodiscard]] int end();

 private:
  bool open_;
};

// Visits every key and value in key order; the views are valid during the
// call. Returns false (visiting nothing) when the store cannot be read.
bool nvram_foreach(const std::function<void(std::string_view key, std::string_view value)>& f);

// Whether the store can be read; why not, when it cannot (or why the last
// write failed).
bool nvram_readable();
const char* nvram_error();
// From now on, when this process cannot read the store at all, it prints
// the reason on stderr and exits with `status` instead of reading settings
// as unset.
void nvram_exit_when_unreadable(int status);
// True once a write, batch or commit of this process failed.
bool nvram_write_failed();

// Forget the process's view of the store (tests move the root).
void nvram_reset_for_tests();
// Journal size (bytes) past which a write compacts; tests make it small.
void nvram_compact_threshold_for_tests(size_t bytes);

}  // namespace nrv
