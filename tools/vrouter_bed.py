"""A bed of the virtual router: its namespaces, its image, its boot.

See tools/vrouter for the verbs.
"""

import fcntl
import json
import os
import re
import shlex
import shutil
import subprocess
import sys
import time

TOOLS = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(TOOLS)

ROLES = ("isp", "router", "lan")
PACKAGES = ["busybox-static", "dnsmasq-base", "iproute2", "iptables", "util-linux", "procps"]
LINKS = ["service", "nvram", "rc", "startservice", "startservice_f", "stopservice", "startservices",
         "stopservices", "ip-up", "ip-down", "dhcpc", "dhcpc_tv"]

# The wiring of every bed; beds never meet, so they all use the same names.
ROUTER_LAN_PORT, ROUTER_WAN_PORT = "ixp0", "ixp1"
ROUTER_LAN_MAC, ROUTER_WAN_MAC = "02:4e:52:00:00:01", "02:4e:52:00:00:02"
LAN_HOST_MAC, RESERVED_MAC = "02:4e:52:00:01:10", "02:4e:52:00:01:20"
ISP_MAC = "02:4e:52:00:02:01"
ISP_ADDR = "203.0.113.1"
ISP_RANGE = "203.0.113.100,203.0.113.150,255.255.255.0"
ISP_ADDR2, ISP_RANGE2 = "198.51.100.1", "198.51.100.100,198.51.100.150,255.255.255.0"
ISP_ADDR6 = "2001:db8:ffff::1"
# The ISP's web server answers for one name, at an address outside the ranges
# dnsmasq's rebind protection refuses (private and documentation ranges):
# the benchmarking range, held in the ISP's namespace.
ISP_NAME, ISP_WEB = "www.isp.example", "198.18.0.10"
ISP_PAGE = "Norvane virtual ISP\n"

# The board description of the virtual board: two veth ports, ixp0 towards
# the LAN and ixp1 towards the uplink, as in the defaults' board table; no
# LEDs, no flash partitions, no radios.
BOARD = """# The virtual board: veth ports ixp0 (LAN) and ixp1 (WAN), no LEDs, flash or radios.
brand=0
name=Virtual
"""

# Paths of the router's image that the host's /etc must not lend it: the
# boot runs them when they exist.
HIDDEN_ETC = ["preinit", "postinit", "hotplug2.startup", "config", "init.d/rcS"]


def die(msg):
    print("vrouter: " + msg, file=sys.stderr)
    sys.exit(1)


def run(argv, check=True, env=None, timeout=60, console=None):
    """Runs argv, returns (status, stdout, stderr); with `console` (a file)
    the output goes there instead, so that daemons the command leaves running
    with its output inherited never hold the caller."""
    out = open(console, "a") if console else None
    try:
        p = subprocess.run(argv, env=env, timeout=timeout, text=True, stdin=subprocess.DEVNULL,
                           stdout=out or subprocess.PIPE, stderr=out or subprocess.PIPE)
    except subprocess.TimeoutExpired:
        if check:
            die("timed out: " + " ".join(argv))
        return 124, "", "timed out"
    finally:
        if out:
            out.close()
    if check and p.returncode != 0:
        die("failed (%d): %s\n%s" % (p.returncode, " ".join(argv), (p.stderr or "").strip()))
    return p.returncode, p.stdout or "", p.stderr or ""


def ns_inode(pid, kind="net"):
    try:
        return os.stat("/proc/%d/ns/%s" % (pid, kind)).st_ino
    except OSError:
        return None


