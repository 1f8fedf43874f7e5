// lighttpd: the auxiliary web server with PHP, from one fixed template.
#include <cerrno>
#include <cstring>
#include <string>

#include "daemons/daemons.h"
#include "daemons/family.h"
#include "platform/sys/files.h"
#include "platform/sys/log.h"
#include "store/nvram.h"
#include "text/text.h"
#include "text/validate.h"

namespace nrv::daemons {
namespace {

// Builds lighttpd's configuration from the settings and describes the daemon to the common start.
// start_lighttpd passes kLighttpd to start_member, which gets the file's text from write_lighttpd
// and the command line from kLighttpdArgs. The writer checks its settings before it makes a
// directory or adds text, so a refused value leaves nothing half done. The template's eleven %s
// are filled by position: a new one needs its argument at the same place in write_lighttpd's
// format call.
constexpr const char* kTemplate = R"(server.modules = (
	"mod_access",
	"mod_alias",
	"mod_auth",
	"mod_authn_file",
	"mod_fastcgi",
	"mod_openssl",
	"mod_accesslog",
)
server.document-root = "%s"
server.port = %s
server.bind = "%s"
server.pid-file = "%s"
server.errorlog = "%s"
accesslog.filename = "%s"
server.upload-dirs = ( "%s" )
index-file.names = ( "index.php", "index.html", "index.htm" )
static-file.exclude-extensions = ( ".php", ".pl", ".fcgi" )
mimetype.assign = (
	".html" => "text/html",
	".htm" => "text/html",
	".css" => "text/css",
	".js" => "application/javascript",
	".json" => "application/json",
	".xml" => "application/xml",
	".txt" => "text/plain",
	".png" => "image/png",
	".jpg" => "image/jpeg",
	".jpeg" => "image/jpeg",
	".gif" => "image/gif",
	".svg" => "image/svg+xml",
	".ico" => "image/x-icon",
	".pdf" => "application/pdf",
	".zip" => "application/zip",
	".gz" => "application/x-gzip",
	".tar" => "application/x-tar",
	".mp3" => "audio/mpeg",
	".mp4" => "video/mp4",
	".mkv" => "video/x-matroska",
	"" => "application/octet-stream",
)
fastcgi.server = ( ".php" => ( "localhost" => (
	"socket" => "%s",
	"bin-path" => "%s",
	"max-procs" => 1,
	"bin-environment" => ( "PHP_FCGI_CHILDREN" => "2", "PHP_FCGI_MAX_REQUESTS" => "500" ),
) ) )
auth.backend = "plain"
auth.backend.plain.userfile = "%s"
auth.backend.htpasswd.userfile = "%s"
)";

// Added after the template only when an SSL port is set; the %s are that port and the PEM file's
// path.
constexpr const char* kSslBlock = R"($SERVER["socket"] == ":%s" {
	ssl.engine = "enable"
	ssl.pemfile = "%s"
}
)";

int write_lighttpd(std::string& text) {
  std::string_view port = nvram_safe_get("lighttpd_port"), ssl = nvram_safe_get("lighttpd_sslport");
  std::string_view docroot = nvram_safe_get("lighttpd_root");
  std::string_view bind = nvram_matchi("lighttpd_wan", 1) ? "0.0.0.0" : nvram_safe_get("lan_ipaddr");
  // Values sit inside "..." strings of lighttpd's syntax; the document root
  // is an absolute path without "..".
  const bool root_ok = docroot.size() > 1 && docroot.size() <= 255 && docroot[0] == '/' &&
                       nrv::safe_text(docroot, "\"\\$") && nrv::safe_relative_path(docroot.substr(1));
  if (!root_ok) nrv_loginfo("lighttpd", "lighttpd_root refused: not a valid value");
  // The first bad value ends the chain, so one refusal is logged per start. An empty SSL port is
  // no error: it skips its check here and its block below. Five characters are enough for 65535.
  if (!root_ok || !value_ok("lighttpd", "lighttpd_port", port, Check::kPort, 5) ||
      !value_ok("lighttpd", "lan_ipaddr", bind, Check::kIpv4, 15) ||
      (!ssl.empty() && !value_ok("lighttpd", "lighttpd_sslport", ssl, Check::kPort, 5)))
    return -1;
  // Without its log directory the start is refused, while a document root that cannot be made is
  // only logged.
  if (!own_dir("lighttpd", "/tmp/lighttpd/logs", 0700)) return -1;
  // The document root is only read: made when missing, never changed.
  if (nrv::mkdir_p(docroot, 0755) != 0) nrv_loginfo("lighttpd", "cannot make lighttpd_root: %s", std::strerror(errno));
  auto P = [](const char* p) { return daemon_path(p); };
  // The views are copied into strings because %s needs a terminated string; the temporaries live
  // until the call ends.
  text += nrv::format(kTemplate, daemon_path(docroot).c_str(), std::string(port).c_str(), std::string(bind).c_str(),
                      P("/var/run/lighttpd.pid").c_str(), P("/tmp/lighttpd/logs/lighttpd.error.log").c_str(),
                      P("/tmp/lighttpd/logs/lighttpd.access.log").c_str(), P("/tmp").c_str(),
                      P("/tmp/php-fcgi.sock").c_str(), P("/usr/bin/php-cgi").c_str(),
                      P("/tmp/lighttpd/lighttpd.user").c_str(), P("/tmp/lighttpd/lighttpd.htpasswd").c_str());
  if (!ssl.empty()) text += nrv::format(kSslBlock, std::string(ssl).c_str(), P("/etc/host.pem").c_str());
  return 0;
}

const Arg kLighttpdArgs[] = {{Arg::kWord, "lighttpd"}, {Arg::kWord, "-f"}, {Arg::kConfPath}};
// The designated initializers must keep Member's field order. No conf_mode is given, so the
// default 0644 applies: keep secrets out of the text and name their files by path, as the template
// does.
const Member kLighttpd{.name = "lighttpd",
                       .enable_key = "lighttpd_enable",
                       .enable_is_one = true,
                       .flags = kNoStopFirst,
                       .process = "lighttpd",
                       .conf = "lighttpd.conf",
                       .write = write_lighttpd,
                       .args = kLighttpdArgs};

}  // namespace
}  // namespace nrv::daemons

int start_lighttpd() { return nrv::daemons::start_member(nrv::daemons::kLighttpd); }
