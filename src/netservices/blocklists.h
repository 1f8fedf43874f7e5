// Built-in block lists of the DNS server, as data tables.
#pragma once

#include <array>
#include <cstddef>
#include <span>

namespace nrv::dns {

inline constexpr size_t kBlockHostCount = 377;
// Entries [0, 6) are switched on by "dnsmasq_ubnt_telemetry", entries
// [6, 377) by "dnsmasq_ms_telemetry".
extern const std::array<const char*, kBlockHostCount> kBlockHosts;
inline std::span<const char* const> ubnt_telemetry_hosts() { return {kBlockHosts.data(), 6}; }
inline std::span<const char* const> ms_telemetry_hosts() { return {kBlockHosts.data() + 6, kBlockHostCount - 6}; }

// Domains answered with no address when "dns_redirectdot" is 1.
extern const std::array<const char*, 3> kEncryptedDnsDomains;

}  // namespace nrv::dns
