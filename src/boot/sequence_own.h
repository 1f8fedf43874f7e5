// Small actions of the sequences that live in this subsystem.
#pragma once

namespace nrv::boot {
// Turns on IPv4 forwarding.
int enable_ip_forward();
}  // namespace nrv::boot
