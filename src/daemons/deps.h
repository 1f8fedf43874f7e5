// The settings each daemon's configuration depends on, and the process that
// runs while it is up: the dispatcher starts a member only when one of these
// keys changed or its process is gone.
#pragma once

const char* dlna_deps();
const char* dlna_proc();
const char* ftpsrv_deps();
const char* ftpsrv_proc();
const char* mactelnetd_deps();
const char* mactelnetd_proc();
const char* notifier_deps();
const char* notifier_proc();
const char* snmp_deps();
const char* snmp_proc();
const char* sshd_deps();
const char* sshd_proc();
const char* syslog_deps();
const char* syslog_proc();
const char* telnetd_deps();
const char* telnetd_proc();
const char* tor_deps();
const char* tor_proc();
const char* transmission_deps();
const char* transmission_proc();
const char* ttraff_deps();
const char* ttraff_proc();
const char* vncrepeater_deps();
const char* vncrepeater_proc();
const char* wol_deps();
const char* wol_proc();
const char* vpn_modules_deps();
