// Stepping a MAC address up or down by one, as the board's MAC series is
// numbered (the carry runs into the upper bytes). Empty on a bad MAC.
#pragma once

#include <string>
#include <string_view>

std::string MAC_ADD(std::string_view mac);
std::string MAC_SUB(std::string_view mac);
