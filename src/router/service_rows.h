// The rows of the service table, for subsystems below it that start or stop
// other rows by name in child processes. The dispatcher registers the table
// it runs; a row that the table does not hold (yet) is passed over.
#pragma once

#include <optional>
#include <string_view>

namespace nrv {

struct RowSlots {
  bool start = false;
  bool stop = false;
};

using RowLookup = std::optional<RowSlots> (*)(std::string_view name);
void set_row_lookup(RowLookup lookup);

// The slots of the row `name`; nullopt when there is no such row or no table
// was registered.
std::optional<RowSlots> find_row(std::string_view name);

// `stopservice <name>` and `startservice <name> [-f]`, each waited for, when
// the table has the row with that slot; false when it was passed over.
bool stopservice_row(std::string_view name);
bool startservice_row(std::string_view name, bool force);

}  // namespace nrv
