// A bed for the OpenVPN tests: two routers in network namespaces joined by
// their uplinks ("srv" 203.0.113.1 and "cl" 203.0.113.2 on eth1), each with
// a root prefix of its own seeded from the built-in defaults and a LAN
// bridge br0 (192.168.2.1/24 behind the server, 192.168.1.1/24 behind the
// client); a LAN host "lan" behind the client (192.168.1.10 and .11); and
// 198.51.100.1 on the server's side, a host of the internet beyond the
// client's uplink. Certificates are made by openssl: a CA, the server's and
// the client's. The real service binary runs each start in its router's
// namespace; the real OpenVPN runs there. Stand-ins (logging, then
// succeeding) take the place of the programs that would reach beyond the
// bed: module loading, the DNS server, the bridge tool, syslog's logger.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "platform/sys/root.h"
#include "store/defaults.h"
#include "store/nvram.h"
#include "support/netbed.h"
#include "support/testenv.h"

namespace vpntest {

using nrv::test::TempRoot;

// The store of `root` for this process.
inline void use_root(const TempRoot& root) {
  setenv("NRV_ROOT", root.path().c_str(), 1);
  setenv("NRV_LOG", root.at("/.log").c_str(), 1);
  unsetenv("NRV_SYS");
  nrv::reset_environment_cache();
  nrv::nvram_reset_for_tests();
}

inline void set_all(const TempRoot& root, const std::map<std::string, std::string>& settings) {
  use_root(root);
  nrv::NvramBatch batch;
  for (const auto& [k, v] : settings) nvram_set(k, v);
}

// A fresh router's store with `settings` on top.
inline void seed(const TempRoot& root, const std::map<std::string, std::string>& settings) {
  use_root(root);
  {
    nrv::NvramBatch batch;
    for (unsigned i = 0; i < nrv_builtin_defaults_count; ++i)
      nvram_set(nrv_builtin_defaults[i].key, nrv_builtin_defaults[i].value);
  }
  set_all(root, settings);
}

inline bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

struct Pki {
  std::string ca, server_crt, server_key, client_crt, client_key;
};

// A CA and two certificates (EC P-256), made in `dir`.
inline Pki make_pki(const std::string& dir) {
  const std::string ext = dir + "/ext.cnf";
  {
    FILE* f = std::fopen(ext.c_str(), "w");
    std::fputs("[srv]\nbasicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyAgreement\nextendedKeyUsage=serverAuth\n"
               "[cli]\nbasicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyAgreement\nextendedKeyUsage=clientAuth\n",
               f);
    std::fclose(f);
  }
  auto run = [](const std::vector<std::string>& argv) { nrv::test::run_program(argv); };
  const std::vector<std::string> ec{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
  auto with = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  run(with(with({"openssl", "req", "-x509"}, ec),
           {"-keyout", dir + "/ca.key", "-out", dir + "/ca.crt", "-days", "2", "-subj", "/CN=Test CA"}));
  for (const char* n : {"srv", "cli"}) {
    const std::string b = dir + "/" + n;
    run(with(with({"openssl", "req"}, ec), {"-keyout", b + ".key", "-out", b + ".csr", "-subj", std::string("/CN=") + n}));
    run({"openssl", "x509", "-req", "-in", b + ".csr", "-CA", dir + "/ca.crt", "-CAkey", dir + "/ca.key",
         "-CAcreateserial", "-out", b + ".crt", "-days", "2", "-extfile", ext, "-extensions", n});
  }
  auto read = [](const std::string& p) {
    std::string s;
    if (FILE* f = std::fopen(p.c_str(), "r")) {
      char buf[4096];
      for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) s.append(buf, n);
      std::fclose(f);
    }
    return s;
  };
  return {read(dir + "/ca.crt"), read(dir + "/srv.crt"), read(dir + "/srv.key"), read(dir + "/cli.crt"),
          read(dir + "/cli.key")};
}

// The roots outlive the bed's namespaces: the daemons in them are killed
// before their files go.
struct VpnRoots {
  TempRoot pki_dir_, srv_, cl_;
};

class VpnBed : private VpnRoots, public nrv::test::NetBed {
 public:
  VpnBed() : NetBed("vpn") {
    if (access("/usr/sbin/openvpn", X_OK) != 0) fail("OpenVPN (package openvpn) is not installed");
    if (access("/usr/bin/openssl", X_OK) != 0) fail("openssl is not installed");
    if (!ok()) return;
    add("srv") && add("cl") && add("lan") && link("srv", "eth1", "cl", "eth1") && link("cl", "lan0", "lan", "eth0");
    for (auto [ns, lan] : {std::pair{"srv", "192.168.2.1/24"}, std::pair{"cl", "192.168.1.1/24"}})
      if (ok() && sh(ns, std::string("ip link add br0 type bridge && ip addr add ") + lan +
                             " dev br0 && ip link set br0 up && sysctl -qw net.ipv4.ip_forward=1")
                          .status != 0)
        fail("LAN bridge");
    if (!ok()) return;
    // 198.51.100.1 on the server's side stands for a host of the internet.
    sh("srv", "ip addr add 203.0.113.1/24 dev eth1 && ip route add 192.168.1.0/24 via 203.0.113.2 && "
              "ip addr add 198.51.100.1/24 dev br0");
    sh("cl", "ip addr add 203.0.113.2/24 dev eth1 && ip route add default via 203.0.113.1 && ip link set lan0 master br0");
    sh("lan", "ip addr add 192.168.1.10/24 dev eth0 && ip addr add 192.168.1.11/24 dev eth0 && "
              "ip route add default via 192.168.1.1");
    pki_ = make_pki(pki_dir_.path());
    for (const TempRoot* r : {&srv_, &cl_}) {
      // The program's own log file, and its pid files.
      mkdir(r->at("/var").c_str(), 0755);
      mkdir(r->at("/var/run").c_str(), 0755);
      for (const char* tool : {"modprobe", "insmod", "rmmod", "dnsmasq", "brctl", "logger"})
        r->write(std::string("/bin/") + tool, "#!/bin/sh\necho \"$0 $*\" >> \"$NRV_ROOT/tools.log\"\nexit 0\n", 0755);
      mkdir(r->at("/usr").c_str(), 0755);
      mkdir(r->at("/usr/sbin").c_str(), 0755);
      symlink("/usr/sbin/openvpn", r->at("/usr/sbin/openvpn").c_str());
    }
    seed(srv_, {{"openvpn_enable", "1"},
                {"openvpn_onwan", "0"},
                {"openvpn_ca", pki_.ca},
                {"openvpn_crt", pki_.server_crt},
                {"openvpn_key", pki_.server_key},
                // No DH file, DH chosen: the server offers ECDHE ("dh none").
                {"openvpn_dh_btn", "0"},
                {"openvpn_redirgate", "2"},
                {"lan_ipaddr", "192.168.2.1"},
                {"lan_netmask", "255.255.255.0"},
                {"wan_proto", "static"},
                {"wan_ifname", "eth1"},
                {"wan_ipaddr", "203.0.113.1"},
                {"wan_netmask", "255.255.255.0"},
                {"openvpn_config", "push \"dhcp-option DNS 10.8.0.1\"\nlog " + srv_.at("/ovpn.log")}});
    seed(cl_, {{"openvpncl_enable", "1"},
               {"openvpncl_remoteip", "203.0.113.1"},
               {"openvpncl_ca", pki_.ca},
               {"openvpncl_client", pki_.client_crt},
               {"openvpncl_key", pki_.client_key},
               {"wan_proto", "static"},
               {"wan_ifname", "eth1"},
               {"wan_ipaddr", "203.0.113.2"},
               {"wan_netmask", "255.255.255.0"},
               {"wan_gateway", "203.0.113.1"},
               {"openvpncl_config", "log " + cl_.at("/ovpn.log")}});
  }

