// Row functions of the traffic shaping subsystem.
#pragma once

// Shapes the uplink as the settings say and builds the classification, then
// runs the ".firewall" user scripts and "rc_firewall" so their rules come
// after it (row qos). Shaping switched off removes what an earlier start set
// up.
int start_qos();
// Removes the shaping; the classification chains stay until the firewall
// empties the mangle table.
int stop_qos();

// Forwarding acceleration: the engine "sfe" names (row sfe). Shaping needs
// the accelerators off, so this lives beside it; the firewall starts it too.
int start_sfe();
int stop_sfe();

namespace nrv::qos {
// start_qos without the user scripts: run at the end of every firewall
// start, which has run them on the tables it just loaded (running them again
// would add their rules twice).
int start_after_firewall();
}  // namespace nrv::qos
