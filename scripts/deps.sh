# Package lists and an installer shared by setup.sh and test.sh.
BUILD_PACKAGES="cmake g++ make pkg-config libnl-3-dev libnl-route-3-dev libnl-genl-3-dev libjson-c-dev libcrypt-dev"
TEST_PACKAGES="clang googletest libgtest-dev libbenchmark-dev iproute2 util-linux procps python3 dnsmasq-base busybox iputils-ping iptables dropbear-bin passwd snmpd snmp openssh-client lighttpd lighttpd-mod-openssl privoxy tor openssl ppp"

install_packages() {
  missing=""
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
  done
  [ -z "$missing" ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "missing packages:$missing (run as root to install them)" >&2
    return 1
  fi
  # Daemons installed for tests (snmpd, tor, privoxy...) must not start on the
  # host: keep the service scripts from starting anything during the install.
  guard=""
  if [ ! -e /usr/sbin/policy-rc.d ]; then
    printf '#!/bin/sh\nexit 101\n' > /usr/sbin/policy-rc.d && chmod 755 /usr/sbin/policy-rc.d && guard=1
  fi
  rc=0
  if ! { apt-get update -q >/dev/null && DEBIAN_FRONTEND=noninteractive apt-get install -y -q $missing >/dev/null; }; then
    rc=1
  fi
  [ -n "$guard" ] && rm -f /usr/sbin/policy-rc.d
  return $rc
}
