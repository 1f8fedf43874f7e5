// The providers of the dynamic DNS page by index, as the client (inadyn)
// names them.
#pragma once

#include <span>

namespace nrv::ddns {

struct ProviderNames {
  const char* ipv4;  // the section for IPv4 updates; null: the custom provider (5)
  const char* ipv6;  // the section for IPv6 updates; null: the provider takes none
};

// Indexes 0-65; entry 0 (dynamic DNS off) is empty.
std::span<const ProviderNames> provider_names();

constexpr int kCustomProvider = 5;
// The custom provider's section: the client's generic update.
constexpr const char* kCustomSection = "namecheap";

}  // namespace nrv::ddns
