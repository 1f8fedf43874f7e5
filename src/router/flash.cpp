/*
 * Requires both the setting and the directory, since either can outlast the mount.
 */
#include "router/flash.h"

#include "platform/sys/files.h"
#include "store/nvram.h"

bool jffs_mounted() { return nvram_matchi("jffs_mounted", 1) && nrv::is_dir("/jffs"); }
