// Kernel parameters under /proc/sys as settings: the parameter
// /proc/sys/net/ipv4/tcp_fin_timeout is the key "net.ipv4.tcp_fin_timeout".
#pragma once

#include <functional>
#include <string>

// Walks the parameters under /proc/sys/{net,vm,kernel,fs} and calls `cb`
// with the directory ("/proc/sys/net/ipv4"), the settings key, the parameter
// name and `mode`.
void sysctl_apply(int mode, const std::function<void(const std::string& dir, const std::string& key,
                                                     const std::string& name, int mode)>& cb);
