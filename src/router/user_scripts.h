// User scripts: by suffix or SysV-style "K**"/"S**" names in the script
// directories, and scripts kept in settings written out as files.
#pragma once

// Runs the scripts of `directory` whose names match `pattern`: a suffix
// (".startup", ".wanup", ...) or "K**"/"S**" for SysV-style kill and start
// scripts. Always 0.
int run_config_scripts(const char* directory, const char* pattern);
// The same over the seven script directories, in their order.
int run_custom_scripts(const char* pattern);
// Writes the script held in setting `key` to "/tmp/.<key>" (mode 0700).
int write_rc_script(const char* key);
