// The one table of services and commands, in its fixed order.
#pragma once

#include <span>

#include "service/service_entry.h"

std::span<const ServiceEntry> service_table();
