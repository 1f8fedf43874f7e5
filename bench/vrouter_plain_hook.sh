#!/bin/sh
# The plain boot's DHCP hook: the lease on the port, the default route, the
# resolver file, dnsmasq started again, the full rulesets, then "wanup" 1.
[ "$1" = bound ] || exit 0
ip addr add "$ip/$subnet" dev "$interface"
ip route replace default via "${router%% *}"
: > /tmp/resolv.dnsmasq
for d in $dns; do echo "nameserver $d" >> /tmp/resolv.dnsmasq; done
pid=$(cat /var/run/dnsmasq.pid)
kill "$pid"
# Until it is gone, or a zombie (its sockets closed) left for its new
# parent to reap.
alive() {
  s=$(sed -n 's/^State:[[:space:]]*\(.\).*/\1/p' "/proc/$1/status" 2>/dev/null)
  [ -n "$s" ] && [ "$s" != Z ]
}
while alive "$pid"; do sleep 0.01; done
dnsmasq -u root -g root -C "$PLAIN_FILES/dnsmasq.conf"
iptables-restore < "$PLAIN_FILES/ipt.final"
ip6tables-restore < "$PLAIN_FILES/ipt6"
nvram set wanup=1
