// The configured MTU and transmit queue length of a port: the per-interface
// settings "%s_mtu" and "%s_txq" when they hold a sound number, else what the
// kernel has now (so applying them changes nothing). -1 when neither is known.
#pragma once

#include <string_view>

int configured_mtu(std::string_view ifname);
int getTXQ(std::string_view ifname);
