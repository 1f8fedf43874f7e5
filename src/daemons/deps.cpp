/*
 * Answers with fixed strings two questions about a daemon: which settings bear on it, as names
 * separated by spaces, and what its process is called. The two functions for one daemon share a
 * prefix and hold no state. The strings are literals, so a caller may keep the pointer and must
 * not free it.
 */
#include "daemons/deps.h"

// "dlna_tumb" is the stored spelling of this list (the start reads "dlna_thumb").
const char* dlna_deps() {
  // The space that ends each piece matters, since adjacent literals are joined as they stand:
  // without it "dlna_metadata" and "dlna_subtitles" would become one unknown key. A start may
  // itself change a key listed here, as write_dlna sets dlna_cleandb back to 0 once it has removed
  // the flash database.
  return "dlna_enable jffs_mounted dlna_shares dlna_cleandb dlna_rescan dlna_album_art dlna_merge dlna_metadata "
         "dlna_subtitles dlna_tumb dlna_no_art";
}
const char* dlna_proc() { return "minidlna"; }

const char* ftpsrv_deps() {
  return "proftpd_acctserverport proftpd_authserverip proftpd_enable proftpd_anon_subdir proftpd_authserverport "
         "proftpd_anon proftpd_port proftpd_anon_dir proftpd_rad proftpd_wan proftpd_sharedkey samba3_users "
         "samba3_shares";
}
const char* ftpsrv_proc() { return "proftpd"; }

const char* mactelnetd_deps() { return "mactelnetd_enable mactelnetd_passwd"; }
const char* mactelnetd_proc() { return "mactelnetd"; }

const char* notifier_deps() { return "warn_enabled"; }
const char* notifier_proc() { return "notifier"; }

const char* snmp_deps() {
  return "snmpd_enable snmpd_syslocation snmpd_syscontact snmpd_sysname snmpd_rocommunity snmpd_rwcommunity";
}
const char* snmp_proc() { return "snmpd"; }

const char* sshd_deps() {
  // The login keys http_username and http_passwd are also in telnetd_deps, so a change of that
  // login bears on both daemons.
  return "sshd_enable http_username http_passwd sshd_ed25519_host_key sshd_authorized_keys sshd_port sshd_rw "
         "sshd_passwd_auth sshd_forwarding";
}
const char* sshd_proc() { return "dropbear"; }

const char* syslog_deps() { return "syslogd_enable syslogd_rem_ip klogd_enable"; }
const char* syslog_proc() { return "syslogd"; }

const char* telnetd_deps() { return "telnetd_enable http_username http_passwd"; }
const char* telnetd_proc() { return "telnetd"; }

const char* tor_deps() {
  return "tor_enable lan_ipaddr tor_address tor_id tor_bwrate tor_bwburst tor_relay tor_relayonly tor_dir "
         "tor_bridge enable_jffs2 jffs_mounted";
}
const char* tor_proc() { return "tor"; }

const char* transmission_deps() {
  return "transmission_enable transmission_dir lan_ipaddr transmission_download transmission_whitelist "
         "transmission_rpc transmission_username transmission_password";
}
const char* transmission_proc() { return "transmissiond"; }

const char* ttraff_deps() { return "ttraff_enable ttraff_iface wan_proto"; }
const char* ttraff_proc() { return "ttraff"; }

const char* vncrepeater_deps() { return "vncr_enable"; }
const char* vncrepeater_proc() { return "repeater"; }

const char* wol_deps() { return "wol_enable"; }
const char* wol_proc() { return "wol"; }

const char* vpn_modules_deps() { return "pptp_pass"; }
