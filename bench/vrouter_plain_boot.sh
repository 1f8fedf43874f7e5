#!/bin/sh
# The plain boot the virtual router's boot is measured against: the same
# daemons with the same files, started by hand in the router's namespaces,
# as a minimal firmware would. $1: the folder with the program's files
# (dnsmasq.conf, rfc6761.conf, ipt.prewan, ipt.final, ipt6) and this folder's
# plain hook.
set -e
files=$1
cp "$files/rfc6761.conf" /etc/rfc6761.conf
ip link add br0 type bridge
ip link set ixp0 master br0
ip link set ixp0 up
ip link set br0 up
ip addr add 192.168.1.1/24 broadcast 192.168.1.255 dev br0
echo 1 > /proc/sys/net/ipv4/ip_forward
iptables-restore < "$files/ipt.prewan"
ip6tables-restore < "$files/ipt6"
dnsmasq -u root -g root -C "$files/dnsmasq.conf"
(cd "$NRV_ROOT/www" && httpd -p 80)
export PLAIN_FILES="$files"
udhcpc -i ixp1 -p /var/run/udhcpc.pid -s "$files/vrouter_plain_hook.sh" -O routes -O msstaticroutes -O staticroutes \
  >/dev/null 2>&1 &
