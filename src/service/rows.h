// Row functions supplied by the service subsystem itself.
#pragma once

int start_crashtest();
