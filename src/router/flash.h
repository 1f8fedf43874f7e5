// The flash file system mounted on "/jffs".
#pragma once

// True when the flash file system is mounted ("jffs_mounted" 1, set by the
// storage start) and "/jffs" is a directory.
bool jffs_mounted();
