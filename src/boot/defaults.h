// Settings defaults and migration: the rows `nvram`, `restore_defaults` and
// `defaults`, run at boot before anything reads the settings.
//
// `start_post_sysinit` calls start_nvram() (after the LEDs, before the
// "vlan2hwname" step) and start_restore_defaults() (after it).
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "store/defaults.h"

// Clears run-time state, rebuilds the shaping lists and migrates settings
// written by older versions up to the current "nvram_ver".
int start_nvram();
// Fills in missing settings from the defaults (all of them on a reset),
// the board table first; then credentials and housekeeping.
int start_restore_defaults();
// Resets every setting to its default, with the factory credentials and
// account files a boot gives; telnet and SSH are stopped.
int start_defaults();

namespace nrv::boot {

// The settings format this build writes.
inline constexpr int kNvramVersion = 10;

// The board table of a board type: the table of every board with the
// board's own overrides applied, in file order.
std::vector<std::pair<std::string, std::string>> board_table(int board_type);

using Settings = std::vector<std::pair<std::string, std::string>>;

// The work of `start_restore_defaults` over a given table (the benchmark
// feeds a large one). With `reset_keeping`, a full reset whose last step, in
// the same batch, sets those settings (the boot-failure reset keeps its
// counter and what it was asked to keep, and the next boot has nothing to
// reset again). 0, or -1 when the batch did not reach the live store (logged;
// nothing is committed then).
int restore_defaults(std::span<const DefaultSetting> defaults, const Settings* reset_keeping = nullptr);

// Stores the factory credential hashes while "http_username" is empty or
// "admin".
void set_factory_credentials();

}  // namespace nrv::boot
