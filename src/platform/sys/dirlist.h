// Listing a directory under the root prefix.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace nrv {

// The entry names of a directory, sorted; empty when it cannot be read.
std::vector<std::string> dir_entries(std::string_view path);

}  // namespace nrv