  const TempRoot& server() const { return srv_; }
  const TempRoot& client() const { return cl_; }
  const Pki& pki() const { return pki_; }

  // `service <args>` of a router, in its namespace.
  nrv::test::RunResult service(const TempRoot& r, const std::vector<std::string>& args) const {
    std::vector<std::string> argv{nrv::test::service_bin()};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(ns_of(r), argv,
               {{"NRV_ROOT", r.path()},
                {"NRV_LOG", r.at("/.log")},
                {"PATH", r.at("/bin") + ":" + std::string(std::getenv("PATH"))}});
  }

  // Waits for OpenVPN's log of a router to hold one of the texts; the one
  // found, "" after `seconds`.
  std::string wait_log(const TempRoot& r, const std::vector<std::string>& texts, double seconds = 15) const {
    std::string found;
    wait_for(seconds, [&] {
      const std::string log = r.read("/ovpn.log");
      for (const auto& t : texts)
        if (has(log, t)) found = t;
      return !found.empty();
    });
    return found;
  }

  // Starts a row of a router afresh: OpenVPN's log of an earlier run goes
  // first.
  nrv::test::RunResult start(const TempRoot& r, const std::string& row) const {
    std::remove(r.at("/ovpn.log").c_str());
    return service(r, {row, "start"});
  }

  // The client's tunnel, up from its settings; true when it reports it.
  bool connect() {
    start(cl_, "openvpn");
    return wait_log(cl_, {"Initialization Sequence Completed"}) == "Initialization Sequence Completed";
  }

  std::string ns_of(const TempRoot& r) const { return &r == &srv_ ? "srv" : "cl"; }

 private:
  Pki pki_;
};

}  // namespace vpntest
