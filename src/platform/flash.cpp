/*
 * Needs both the setting and the directory to agree.
 */
#include "platform/flash.h"

#include "platform/files.h"
#include "platform/nvram.h"

bool jffs_mounted() { return nvram_matchi("jffs_mounted", 1) && nrv::is_dir("/jffs"); }
