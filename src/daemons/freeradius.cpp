// freeradius: the RADIUS server, its tree on the flash file system (copied
// from the image on first use), its clients and users, and the server
// certificate for EAP (gen_radius_cert).
#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "daemons/family.h"
#include "daemons/portals.h"
#include "daemons/radius_db.h"
#include "platform/sys/crypt.h"
#include "platform/sys/cwd.h"
#include "platform/sys/exec.h"
#include "platform/sys/files.h"
#include "platform/sys/root.h"
#include "platform/sys/log.h"
#include "router/daemon_control.h"
#include "router/flash.h"
#include "store/nvram.h"
#include "text/text.h"
#include "text/validate.h"

namespace nrv::daemons {
namespace {

constexpr const char* kImage = "/etc/freeradius";
constexpr const char* kTree = "/jffs/etc/freeradius";

std::string tree(std::string_view rel) { return std::string(kTree) + "/" + std::string(rel); }

// The certificate's settings that have a plain default; the pass phrase and
// the contact address come from the defaults table (settings of the build).
void apply_defaults() {
  const struct {
    const char* key;
    const char* value;
  } defaults[] = {{"radius_country", "DE"},     {"radius_state", "Saxony"},
                  {"radius_locality", "none"},  {"radius_expiration", "365"},
                  {"radius_organisation", "Norvane"}, {"radius_common", "Norvane FreeRadius Certificate"},
                  {"radius_port", "1812"},      {"radius_enabled", "0"}};
  for (const auto& d : defaults)
    if (!nvram_get(d.key)) nvram_set(d.key, d.value);
}

// The pass phrase goes unquoted into the certificate scripts' shell lines
// and into openssl's files: letters, digits, '.', '_' and '-', 4-64 of them.
bool passphrase_ok(std::string_view v) { return v.size() >= 4 && v.size() <= 64 && nrv::valid_word(v, "._-"); }

const char* passphrase() {
  const char* p = nvram_safe_get("radius_passphrase");
  if (passphrase_ok(p)) return p;
  nrv_loginfo("freeradius", "radius_passphrase refused: 4-64 letters, digits, '.', '_' or '-'");
  return nullptr;
}

// The tree on flash: the image's copy on first use.
int prepare_tree() {
  if (!jffs_mounted()) {
    nrv_loginfo("freeradius", "the flash file system is not mounted");
    return -1;
  }
  if (f_exists(tree("radiusd.conf").c_str())) return 0;
  if (nrv::mkdir_p("/jffs/etc", 0755) != 0) return -1;
  if (eval_va("cp", "-R", daemon_path(kImage), daemon_path("/jffs/etc")) != 0 && !nrv::record_commands()) {
    nrv_loginfo("freeradius", "cannot copy %s to the flash file system", kImage);
    return -1;
  }
  return 0;
}

// Writes a file of the tree; a failure is logged with its path.
int put(const std::string& path, const std::string& text, mode_t mode) {
  if (nrv::write_file(path, text, mode) == 0) return 0;
  nrv_loginfo("freeradius", "cannot write %s: %s", path.c_str(), std::strerror(errno));
  return -1;
}

// Rewrites a file of the tree with `edit`, keeping (or setting) its mode.
int edit_file(const std::string& from, const std::string& to, mode_t mode, std::string (*edit)(std::string)) {
  auto text = nrv::read_file(from);
  if (!text) {
    nrv_loginfo("freeradius", "cannot read %s", from.c_str());
    return -1;
  }
  return put(to, edit(std::move(*text)), mode);
}

// The values the file edits below put in (they are plain functions). Made on
// first use, so nothing runs for them before main or at exit.
struct EditValues {
  std::string port, eap_password, eap_server;
};
EditValues& edit_values() {
  static auto* values = new EditValues;
  return *values;
}

std::string site_port(std::string text) { return radius_auth_port(text, edit_values().port); }

std::string eap_values(std::string text) {
  const EditValues& v = edit_values();
  text = conf_set_value(text, "private_key_password", v.eap_password);
  if (!v.eap_server.empty()) text = conf_set_value(text, "server_id", v.eap_server);
  return text;
}

int rewrite_eap() {
  const char* pass = passphrase();
  if (!pass) return -1;
  edit_values().eap_password = pass;
  const std::string host = nvram_safe_get("wan_hostname");
  edit_values().eap_server = nrv::valid_hostname(host) ? host : "";
  // The key's pass phrase is in it.
  const std::string eap = tree("mods-available/eap");
  return edit_file(eap, eap, 0600, eap_values);
}

// A file the server includes, made empty when missing (the owner's own
// entries go there and are kept).
int ensure_file(const std::string& path) {
  if (f_exists(path.c_str())) return 0;
  return put(path, "", 0600);
}

int write_clients() {
  if (ensure_file(tree("clients.manual")) != 0) return -1;
  std::string text = "$INCLUDE clients.manual\n";
  for (const RadiusClient& c : load_radius_clients(nvram_safe_get("radius_clients")))
    text += nrv::format("client %s {\n\tipaddr = %s\n\tsecret = %s\n\tshortname = Norvane-RADIUS\n}\n", c.address.c_str(),
                        c.address.c_str(), radius_quoted(c.secret).c_str());
  return put(tree("clients.conf"), text, 0600);
}

int write_users() {
  if (ensure_file(tree("mods-config/files/users.manual")) != 0) return -1;
  std::string text = "$INCLUDE users.manual\n";
  // Users of other realms (proxied) get the session limits and are then
  // matched on.
  text += "DEFAULT Realm =* \"\"\n\tSession-Timeout := 3600,\n\tAcct-Interim-Interval := 300,\n\tFall-Through = Yes\n";
  for (const RadiusUser& u : load_radius_users(nvram_safe_get("radius_users"))) text += radius_user_entry(u);
  return put(tree("mods-config/files/authorize"), text, 0600);
}

constexpr std::string_view kCnf[] = {"certs/server.cnf", "certs/ca.cnf"};

// The certificate request parameters of server.cnf and ca.cnf.
struct CertValue {
  const char* name;
  const char* key;
};
const CertValue kCertValues[] = {{"countryName", "radius_country"},     {"stateOrProvinceName", "radius_state"},
                                 {"localityName", "radius_locality"},   {"organizationName", "radius_organisation"},
                                 {"emailAddress", "radius_email"},      {"default_days", "radius_expiration"}};

// A value for openssl's files: no quote, backslash or '$' (openssl expands
// it), no control character, at most 64 bytes.
bool cert_text_ok(std::string_view v) { return !v.empty() && v.size() <= 64 && nrv::safe_text(v, "\"'\\$#"); }

int write_cert_params(const char* pass) {
  for (std::string_view rel : kCnf) {
    const std::string path = tree(rel);
    auto text = nrv::read_file(path);
    if (!text) {
      nrv_loginfo("freeradius", "cannot read %s", path.c_str());
      return -1;
    }
    std::string t = *text;
    // The names go into the request's own section (the policy sections
    // hold the same names with other meanings).
    const std::string dn = cnf_value(t, "req", "distinguished_name");
    if (dn.empty()) {
      nrv_loginfo("freeradius", "%s names no distinguished_name", path.c_str());
      return -1;
    }
    for (const CertValue& v : kCertValues) {
      std::string_view value = nvram_safe_get(v.key);
      if (!cert_text_ok(value)) {
        nrv_loginfo("freeradius", "%s refused: not a valid value", v.key);
        return -1;
      }
      t = conf_set_value(t, v.name, std::string(value), false, v.name == std::string_view("default_days") ? "CA_default" : dn);
    }
    // The authority's name differs from the server's: a certificate whose
    // subject is its issuer reads as self-signed.
    std::string_view common = nvram_safe_get("radius_common");
    if (!cert_text_ok(common)) {
      nrv_loginfo("freeradius", "radius_common refused: not a valid value");
      return -1;
    }
    std::string cn = "\"" + std::string(common) + (rel == "certs/ca.cnf" ? " CA" : "") + "\"";
    t = conf_set_value(t, "commonName", cn, false, dn);
    t = conf_set_value(t, "input_password", pass, false, "req");
    t = conf_set_value(t, "output_password", pass, false, "req");
    if (put(path, t, 0600) != 0) return -1;
  }
  return 0;
}

// A client certificate request made beside the server's (Debian's scripts
// make one) must name the same country, state and organisation as the
// authority to be signed.
int write_client_params() {
  const std::string path = tree("certs/client.cnf");
  auto text = nrv::read_file(path);
  if (!text) return 0;
  const std::string dn = cnf_value(*text, "req", "distinguished_name");
  if (dn.empty()) return 0;
  std::string t = *text;
  for (const CertValue& v : kCertValues)
    if (v.name != std::string_view("default_days") && v.name != std::string_view("emailAddress"))
      t = conf_set_value(t, v.name, nvram_safe_get(v.key), false, dn);  // checked with the server's
  return put(path, t, 0600);
}

}  // namespace

int gen_radius_cert() {
  if (nvram_matchi("cert_running", 1)) return 0;
  apply_defaults();
  if (prepare_tree() != 0) return -1;
  const char* pass = passphrase();
  if (!pass || write_cert_params(pass) != 0 || write_client_params() != 0) return -1;
  nvram_set("cert_running", "1");
  int r = -1;
  if (nrv::change_dir(tree("certs")) == 0) {
    r = eval_va("/bin/sh", daemon_path(tree("certs/bootstrap")));
    nrv::change_dir("/");
  }
  if (r != 0) nrv_loginfo("freeradius", "the certificates could not be made");
  if (rewrite_eap() != 0) r = -1;
  nvram_set("cert_running", "0");
  return r == 0 ? 0 : -1;
}

namespace {

int prepare_freeradius() {
  apply_defaults();
  if (prepare_tree() != 0) return -1;
  std::string& port = edit_values().port;
  port = nvram_safe_get("radius_port");
  if (!nrv::parse_port(port)) {
    nrv_loginfo("freeradius", "radius_port refused: not a valid value");
    return -1;
  }
  if (edit_file(std::string(kImage) + "/sites-available/default", tree("sites-available/default"), 0644, site_port) != 0)
    return -1;
  if (rewrite_eap() != 0 || write_clients() != 0 || write_users() != 0) return -1;
  if (!f_exists(tree("certs/server.pem").c_str()) && gen_radius_cert() != 0) return -1;
  return 0;
}

int launch_freeradius() {
  if (reload_daemon("radiusd") == 0) return 0;
  return nrv::Argv{"radiusd", "-d", daemon_path(kTree)}.start_daemon("radiusd");
}

const Member kFreeradius{.name = "freeradius",
                         .enable_key = "radius_enabled",
                         .enable_is_one = true,
                         .flags = kReload | kStopWhenDisabled,
                         .prepare = prepare_freeradius,
                         .launch = launch_freeradius};

}  // namespace
}  // namespace nrv::daemons

int start_freeradius() { return nrv::daemons::start_member(nrv::daemons::kFreeradius); }
int restart_freeradius() { return start_freeradius(); }
int start_gen_radius_cert() { return nrv::daemons::gen_radius_cert(); }
