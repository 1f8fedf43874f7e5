// Every name here is one the client accepts (inadyn --check-config). Indexes
// 1-33 are one provider each; 34-65 are further accounts at the providers
// that people keep more than one of, as the client's ":N" instances. An IPv6
// section is the same provider with the instance "ipv6", so that its cache
// file is its own; dynv6 and Hurricane Electric's tunnel broker have their
// own IPv6 names.
#include "netservices/ddns_providers.h"

namespace nrv::ddns {
namespace {

// clang-format off
constexpr ProviderNames kProviders[66] = {
    /*  0 */ {nullptr, nullptr},
    /*  1 */ {"default@dyndns.org", nullptr},
    /*  2 */ {"default@freedns.afraid.org", "default@freedns.afraid.org:ipv6"},
    /*  3 */ {"default@zoneedit.com", "default@zoneedit.com:ipv6"},
    /*  4 */ {"default@noip.com", "default@noip.com:ipv6"},
    /*  5 */ {nullptr, nullptr},
    /*  6 */ {"dyndns@3322.org", "dyndns@3322.org:ipv6"},
    /*  7 */ {"default@easydns.com", "default@easydns.com:ipv6"},
    /*  8 */ {"default@dnsomatic.com", "default@dnsomatic.com:ipv6"},
    /*  9 */ {"default@dnsexit.com", "default@dnsexit.com:ipv6"},
    /* 10 */ {"default@changeip.com", "default@changeip.com:ipv6"},
    /* 11 */ {"default@freemyip.com", "default@freemyip.com:ipv6"},
    /* 12 */ {"default@loopia.com", "default@loopia.com:ipv6"},
    /* 13 */ {"default@ovh.com", "default@ovh.com:ipv6"},
    /* 14 */ {"default@domains.google.com", "default@domains.google.com:ipv6"},
    /* 15 */ {"default@sitelutions.com", nullptr},
    /* 16 */ {"default@tunnelbroker.net", "ipv6tb@he.net"},
    /* 17 */ {"dyndns@he.net", "dyndns@he.net:ipv6"},
    /* 18 */ {"default@dhis.org", nullptr},
    /* 19 */ {"default@duiadns.net", "default@duiadns.net:ipv6"},
    /* 20 */ {"default@ddnss.de", "default@ddnss.de:ipv6"},
    /* 21 */ {"default@spdyn.de", "default@spdyn.de:ipv6"},
    /* 22 */ {"default@strato.com", nullptr},
    /* 23 */ {"default@cloudxns.net", nullptr},
    /* 24 */ {"default@dnspod.cn", "default@dnspod.cn:ipv6"},
    /* 25 */ {"default@dynu.com", "default@dynu.com:ipv6"},
    /* 26 */ {"default@selfhost.de", "default@selfhost.de:ipv6"},
    /* 27 */ {"default@ipv4.dynv6.com", "default@dynv6.com"},
    /* 28 */ {"default@pdd.yandex.ru", nullptr},
    /* 29 */ {"default@no-ip.com", "default@no-ip.com:ipv6"},
    /* 30 */ {"default@gira.de", nullptr},
    /* 31 */ {"ipv4@nsupdate.info", nullptr},
    /* 32 */ {"default@duckdns.org", "default@duckdns.org:ipv6"},
    /* 33 */ {"default@cloudflare.com", "default@cloudflare.com:ipv6"},
    /* 34 */ {"default@freedns.afraid.org:2", "default@freedns.afraid.org:2:ipv6"},
    /* 35 */ {"default@dyndns.org:2", nullptr},
    /* 36 */ {"default@zoneedit.com:2", "default@zoneedit.com:2:ipv6"},
    /* 37 */ {"default@noip.com:2", "default@noip.com:2:ipv6"},
    /* 38 */ {"dyndns@3322.org:2", "dyndns@3322.org:2:ipv6"},
    /* 39 */ {"default@easydns.com:2", "default@easydns.com:2:ipv6"},
    /* 40 */ {"default@dnsomatic.com:2", "default@dnsomatic.com:2:ipv6"},
    /* 41 */ {"default@sitelutions.com:2", nullptr},
    /* 42 */ {"default@dnsexit.com:2", "default@dnsexit.com:2:ipv6"},
    /* 43 */ {"default@changeip.com:2", "default@changeip.com:2:ipv6"},
    /* 44 */ {"default@loopia.com:2", "default@loopia.com:2:ipv6"},
    /* 45 */ {"default@ovh.com:2", "default@ovh.com:2:ipv6"},
    /* 46 */ {"default@domains.google.com:2", "default@domains.google.com:2:ipv6"},
    /* 47 */ {"dyndns@he.net:2", "dyndns@he.net:2:ipv6"},
    /* 48 */ {"default@dhis.org:2", nullptr},
    /* 49 */ {"default@duiadns.net:2", "default@duiadns.net:2:ipv6"},
    /* 50 */ {"default@strato.com:2", nullptr},
    /* 51 */ {"default@cloudxns.net:2", nullptr},
    /* 52 */ {"default@gira.de:2", nullptr},
    /* 53 */ {"ipv4@nsupdate.info:2", nullptr},
    /* 54 */ {"default@ddnss.de:2", "default@ddnss.de:2:ipv6"},
    /* 55 */ {"default@dyndns.org:3", nullptr},
    /* 56 */ {"default@spdyn.de:2", "default@spdyn.de:2:ipv6"},
    /* 57 */ {"default@strato.com:3", nullptr},
    /* 58 */ {"default@cloudxns.net:3", nullptr},
    /* 59 */ {"default@dnspod.cn:2", "default@dnspod.cn:2:ipv6"},
    /* 60 */ {"default@dynu.com:2", "default@dynu.com:2:ipv6"},
    /* 61 */ {"default@gira.de:3", nullptr},
    /* 62 */ {"default@selfhost.de:2", "default@selfhost.de:2:ipv6"},
    /* 63 */ {"default@no-ip.com:2", "default@no-ip.com:2:ipv6"},
    /* 64 */ {"default@cloudflare.com:2", "default@cloudflare.com:2:ipv6"},
    /* 65 */ {"default@dhis.org:3", nullptr},
};
// clang-format on

}  // namespace

// The position in the table is the provider's number in "ddns_enable", so an entry that moves
// would turn a stored setting into another provider. The section writer also tests numbers
// directly: 11 and 28 get no user name, 27 and 32 a placeholder password, and 16 no IPv4 section
// once it has an IPv6 one. The span covers 66 entries with static storage, so it stays valid, and
// current_provider() indexes it only after limiting the number to 1-65. Entry 5 has null names;
// callers must test for that before printing one and use kCustomSection instead.
std::span<const ProviderNames> provider_names() { return kProviders; }

}  // namespace nrv::ddns
