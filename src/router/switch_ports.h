// The board's switch: logical ports 0-5 (5 is the router's own port) mapped to
// physical switch port numbers. The board description gives the map as
// "portmap=<p0> <p1> <p2> <p3> <p4> <p5>"; without one (or with a bad one) the
// map is the identity.
#pragma once

#include <array>

std::array<int, 6> getPortMapping();
