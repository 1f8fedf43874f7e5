// Recorded key states: for each list of keys, a hash of their values, kept
// in the volatile file /tmp/nvram/states and read and written under the
// store lock.
#pragma once

#include <string_view>

namespace nrv::store {

// True when the values of the listed keys differ from the record for that
// list, or there is none; records the current values.
bool states_changed(std::string_view list);
void states_forget(std::string_view list);

}  // namespace nrv::store
