// The radio part of the access point file (internal to the writers).
#pragma once

#include <string>

#include "wireless/ap_conf.h"

namespace nrv::wl {

// The radio part up to its closing empty line; keeps the channel values and
// the VHT flags in `run` for the later sections.
void write_radio_part(ApRun& run, bool repeater, std::string& t);
// "<p>_oper_chwidth" and the centre frequency lines for width `w`.
void oper_lines(std::string& t, const char* p, int w, int f, int f2, int s, int o);

}  // namespace nrv::wl
