// The built-in default settings, generated from data/defaults.txt.
#pragma once

#include <string>
#include <string_view>

struct DefaultSetting {
  const char* key;
  const char* value;
};

// The general defaults, in file order.
extern const DefaultSetting nrv_builtin_defaults[];
extern const unsigned nrv_builtin_defaults_count;

// The board tables: `board` is "*" for the table every board gets, or the
// board type (decimal) whose overrides win over it.
struct BoardSetting {
  const char* board;
  const char* key;
  const char* value;
};
extern const BoardSetting nrv_board_defaults[];
extern const unsigned nrv_board_defaults_count;

namespace nrv {
// The built-in default of a key; null when the table has none.
const char* builtin_default(std::string_view key);
// The stored value of a key, or its built-in default while it is unset or
// empty (the store is not changed).
std::string setting_or_builtin(std::string_view key);
}  // namespace nrv