def start_time(pid):
    """The start time of a live process (clock ticks after boot), to tell a
    pid reused; None when it is gone or a zombie (which holds no namespace)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return None if fields[0] in ("Z", "X") else int(fields[19])
    except (OSError, IndexError, ValueError):
        return None


def tmp_dwellers(paths):
    """Of these folders, the outermost ones under /tmp (real paths)."""
    real = sorted({os.path.realpath(p) for p in paths if p})
    out = []
    for p in real:
        if p.startswith("/tmp/") and not any(p == o or p.startswith(o + "/") for o in out):
            out.append(p)
    return out


def beds_dir():
    return os.path.abspath(os.environ.get("VROUTER_DIR") or os.path.join(REPO, ".vrouter"))


class Bed:
    def __init__(self, name, build):
        if not re.fullmatch(r"[A-Za-z0-9][A-Za-z0-9_-]{0,31}", name):
            die("a bed's name is 1-32 letters, digits, '-' or '_': %r" % name)
        self.name = name
        self.build = build
        self.dir = os.path.join(beds_dir(), name)
        self.root = os.path.join(self.dir, "root")
        self.state_file = os.path.join(self.dir, "bed.json")
        self.state = {}
        if os.path.exists(self.state_file):
            with open(self.state_file) as f:
                self.state = json.load(f)

    def lock(self):
        """Holds the bed for this process (the lock goes with it); False when
        another process holds it."""
        os.makedirs(beds_dir(), exist_ok=True)
        self._lock = open(os.path.join(beds_dir(), self.name + ".lock"), "w")
        try:
            fcntl.flock(self._lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
            return True
        except OSError:
            return False

    def unlock(self, remove=False):
        """Lets go of the bed; `remove` also deletes the lock file (only for
        a bed that is gone: a later command makes a new one)."""
        if remove:
            try:
                os.remove(self._lock.name)
            except OSError:
                pass
        self._lock.close()

    @staticmethod
    def exists(name):
        return os.path.exists(os.path.join(beds_dir(), name, "bed.json"))

    # --- paths and state ---------------------------------------------------

    def at(self, *parts):
        return os.path.join(self.dir, *parts)

    def save(self):
        tmp = self.state_file + ".new"
        with open(tmp, "w") as f:
            json.dump(self.state, f, indent=1)
        os.rename(tmp, self.state_file)

    def holder(self, role):
        """The pid holding a namespace of the bed, when it still is that process."""
        h = self.state.get("holders", {}).get(role)
        if not h:
            return None
        pid = h["pid"]
        if start_time(pid) != h["start"] or ns_inode(pid) != h["net"]:
            return None
        return pid

    def is_up(self):
        return all(self.holder(r) for r in ROLES)

    # --- running things inside ---------------------------------------------

    def router_env(self, extra=None):
        env = {"PATH": "%s/bin:/usr/sbin:/usr/bin:/sbin:/bin" % self.root, "NRV_ROOT": self.root,
               "NRV_LOG": self.at("router.log"), "HOME": "/tmp/root", "LANG": "C"}
        if os.environ.get("TERM"):
            env["TERM"] = os.environ["TERM"]
        env.update(extra or {})
        return env

    @staticmethod
    def host_env():
        # The ISP and the LAN host carry no root prefix: the router's own
        # process lookups never see them.
        return {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "LANG": "C"}

    def enter(self, role, argv):
        pid = self.holder(role)
        if not pid:
            die("bed %s is not up" % self.name)
        return ["nsenter", "-t", str(pid), "-n", "-m", "--"] + argv

    def sh(self, role, line, check=True, timeout=60, env=None):
        """A shell line inside a namespace; (status, out, err)."""
        if env is None:
            env = self.router_env() if role == "router" else self.host_env()
        return run(self.enter(role, ["/bin/sh", "-c", line]), check=check, env=env, timeout=timeout)

    def service(self, *words, check=True, extra_env=None, timeout=120):
        """A row of the program; its output goes to the router's console (console.log)."""
        return run(self.enter("router", ["service"] + list(words)), check=check, env=self.router_env(extra_env),
                   timeout=timeout, console=self.at("console.log"))

    def nvram(self, key):
        return run(self.enter("router", ["nvram", "get", key]), check=False, env=self.router_env())[1].rstrip("\n")

    def spawn(self, role, line, log="/dev/null"):
        """Starts a shell line in the background inside a namespace, detached."""
        self.sh(role, "setsid -f /bin/sh -c %s </dev/null >>%s 2>&1" % (shlex.quote(line), shlex.quote(log)))

    def processes(self, roles=ROLES):
        """(pid, role, comm) of every process in the bed's namespaces, holders left out."""
        nets = {}
        for role in roles:
            h = self.state.get("holders", {}).get(role)
            if h and self.holder(role):
                nets[h["net"]] = role
        holders = {h["pid"] for h in self.state.get("holders", {}).values()}
        found = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            pid = int(entry)
            role = nets.get(ns_inode(pid))
            if role and pid not in holders:
                try:
                    with open("/proc/%d/comm" % pid) as f:
                        comm = f.read().strip()
                except OSError:
                    continue
                found.append((pid, role, comm))
        return sorted(found)

    def kill_processes(self, roles=ROLES, wait=5.0):
        """Ends every process of the bed's namespaces (not the holders), by pid."""
        end = time.time() + wait
        sig = 15
        while True:
            procs = self.processes(roles)
            if not procs:
                return True
            if time.time() > end:
                if sig == 9:
                    return False
                sig, end = 9, time.time() + 2
            for pid, _, _ in procs:
                try:
                    os.kill(pid, sig)
                except OSError:
                    pass
            time.sleep(0.1)

    # --- making the bed ----------------------------------------------------

    def make_holder(self, role):
        """A process in a new network and mount namespace that holds them."""
        pidfile = self.at("%s.pid" % role)
        if os.path.exists(pidfile):
            os.remove(pidfile)
        line = "echo $$ > %s; exec sleep infinity" % shlex.quote(pidfile)
        run(["/bin/sh", "-c", "setsid -f unshare --net --mount --propagation private /bin/sh -c %s "
             "</dev/null >/dev/null 2>&1" % shlex.quote(line)], env=self.host_env())
        me = ns_inode(os.getpid())
        for _ in range(250):
            try:
                with open(pidfile) as f:
                    pid = int(f.read())
                with open("/proc/%d/comm" % pid) as f:
                    # After the exec the namespaces are made: only then join.
                    if f.read().strip() == "sleep" and ns_inode(pid) not in (None, me):
                        self.state.setdefault("holders", {})[role] = {
                            "pid": pid, "start": start_time(pid), "net": ns_inode(pid)}
                        self.save()
                        # A /run of its own first (mount(8) keeps notes there),
                        # a /sys of this network namespace, loopback up.
                        self.sh(role, "mount -t tmpfs -o mode=755,size=16m vrouter-run /run && mkdir /run/lock && "
                                "mount -t sysfs sysfs /sys && ip link set lo up", env=self.host_env())
                        return pid
            except (OSError, ValueError):
                pass
            time.sleep(0.02)
        die("the %s namespace did not come up" % role)

    def end_holder(self, role):
        pid = self.holder(role)
        if pid:
            os.kill(pid, 9)
            for _ in range(250):
                if start_time(pid) is None:
                    break
                time.sleep(0.02)
        self.state.get("holders", {}).pop(role, None)
        self.save()

    def link(self, a, a_if, a_mac, b, b_if, b_mac):
        # Made inside `a` with its peer put straight into `b`: no name ever
        # appears in the host's namespace. The kernel removes the peer of a
        # namespace that went away a little later: wait for that first.
        for _ in range(250):
            if self.sh(b, "ip link show %s" % b_if, env=self.host_env(), check=False)[0] != 0:
                break
            time.sleep(0.02)
        self.sh(a, "ip link add %s address %s type veth peer name %s address %s netns %d && ip link set %s up"
                % (a_if, a_mac, b_if, b_mac, self.holder(b), a_if), env=self.host_env())
        self.sh(b, "ip link set %s up" % b_if, env=self.host_env())

    def make_router(self):
        """The router's namespaces, its ports, its image and its mounts: what
        a power-on gives (the flash under the root stays from the last run)."""
        self.make_holder("router")
        self.link("router", ROUTER_WAN_PORT, ROUTER_WAN_MAC, "isp", "eth0", ISP_MAC)
        self.link("router", ROUTER_LAN_PORT, ROUTER_LAN_MAC, "lan", "eth0", LAN_HOST_MAC)
        self.isp_addresses()
        # The ISP's port is new too: its DHCP server starts again (dnsmasq
        # lets go of a port that goes away).
        self.isp_up(second=self.state.get("isp_range") == 2)
        self.make_image()
        self.mount_router()

    def make_image(self):
        """The router's image under its root prefix: programs, board, mount points."""
        r = self.root
        for d in ("bin", "sbin", "etc", "tmp", "var/run", "var/lock", "proc", "sys", "dev", "nvram", "jffs", "www"):
            os.makedirs(os.path.join(r, d), exist_ok=True)
        service = os.path.join(self.build, "service")
        busybox = shutil.which("busybox") or "/bin/busybox"
        for name in LINKS:
            self.symlink(service, "bin/" + name)
        self.symlink(service, "sbin/rc")
        self.symlink(busybox, "bin/udhcpc")
        # The kernel of the virtual board has every module built in: module
        # commands succeed and do nothing (the host's modules stay untouched).
        for tool in ("insmod", "rmmod", "modprobe"):
            self.symlink(shutil.which("true") or "/bin/true", "bin/" + tool)
        # The web interface: busybox's httpd (named httpd, so it runs as one)
        # serving the directory it is started in: the program starts it in
        # /www. Only "-p PORT" of the program's options means something to it.
        self.symlink(busybox, "sbin/httpd")
        self.write("bin/httpd",
                   "#!/bin/sh\nport=80\nwhile [ $# -gt 0 ]; do\n  case \"$1\" in -p) port=\"$2\"; shift;; esac; shift\n"
                   "done\nexec %s/sbin/httpd -p \"$port\"\n" % r, 0o755)
        self.write("www/index.html", "Norvane virtual router\n")
        # /etc: the host's, with the router's own files over it, fresh at
        # every power-on.
        up = self.at("etc.upper")
        for d in (up, self.at("etc.work")):
            if os.path.exists(d):
                shutil.rmtree(d)
            os.makedirs(d)
        with open(os.path.join(up, "board"), "w") as f:
            f.write(BOARD)
        for name, target in (("resolv.conf", "/tmp/resolv.conf"), ("hosts", "/tmp/hosts")):
            os.symlink(target, os.path.join(up, name))
        for hidden in HIDDEN_ETC:
            p = os.path.join(up, hidden)
            os.makedirs(os.path.dirname(p), exist_ok=True)
            os.mknod(p, 0o600 | 0o020000, os.makedev(0, 0))  # an overlay whiteout

    def symlink(self, target, rel):
        p = os.path.join(self.root, rel)
        if os.path.lexists(p):
            os.remove(p)
        os.symlink(target, p)

    def write(self, rel, text, mode=0o644):
        p = os.path.join(self.root, rel)
        with open(p, "w") as f:
            f.write(text)
        os.chmod(p, mode)

    def mount_router(self):
        """The router's private mount namespace: /tmp, /run, /dev and /etc of
        its own, each visible both at its path and under the root prefix, so
        the program (which prefixes its paths) and the daemons (which do not)
        see the same files. Under the root, /proc/sys holds only the network
        namespace's own knobs (the others are the host's), and /sys only the
        network devices and the processor list."""
        r = shlex.quote(self.root)
        up, work = shlex.quote(self.at("etc.upper")), shlex.quote(self.at("etc.work"))
        # The bed, the build and the sources may lie under the host's /tmp,
        # which the router's own /tmp covers: they stay visible at their
        # paths through binds inside it, and the root's tmp is then the
        # router's /tmp again (reached through those binds).
        keep, under_tmp = "", tmp_dwellers((self.dir, self.build, REPO))
        for p in under_tmp:
            inner = shlex.quote(self.root + "/tmp" + p[len("/tmp"):])
            keep += f"mkdir -p {inner}\nmount --bind {shlex.quote(p)} {inner}\n"
        again = f"mount --bind /tmp {r}/tmp\n" if under_tmp else ""
        script = f"""
set -e
mount -t tmpfs -o mode=1777,size=64m vrouter-tmp {r}/tmp
{keep}mount --rbind {r}/tmp /tmp
{again}mount --bind /run {r}/var/run
mount --bind /run/lock {r}/var/lock
mount -t overlay -o lowerdir=/etc,upperdir={up},workdir={work} vrouter-etc /etc
mount --bind /etc {r}/etc
mount -t tmpfs -o mode=755,size=1m vrouter-dev {r}/dev
for d in null zero full random urandom tty ptmx; do touch {r}/dev/$d; mount --bind /dev/$d {r}/dev/$d; done
mkdir {r}/dev/pts {r}/dev/shm {r}/dev/net
mount --bind /dev/pts {r}/dev/pts
mount -t tmpfs -o mode=1777,size=4m vrouter-shm {r}/dev/shm
if [ -e /dev/net/tun ]; then touch {r}/dev/net/tun; mount --bind /dev/net/tun {r}/dev/net/tun; fi
ln -s /proc/self/fd {r}/dev/fd
ln -s /proc/self/fd/0 {r}/dev/stdin; ln -s /proc/self/fd/1 {r}/dev/stdout; ln -s /proc/self/fd/2 {r}/dev/stderr
touch {r}/dev/console; mount --bind /dev/null {r}/dev/console
mount --rbind {r}/dev /dev
mount --bind /proc {r}/proc
mount -t tmpfs -o mode=555,size=64k vrouter-procsys {r}/proc/sys
mkdir {r}/proc/sys/net
mount --bind /proc/sys/net {r}/proc/sys/net
mount -t tmpfs -o mode=755,size=64k vrouter-sys {r}/sys
mkdir -p {r}/sys/class/net {r}/sys/devices/virtual/net {r}/sys/devices/system/cpu
mount --bind /sys/class/net {r}/sys/class/net
mount --bind /sys/devices/virtual/net {r}/sys/devices/virtual/net
mount -o bind,ro /sys/devices/system/cpu {r}/sys/devices/system/cpu
"""
        self.sh("router", script, env=self.host_env())

    def isp_addresses(self):
        self.sh("isp", "ip addr replace %s/24 dev eth0 && ip addr replace %s/24 dev eth0 && "
                "ip addr replace %s/32 dev eth0 && ip -6 addr replace %s/64 dev eth0 nodad"
                % (ISP_ADDR, ISP_ADDR2, ISP_WEB, ISP_ADDR6), env=self.host_env())

    def isp_up(self, second=False):
        """The ISP's DHCP and DNS server (started again when it runs);
        `second` renumbers it to the second range."""
        pid = self.isp_dnsmasq_pid()
        if pid and any(p == pid for p, _, _ in self.processes(["isp"])):
            os.kill(pid, 15)
            for _ in range(250):
                if start_time(pid) is None:
                    break
                time.sleep(0.02)
        conf = self.at("isp", "dnsmasq.conf")
        addr, rng = (ISP_ADDR2, ISP_RANGE2) if second else (ISP_ADDR, ISP_RANGE)
        self.state["isp_range"] = 2 if second else 1
        self.save()
        with open(conf, "w") as f:
            f.write("\n".join([
                "interface=eth0", "bind-dynamic", "no-resolv", "no-hosts", "no-ping", "dhcp-authoritative",
                "log-dhcp", "log-queries",
                "log-facility=" + self.at("isp", "dnsmasq.log"),
                "pid-file=" + self.at("isp", "dnsmasq.pid"),
                "dhcp-leasefile=" + self.at("isp", "dnsmasq.leases"),
                "dhcp-range=%s,1h" % rng,
                "dhcp-option=option:router,%s" % addr,
                "dhcp-option=option:dns-server,%s" % addr,
                "dhcp-option=option:domain-name,isp.example",
                "address=/%s/%s" % (ISP_NAME, ISP_WEB), ""]))
        self.sh("isp", "/usr/sbin/dnsmasq -C %s" % shlex.quote(conf))

    def isp_dnsmasq_pid(self):
        try:
            with open(self.at("isp", "dnsmasq.pid")) as f:
                return int(f.read())
        except (OSError, ValueError):
            return None

    def make_isp(self):
        self.make_holder("isp")
        os.makedirs(self.at("isp", "www"), exist_ok=True)
        with open(self.at("isp", "www", "index.html"), "w") as f:
            f.write(ISP_PAGE)
        # The web server logs each request with its source address.
        self.spawn("isp", "exec %s -m http.server --bind :: --directory %s 80"
                   % (sys.executable, shlex.quote(self.at("isp", "www"))), log=self.at("isp", "http.log"))

    def make_lan(self):
        self.make_holder("lan")
        os.makedirs(self.at("lan"), exist_ok=True)
        path = self.at("lan", "hook")
        q = {"log": shlex.quote(self.at("lan", "leases.log")), "resolv": shlex.quote(self.at("lan", "resolv.conf"))}
        # The LAN host's udhcpc script: the lease on the interface, the
        # router from it, its DNS servers in the host's own resolver file.
        with open(path, "w") as f:
            f.write("""#!/bin/sh
echo "$1 $interface ip=$ip subnet=$subnet router=$router dns=$dns" >> %(log)s
case "$1" in
  deconfig) ip -4 addr flush dev "$interface" ;;
  bound|renew)
    ip -4 addr flush dev "$interface"
    ip addr add "$ip/$subnet" dev "$interface"
    if [ "$interface" = eth0 ]; then
      [ -n "$router" ] && ip route replace default via "${router%%%% *}" dev "$interface"
      : > %(resolv)s; for d in $dns; do echo "nameserver $d" >> %(resolv)s; done
    fi ;;
esac
exit 0
""" % q)
        os.chmod(path, 0o755)
        open(self.at("lan", "resolv.conf"), "a").close()
        self.sh("lan", "mount --bind %s /etc/resolv.conf" % q["resolv"], env=self.host_env())

    def lan_client(self):
        """The LAN host's DHCP client (a new one after the router's power-on:
        its port was new)."""
        pidfile = self.at("lan", "udhcpc.pid")
        try:
            with open(pidfile) as f:
                old = int(f.read())
            if any(p == old for p, _, _ in self.processes(["lan"])):
                os.kill(old, 15)
        except (OSError, ValueError):
            pass
        self.spawn("lan", "exec busybox udhcpc -f -t 20 -T 1 -A 1 -i eth0 -p %s -s %s"
                   % (shlex.quote(pidfile), shlex.quote(self.at("lan", "hook"))), log=self.at("lan", "udhcpc.log"))

    # --- boot, stop, status ------------------------------------------------

    def boot(self):
        """The init program's order: the first stage in record mode (it mounts
        and makes device nodes for a real board), the boot-failure count, then
        post_sysinit and init_start for real. Returns seconds from the start
        of init_start to "wanup" 1, or None."""
        record = {"NRV_SYS": "record", "NRV_RECORD_COMMANDS": "1"}
        for row in ("devinit", "sysinit"):
            self.service(row, "start", extra_env=record)
        self.service("check_bootfails", "start")
        self.service("post_sysinit", "start")
        t0 = time.monotonic()
        self.service("init_start", "start")
        took = self.wait_wanup(t0, 30)
        self.state["wanup_s"] = took
        self.save()
        return took

    def wait_wanup(self, t0, limit):
        while time.monotonic() - t0 < limit:
            if self.nvram("wanup") == "1":
                return time.monotonic() - t0
            time.sleep(0.01)
        return None

    def reboot(self):
        """init_stop, then a power cycle: the router's namespaces go (RAM,
        kernel state), the flash stays, and the boot runs again. Returns the
        processes init_stop left running, and the seconds to "wanup"."""
        self.service("init_stop", "start", check=False)
        time.sleep(0.5)
        left = self.processes(["router"])
        self.kill_processes(["router"])
        self.end_holder("router")
        self.make_router()
        took = self.boot()
        self.lan_client()
        return left, took

    def up(self):
        if self.is_up():
            print("bed %s is already up (tools/vrouter status %s)" % (self.name, self.name))
            return 0
        if self.state.get("holders"):
            self.down(quiet=True)
        if os.path.exists(self.dir):
            shutil.rmtree(self.dir)
        os.makedirs(self.dir)
        self.state = {"name": self.name, "isp_range": 1}
        self.save()
        self.make_isp()
        self.make_lan()
        self.make_router()
        took = self.boot()
        # The LAN host joins once the router is up: a DHCP request while the
        # uplink comes up would hold the router's dnsmasq in its address
        # check and so slow down its restart (and the figure).
        self.lan_client()
        self.wait_lan_lease(15)
        self.print_status()
        if took is None:
            print("the uplink did not come up in 30 s: see %s" % self.at("router.log"))
            return 1
        return 0

    def wait_lan_lease(self, limit, since=0):
        """Waits for the LAN host's lease on eth0 (a new one after `since` leases)."""
        end = time.time() + limit
        while time.time() < end:
            if self.read("lan", "leases.log").count("bound eth0") > since:
                return True
            time.sleep(0.05)
        return False

    def read(self, *rel):
        try:
            with open(self.at(*rel)) as f:
                return f.read()
        except OSError:
            return ""

    def down(self, quiet=False):
        if not self.state.get("holders"):
            if not quiet:
                print("bed %s is not up" % self.name)
            return 0
        if self.holder("router"):
            self.service("init_stop", "start", check=False, timeout=60)
        self.kill_processes()
        for role in ROLES:
            self.end_holder(role)
        # The mounts went with the mount namespaces; what stays is the folder.
        self.state.pop("holders", None)
        self.save()
        if not quiet:
            print("bed %s is down" % self.name)
        return 0

    def set(self, words):
        """Settings as the web interface changes them: stored, committed, then
        the rows named after --restart restarted."""
        settings, restart, rows = [], False, []
        for w in words:
            if w == "--restart":
                restart = True
            elif restart:
                rows.append(w)
            elif "=" in w and w.index("=") > 0:
                settings.append(w)
            else:
                die("not KEY=VALUE: %r" % w)
        for kv in settings:
            run(self.enter("router", ["nvram", "set", kv]), env=self.router_env())
        if settings:
            run(self.enter("router", ["nvram", "commit"]), env=self.router_env())
        for row in rows:
            self.service(row, "restart")
        return 0

    def status(self):
        """The facts of the status table, as a dict."""
        s = {"wan": self.nvram("wan_ipaddr"), "wanup": self.nvram("wanup"), "gateway": self.nvram("wan_gateway"),
             "lan": self.nvram("lan_ipaddr"), "wanup_s": self.state.get("wanup_s")}
        leases = self.sh("router", "cat /tmp/dnsmasq.leases 2>/dev/null || true", env=self.host_env())[1]
        s["leases"] = [ln.split()[1:4] for ln in leases.splitlines() if len(ln.split()) >= 4]
        rules = self.sh("router", "iptables-save", env=self.host_env(), check=False)[1]
        s["rules"] = sum(1 for ln in rules.splitlines() if ln.startswith("-A "))
        s["daemons"] = [(pid, comm) for pid, role, comm in self.processes(["router"])]
        return s

    def ruleset(self):
        """The loaded IPv4 ruleset without comments and counters."""
        out = self.sh("router", "iptables-save", env=self.host_env(), check=False)[1]
        lines, table = [], []
        for ln in out.splitlines():
            if not ln or ln.startswith("#"):
                continue
            table.append(re.sub(r" \[\d+:\d+\]$", "", ln))
            if ln == "COMMIT":
                # A table without rules is the same as no table.
                if any(t.startswith("-A ") for t in table):
                    lines += table
                table = []
        return lines

    def comparable_state(self):
        """What a reboot must give back: uplink, addresses, routes, the LAN
        host's lease, the ruleset and the names of the running daemons, once
        the last lease has been processed."""
        end = time.time() + 10
        while self.nvram("dhcpc_done") != "1" and time.time() < end:
            time.sleep(0.05)
        s = self.status()
        addrs = self.sh("router", "ip -4 -o addr show", env=self.host_env())[1]
        routes = self.sh("router", "ip route show", env=self.host_env())[1]
        lease = [l for l in s["leases"] if l[0] == LAN_HOST_MAC]
        return {"wan": s["wan"], "gateway": s["gateway"], "wanup": s["wanup"], "lan": s["lan"],
                "addresses": sorted(" ".join(ln.split()[1:4]) for ln in addrs.splitlines()),
                "routes": sorted(routes.splitlines()), "lan host lease": lease[:1] and lease[0][1],
                "ruleset": self.ruleset(), "daemons": sorted(c for _, c in s["daemons"])}

    def print_status(self):
        s = self.status()
        took = s["wanup_s"]
        rows = [("bed", "%s (%s)" % (self.name, self.dir)),
                ("WAN", "%s via %s, wanup %s" % (s["wan"], s["gateway"], s["wanup"])),
                ("LAN", s["lan"]),
                ("LAN leases", ", ".join("%s %s %s" % tuple(l) for l in s["leases"]) or "none"),
                ("ruleset", "%d rules" % s["rules"]),
                ("daemons", ", ".join("%s %d" % (c, p) for p, c in s["daemons"]) or "none"),
                ("init_start to wanup", "%.2f s" % took if took is not None else "not up")]
        for k, v in rows:
            print("%-20s %s" % (k, v))


