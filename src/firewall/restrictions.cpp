// Call site of the scheduled access restrictions: the lan2wan jumps and the
// grp_N/advgrp_N rules are written here, after the final FORWARD rule. The
// chains are declared by the filter builder; until the restriction builders
// exist they stay empty.
#include "firewall/rules.h"

namespace nrv::fw {

void build_access_restrictions(Ctx&) {}

}  // namespace nrv::fw
