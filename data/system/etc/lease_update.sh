#!/bin/sh
# dnsmasq's lease script when leases live in the settings store
# ("dhcpd_usenvram" 1): one key "dnsmasq_lease_<address>" per lease, holding
# the lease file's line "<expiry> <mac> <address> <name> <client id>".
#   init                      print every stored lease (dnsmasq reads them back)
#   add|old MAC ADDRESS [NAME] store the lease
#   del MAC ADDRESS [NAME]     forget it
# dnsmasq hands over checked host names; every value is still quoted.
PATH=/sbin:/usr/sbin:/bin:/usr/bin:$PATH

case "$1" in
  init)
    nvram show 2>/dev/null | sed -n 's/^dnsmasq_lease_[0-9.]*=//p'
    ;;
  add|old)
    # DHCPv6 leases are not kept.
    [ -n "$DNSMASQ_IAID" ] && exit 0
    case "$3" in *[!0-9.]*|'') exit 0 ;; esac
    expires="${DNSMASQ_LEASE_EXPIRES:-0}"
    case "$expires" in *[!0-9]*) expires=0 ;; esac
    nvram set "dnsmasq_lease_$3=$expires $2 $3 ${4:-*} ${DNSMASQ_CLIENT_ID:-*}"
    ;;
  del)
    case "$3" in *[!0-9.]*|'') exit 0 ;; esac
    nvram unset "dnsmasq_lease_$3"
    ;;
esac
exit 0
