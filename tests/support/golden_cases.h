// Golden case files: the settings a start is run with and what must come
// out (files, modes, recorded commands, log lines), one readable file per
// case in a folder beside its test. Commands are recorded, not run.
//
// A case file holds sections, each opened by a line "== <what>":
//   == defaults          (empty) the built-in defaults are set first
//   == kernel            (empty) the start reads the kernel's state (policy
//                        rules): not run under an emulator
//   == settings          key=value lines (\n and \\ escapes in the value)
//   == given <path>      a file put under the root before the start
//   == start <row>       the row whose start runs (once per line, in order)
//   == netns             shell lines run in a network namespace of its own
//                        (the interfaces the start walks), where the starts
//                        then run; the case is skipped where none can be made
//   == file <path>       the exact content of a file under the root
//   == absent <path>     a file that must not exist
//   == mode <path> <oct> the permission bits of a file
//   == unset <key>       a setting the start removed
//   == value <key>       the exact value of a setting afterwards
//   == calls             the exact recorded commands and system actions
//   == log               the exact log lines
// The root prefix is shown as "" in paths, the running program's directory
// as "<program>/". NRV_UPDATE_GOLDEN=1 prints the
// actual output of each case back into its file instead of comparing.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/testenv.h"

namespace nrv::test {

// The case files ("*.case") of a folder under the source tree, sorted.
std::vector<std::filesystem::path> golden_cases(const std::string& folder);
// Runs one case under a fresh root in record mode, with gtest expectations;
// then `check` (when given) with the root, for a daemon's own reading of
// the files.
void run_golden_case(const std::filesystem::path& file,
                     const std::function<void(const TempRoot&)>& check = {});

}  // namespace nrv::test
