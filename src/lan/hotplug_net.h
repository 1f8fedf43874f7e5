// Network-interface hotplug events (row hotplug_net).
#pragma once

#include <string_view>

int start_hotplug_net();
// Writes `value` to /sys/class/net/<ifname>/<file> when the kernel offers it.
void write_queue_setting(std::string_view file, std::string_view value, std::string_view ifname);
