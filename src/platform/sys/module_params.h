// Kernel modules beyond plain name lists: a module with parameters, and
// loading through modprobe. Names are checked words; in record mode each
// load or unload is written to the call log ("insmod mtdoops mtddev=3",
// "modprobe e1000", "modprobe -r e1000"). Implemented beside insmod() in
// modules.cpp.
#pragma once

#include <initializer_list>
#include <span>
#include <string_view>

// Loads `module` with "name=value" parameters (name and value words of
// letters, digits, '_', '-', '.', ','); 0 or -1, nothing run for a bad word.
// A module that is loaded already is left as it is (0), as insmod() does.
int insmod_params(std::string_view module, std::initializer_list<std::string_view> params);
// Loads the module file at `path` (under the root prefix) with parameters as
// above: "insmod <path> name=value...". Always run: the file may differ from
// a module of the same name that is loaded.
int insmod_file(std::string_view path, std::initializer_list<std::string_view> params);
int modprobe(std::string_view module);
// Loads every module of the list with one "modprobe -a" (one process for a
// long list; a module that is absent does not keep the others from
// loading). Bad names are skipped with a log line.
int modprobe_all(std::span<const char* const> modules);
int modprobe_remove(std::string_view module);
