// Row functions of the traffic shaping subsystem.
#pragma once

// Shapes the uplink as the settings say and builds the classification, then
// runs the ".firewall" user scripts and "rc_firewall" so their rules come
// after it. Called alone (row qos) or at the end of every firewall start.
int start_qos();
// Removes the shaping; the classification chains stay until the firewall
// empties the mangle table.
int stop_qos();

namespace nrv::qos {
// start_qos without the user scripts: for the firewall, which has run them
// on the tables it just loaded (running them twice would add their rules
// twice).
int start_after_firewall();
}  // namespace nrv::qos
