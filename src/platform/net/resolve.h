// Host name to IPv4 address.
#pragma once

#include <string>
#include <string_view>

// A dotted address in canonical text as it is; a host name looked up through
// the system's resolver (an IPv4 address). "0.0.0.0" when it is neither or
// the lookup fails. A static glibc build cannot look names up (see
// static_names.cpp) and answers "0.0.0.0" for every name.
std::string getIPFromName(std::string_view name);
