# Package lists and an installer shared by setup.sh and test.sh.
BUILD_PACKAGES="cmake g++ make pkg-config libjson-c-dev libmd-dev"
TEST_PACKAGES="
  busybox-static
  clang
  disktype
  dnsmasq-base
  dropbear-bin
  e2fsprogs
  fdisk
  freeradius
  freeradius-utils
  frr
  googletest
  hostapd
  igmpproxy
  inadyn
  iproute2
  iptables
  iputils-ping
  ksmbd-tools
  libcrypt-dev
  libgtest-dev
  libnl-3-dev
  libnl-genl-3-dev
  libsqlite3-dev
  lighttpd
  lighttpd-mod-openssl
  minidlna
  openssh-client
  openssl
  openvpn
  passwd
  ppp
  pppoe
  pptp-linux
  pptpd
  privoxy
  procps
  proftpd-basic
  python3
  radvd
  snmp
  snmpd
  sqlite3
  tor
  transmission-daemon
  util-linux
  wide-dhcpv6-client
  wide-dhcpv6-server
  wpasupplicant
  xfsprogs
  xl2tpd
"
# The big-endian run of scripts/test.sh: Debian's cross compiler for s390x,
# the target's libraries (libc6 and libstdc++6 for the dynamic test program
# under qemu), and qemu's user-mode emulator.
CROSS_ARCH="s390x"
CROSS_PACKAGES="g++-s390x-linux-gnu qemu-user-static libc6:s390x libstdc++6:s390x libnl-3-dev:s390x libnl-genl-3-dev:s390x libjson-c-dev:s390x libcrypt-dev:s390x libmd-dev:s390x libgtest-dev:s390x"

install_cross_packages() {
  if ! dpkg --print-foreign-architectures | grep -qx "$CROSS_ARCH"; then
    if [ "$(id -u)" -ne 0 ]; then
      echo "the $CROSS_ARCH architecture is not added (run as root to add it)" >&2
      return 1
    fi
    dpkg --add-architecture "$CROSS_ARCH"
  fi
  install_packages $CROSS_PACKAGES
}

have_cross_toolchain() {
  for p in $CROSS_PACKAGES; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || return 1
  done
}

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
