// The built-in default settings, generated from data/defaults.txt.
#pragma once

struct DefaultSetting {
  const char* key;
  const char* value;
};

extern const DefaultSetting nrv_builtin_defaults[];
extern const unsigned nrv_builtin_defaults_count;
