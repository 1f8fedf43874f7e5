// Pieces the OpenVPN server and client share: value checks for the lines
// of their configurations, the lines both write, key files, the management
// password, the kernel modules, the launcher, and the shape of the route
// scripts OpenVPN runs.
#pragma once

#include <sys/types.h>

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "daemons/openvpn.h"

namespace nrv::vpn {

// "<dir>/<file>" as the start writes it, and as OpenVPN or a script must
// name it (under the root prefix).
std::string file_in(const char* dir, std::string_view file);
std::string daemon_file(const char* dir, std::string_view file);

// One word of an OpenVPN configuration line: printable, no blank, quote or
// backslash (OpenVPN would read more parameters, or a quoted string), not
// starting with '#' or ';' (a comment), at most 255 bytes.
bool is_word(std::string_view v);
// A setting that must be such a word: "" when unset or empty, nullopt when
// it is not a word (logged "<key> refused: not a valid value" under
// "openvpn").
std::optional<std::string> word_setting(const char* key);
// A setting parsed by `ok`; "" when empty, nullopt (logged) when refused.
std::optional<std::string> checked_setting(const char* key, bool (*ok)(std::string_view));
void refused(const char* key);

// An interface name that can stand in a generated script as it is: a valid
// name of letters, digits, '.', '_' and '-' only (a name may hold ';' or
// '$', which a shell, or a here-document, would act on).
bool script_ifname(std::string_view name);
// The uplink's interface for a script, "" when there is none or its name
// cannot stand there (logged).
std::string script_wan_face();

// The transport protocols OpenVPN knows; the UDP ones.
bool known_proto(std::string_view proto);
bool udp_proto(std::string_view proto);
// A decimal number within [lo, hi].
bool number_in(std::string_view v, long long lo, long long hi);

// Lines both instances write, from the keys "<prefix>_...":
// "data-ciphers" from "_dc1".."_dc3" (joined by ':', none when all empty);
void add_data_ciphers(std::string& conf, const char* prefix);
// the compression line from "_lzo" (nothing for "off" or empty);
void add_compression(std::string& conf, const char* prefix);
// "tun-mtu" from "_mtu" (not when empty or "0"), then "fragment" (and
// "mssfix" with "_mssfix" 1) for a UDP `proto` with "_fragment" set, else
// "mtu-disc yes".
void add_mtu(std::string& conf, const char* prefix, std::string_view proto);
// The management interface on loopback, guarded by a fresh random password
// in "<dir>/management.pw" (0600): "management 127.0.0.1 <port> <file>"
// and "management-log-cache 100". Without random bytes it is left off.
void add_management(std::string& conf, const char* dir, int port);

// Writes each key that is set to its file in `dir`, created 0600; a key
// that is not set leaves no file of an earlier start. -1 (logged) when a
// file cannot be written.
int write_key_files(const char* dir, std::span<const openvpn::KeyFile> keys);
// Writes a generated file of the instance; -1 (logged "cannot write %s")
// when it cannot.
int write_instance_file(const char* dir, std::string_view file, std::string_view text, mode_t mode);

// "tun" and the data-channel modules (failures are the platform's: absent
// modules are normal). The client loads "ghash_generic" third.
void load_modules(bool client);
// Runs `program` "--config" "/tmp/<dir>/openvpn.conf" "--daemon" (with
// "--engine" "devcrypto" when "use_crypto" is 1), watches that `process`
// runs, and logs the start under "openvpn".
int launch(const char* program, const char* dir, const char* process);

// The start of every route script: "#!/bin/sh", the environment this
// program runs in (OpenVPN passes none), no file-name expansion, and the
// shell functions the scripts use, unless `functions` is false ("ipv4
// VALUE" is true for a dotted quad; "log TEXT" logs under "openvpn").
std::string script_head(bool functions = true);
// This program's command `name` by its absolute path, quoted for the shell.
std::string self(const char* name);
// A path under the root prefix, quoted for the shell.
std::string quoted_path(std::string_view path);

// A firewall rule that a route script adds and removes: `tool` ("iptables
// -t nat", "ebtables -t nat"), its chain, whether it is appended or
// inserted, and the rest of the rule. Every word is fixed text or a value
// printed from its parsed form.
struct FwRule {
  std::string tool;
  std::string chain;
  std::string rule;
  bool append = false;
};
// The rule added: any copy deleted first, so a rerun does not pile them up.
std::string add_text(const FwRule& r);
// The rule deleted.
std::string del_text(const FwRule& r);

}  // namespace nrv::vpn
