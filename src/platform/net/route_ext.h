// IPv4 routes with every attribute a static route can carry: table,
// preferred source, scope, MTU and advertised MSS. In record mode each change
// is written as the equivalent "ip route" command.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nrv {

// Route types, as RTN_* of the kernel.
enum class RouteType : uint8_t { unicast = 1, blackhole = 6, unreachable = 7, prohibit = 8 };

struct RouteSpec {
  RouteType type = RouteType::unicast;
  in_addr dst{};
  int prefix = 0;                  // 0: default route
  std::optional<in_addr> gateway;  // none: a direct route
  std::string dev;                 // empty: the kernel picks by gateway
  uint32_t metric = 0;
  uint32_t table = 254;  // main
  std::optional<in_addr> src;
  std::optional<uint8_t> scope;  // none: universe with a gateway, link without
  uint32_t mtu = 0;              // 0: not set
  uint32_t advmss = 0;           // 0: not set
};

// "10.0.0.0/8 via 192.168.1.2 dev eth0 metric 5 table 100 ..." ("default" for
// prefix 0, led by the type when it is not unicast: "prohibit default"), the
// words of "ip route add" after the verb.
std::string route_spec_text(const RouteSpec& r);

// Adds the route; -1 with errno EEXIST (not logged) when the table holds a
// route to the same destination with the same metric.
int route_spec_add(const RouteSpec& r);
// Adds or replaces in one step the route to the same destination with the
// same metric in that table, so it never goes missing in between.
int route_spec_replace(const RouteSpec& r);

// Replaces the default route of the main table (metric 0) by one through
// `gateway`.
int default_route_replace(in_addr gateway);

// Deletes every IPv4 route of `table` (of any type). "ip route flush table N".
int route_flush_table(uint32_t table);

// Adds to table `to` a copy of every IPv4 unicast route of table `from`
// except the default route and the two half-default routes (0.0.0.0/1,
// 128.0.0.0/1) that tunnels put in its place; routes `to` holds already stay.
// In record mode one line "ip route copy table FROM to TO". 0, or -1 when a
// route could not be copied (logged) or the table not read.
int route_copy_table(uint32_t from, uint32_t to);

}  // namespace nrv

namespace nrv {
// Deletes the default routes of the main table that leave through `dev`
// (any metric), and nothing else: at most 32, so a kernel that keeps
// answering cannot hold the caller. The number deleted, -1 on a bad name or
// another failure (logged). In record mode one "ip route flush" line.
int delete_default_routes(std::string_view dev);
}  // namespace nrv
