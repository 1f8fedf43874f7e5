// `cmake --install` of the build: the program stripped into sbin with every
// command link, the manual pages and the bash completion, which completes
// row names, methods and keys from the program itself.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/testenv.h"

namespace fs = std::filesystem;
using nrv::test::run_program;
using nrv::test::RunResult;
using nrv::test::TempRoot;

namespace {

TEST(Install, ProgramLinksManualsAndCompletion) {
  TempRoot dest;
  // DESTDIR is put before the prefix, so /usr/sbin lands under the temporary directory and the
  // system's own /usr stays untouched.
  RunResult r = run_program({NRV_CMAKE_COMMAND, "--install", NRV_BUILD_DIR, "--prefix", "/usr"},
                            {{"DESTDIR", dest.path()}});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string sbin = dest.at("/usr/sbin");
  struct stat st;
  ASSERT_EQ(stat((sbin + "/service").c_str(), &st), 0);
  // One execute bit of the three is enough; the mode is printed in octal on failure.
  EXPECT_TRUE(S_ISREG(st.st_mode) && (st.st_mode & 0111)) << std::oct << st.st_mode;
  RunResult sections = run_program({"readelf", "-S", "-W", sbin + "/service"});
  ASSERT_EQ(sections.status, 0) << sections.err;
  // Stripping removes the static symbol table and the debug sections; .dynsym may remain, since
  // dynamic linking needs it.
  EXPECT_EQ(sections.out.find(".symtab"), std::string::npos) << "not stripped";
  EXPECT_EQ(sections.out.find(".debug_"), std::string::npos) << "not stripped";
  for (const char* link : {"nvram", "rc", "startservice", "startservice_f", "stopservice", "startservices",
                           "stopservices", "ip-up", "ip-down", "dhcpc", "dhcpc_tv", "dhcp6c-state", "filter",
                           "filtersync", "ddns_success"}) {
    std::error_code ec;
    // The target is the bare name service, so the links hold wherever the tree is moved. With ec,
    // a missing link gives an empty path and a failed comparison instead of an exception.
    EXPECT_EQ(fs::read_symlink(sbin + "/" + link, ec), "service") << link << ": " << ec.message();
  }
  for (const char* page : {"/usr/share/man/man8/service.8", "/usr/share/man/man8/nvram.8"})
    EXPECT_NE(dest.read(page).find(".SH EXIT STATUS"), std::string::npos) << page;
  for (const char* cmd : {"service", "nvram", "startservice", "startservice_f", "stopservice"})
    EXPECT_TRUE(dest.exists(std::string("/usr/share/bash-completion/completions/") + cmd)) << cmd;

  // The installed program runs under every name.
  r = run_program({sbin + "/nvram", "--version"});
  EXPECT_EQ(r.status, 0);
  // rfind from position 0 can only match at the start, which makes this a prefix test.
  EXPECT_EQ(r.out.rfind("nvram (Norvane service manager) ", 0), 0u) << r.out;
  r = run_program({sbin + "/nvram", "get", "router_name"});
  EXPECT_EQ(r.out, "Norvane\n") << r.err;

  // Completion, as bash asks for it: row names, a row's methods, keys.
  const std::string script = dest.at("/usr/share/bash-completion/completions/service");
  // Plays the part of bash: sources the script, sets the words typed and the index of the one
  // being completed, calls fn and returns the candidates joined by spaces. With cword 1, "service
  // dnsm" completes dnsm.
  auto complete = [&](const std::string& fn, const std::string& words, int cword) {
    std::string line = ". " + script + "; COMP_WORDS=(" + words + "); COMP_CWORD=" + std::to_string(cword) + "; " +
                       fn + "; echo \"${COMPREPLY[*]}\"";
    // The installed sbin comes first so that the completion asks this build's program.
    return run_program({"bash", "-c", line}, {{"PATH", sbin + ":" + std::string(getenv("PATH"))}}).out;
  };
  EXPECT_EQ(complete("_nrv_service", "service dnsm", 1), "dnsmasq\n");
  // The '' is an empty last word, as after a typed space, so nothing narrows the candidates.
  EXPECT_EQ(complete("_nrv_service", "service dnsmasq ''", 2), "start stop restart\n");
  EXPECT_EQ(complete("_nrv_service", "service getmask ''", 2), "main\n");
  EXPECT_EQ(complete("_nrv_service", "service dnsmasq start ''", 3), "-f\n");
  EXPECT_EQ(complete("_nrv_startservice", "stopservice dnsm", 1), "dnsmasq\n");
  EXPECT_EQ(complete("_nrv_nvram", "nvram get router_n", 2), "router_name\n");
  // After set the key comes with = attached, ready for the value.
  EXPECT_EQ(complete("_nrv_nvram", "nvram set router_n", 2), "router_name=\n");
  EXPECT_EQ(complete("_nrv_nvram", "nvram ch", 1), "changes\n");
}

}  // namespace
