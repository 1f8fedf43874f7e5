"""The checks of `vrouter test`: each prints one line, the last line counts.

They run in order on one bed and build on each other: the reservation and
the renumbered ISP are still there when the router reboots, so the reboot
is compared with a state that is not the defaults'.
"""

import ipaddress
import os
import re
import shlex
import signal
import sys
import time

import vrouter_bed as vr

PROBE = os.path.join(vr.TOOLS, "vrouter_probe.py")
PY = sys.executable
FORWARD_PORT, LAN_SERVER_PORT = 8022, 8000
RESERVED_ADDR = "192.168.1.50"
# TCP and UDP 1-1023 and the well-known higher ports a router serves (UPnP,
# NAT-PMP, remote management, proxies, VPN, tor).
PORTS = list(range(1, 1024)) + [1194, 1701, 1723, 1900, 2000, 3128, 5000, 5351, 5353, 5500, 5900, 8000, 8080,
                                8081, 8118, 8443, 9001, 9030, 9050, 9100, 10000]


class Failed(Exception):
    pass


def ranges(ports):
    """1 2 3 5 -> "1-3 5"."""
    out, run_ = [], []
    for p in sorted(ports) + [None]:
        if run_ and (p is None or p != run_[-1] + 1):
            out.append(str(run_[0]) if len(run_) == 1 else "%d-%d" % (run_[0], run_[-1]))
            run_ = []
        if p is not None:
            run_.append(p)
    return " ".join(out)


def answered(found):
    return "; ".join("%s: %s" % (k, ranges(v) if isinstance(v, list) else v) for k, v in found.items())


def expect(cond, why):
    if not cond:
        raise Failed(why)


def wait_for(seconds, cond, step=0.05):
    end = time.time() + seconds
    while True:
        v = cond()
        if v or time.time() > end:
            return v
        time.sleep(step)


def scan(bed, role, addrs, ports=PORTS):
    """{"tcp ADDR": [ports that answered], "udp ADDR": [...]} for every address."""
    out = bed.sh(role, "%s %s scan %s %s" % (PY, PROBE, shlex.quote(",".join(addrs)), ",".join(map(str, ports))))[1]
    return {" ".join(ln.split()[:2]): [int(p) for p in ln.split()[2:]] for ln in out.splitlines()}


def fetch(bed, role, addr, port):
    return bed.sh(role, "%s %s fetch %s %d" % (PY, PROBE, shlex.quote(addr), port), check=False)[1]


def wget(bed, role, url, wait=5):
    # (Debian's busybox wget crashes with its own -T.)
    return bed.sh(role, "timeout %d busybox wget -q -O - %s" % (wait, shlex.quote(url)), check=False, timeout=15)[1]


def last_lease(bed, iface="eth0"):
    lines = [ln for ln in bed.read("lan", "leases.log").splitlines() if ln.startswith("bound %s " % iface)]
    if not lines:
        return {}
    return dict(w.split("=", 1) for w in lines[-1].split()[2:] if "=" in w)


def page_through_nat(bed):
    """The LAN host fetches the ISP's page by name; the source the ISP saw."""
    page = wget(bed, "lan", "http://%s/" % vr.ISP_NAME)
    expect(page == vr.ISP_PAGE, "the page through NAT: %r" % page[:200])
    log = bed.read("isp", "http.log").strip().splitlines()
    expect(log, "the ISP's web server logged nothing")
    source = log[-1].split()[0]
    return source[7:] if source.startswith("::ffff:") else source


class Checks:
    def __init__(self, bed):
        self.bed = bed
        self.passed = self.failed = 0

    def check(self, title, fn):
        t0 = time.monotonic()
        try:
            word, detail = "PASS", fn()
            self.passed += 1
        except Failed as e:
            word, detail = "FAIL", str(e)
            self.failed += 1
        except SystemExit:
            # A command of the bed failed; it said why on stderr.
            word, detail = "FAIL", "a command of the bed failed"
            self.failed += 1
        print("%s %s: %s (%.1f s)" % (word, title, detail, time.monotonic() - t0), flush=True)

    # --- the LAN side --------------------------------------------------

    def lan_lease(self):
        b = self.bed
        expect(b.wait_lan_lease(15), "no lease on the LAN host: %s" % b.read("lan", "udhcpc.log")[-300:])
        lease = last_lease(b)
        start = ipaddress.ip_address(b.nvram("dhcp_start"))
        count = int(b.nvram("dhcp_num"))
        ip = ipaddress.ip_address(lease.get("ip", "0.0.0.0"))
        expect(start <= ip < start + count, "%s is outside %s-%s" % (ip, start, start + count - 1))
        lan = b.nvram("lan_ipaddr")
        expect(lease.get("router") == lan and lease.get("dns") == lan,
               "router %s, dns %s: not the router" % (lease.get("router"), lease.get("dns")))
        return "%s from %s-%s, router and DNS %s" % (ip, start, start + count - 1, lan)

    def reserved_lease(self):
        b = self.bed
        b.set(["static_leasenum=1", "static_leases=%s=reserved=%s=" % (vr.RESERVED_MAC, RESERVED_ADDR),
                       "--restart", "dnsmasq"])
        # A second LAN host: a macvlan with the reserved MAC on the LAN host's port.
        b.sh("lan", "ip link add res0 link eth0 address %s type macvlan mode bridge && ip link set res0 up"
             % vr.RESERVED_MAC)
        try:
            out = b.sh("lan", "timeout 20 busybox udhcpc -f -q -n -t 10 -T 1 -i res0 -s %s"
                       % shlex.quote(b.at("lan", "hook")), check=False, timeout=30)
            lease = last_lease(b, "res0")
            expect(lease.get("ip") == RESERVED_ADDR, "got %r, not %s: %s" % (lease.get("ip"), RESERVED_ADDR,
                                                                             (out[1] + out[2])[-300:]))
        finally:
            b.sh("lan", "ip link del res0", check=False)
        return "%s got %s" % (vr.RESERVED_MAC, RESERVED_ADDR)

    def dns_and_nat(self):
        b = self.bed
        out = b.sh("lan", "busybox nslookup %s" % vr.ISP_NAME, check=False)[1]
        expect(re.search(r"Address:\s*%s\b" % re.escape(vr.ISP_WEB), out.split("Name:", 1)[-1]),
               "the ISP's name through the router: %r" % out[-300:])
        seen, wan = page_through_nat(b), b.nvram("wan_ipaddr")
        expect(seen == wan, "the ISP saw %s, the router's WAN address is %s" % (seen, wan))
        return "%s is %s; the page came, the ISP saw %s" % (vr.ISP_NAME, vr.ISP_WEB, seen)

    # --- from the ISP's side -------------------------------------------

    def listening_router(self):
        """A listener on every free well-known port of the router, so that a
        probe shows what the firewall lets through, not which daemons run."""
        pidfile = "/tmp/.vrouter-listen.pid"
        self.bed.sh("router", "rm -f %s" % pidfile, env=self.bed.host_env())
        self.bed.spawn("router", "exec %s %s listen %s %s" % (PY, PROBE, pidfile, ",".join(map(str, PORTS))))
        pid = wait_for(10, lambda: self.bed.sh("router", "cat %s 2>/dev/null || true" % pidfile,
                                                env=self.bed.host_env())[1].strip())
        expect(pid, "the listener in the router did not start")
        return int(pid)

    def closed_v4(self):
        b = self.bed
        wan, lan = b.nvram("wan_ipaddr"), b.nvram("lan_ipaddr")
        pid = self.listening_router()
        try:
            inside = scan(b, "lan", [lan], [53, 80])["tcp " + lan]
            expect(inside == [53, 80], "the listeners do not answer from the LAN: %s" % inside)
            # Straight at the LAN address too, as a host that routes there.
            b.sh("isp", "ip route replace 192.168.1.0/24 via %s" % wan)
            found = {k: v for k, v in scan(b, "isp", [wan, lan]).items() if v}
            for addr in (wan, lan):
                if b.sh("isp", "ping -c 1 -W 1 %s" % addr, check=False)[0] == 0:
                    found["ping %s" % addr] = "answered"
        finally:
            b.sh("isp", "ip route del 192.168.1.0/24", check=False)
            os.kill(pid, signal.SIGTERM)
        expect(not found, "answered: %s" % answered(found))
        return "%d TCP and UDP ports and ping at %s and %s: nothing answered" % (len(PORTS), wan, lan)

    def rx_packets(self):
        return int(self.bed.sh("router", "cat /sys/class/net/%s/statistics/rx_packets" % vr.ROUTER_WAN_PORT,
                               env=self.bed.host_env())[1])

    def closed_without_address(self):
        """The lease released: the uplink has no address; a host on the
        ISP's link that sends straight to the LAN address gets nothing."""
        b = self.bed
        lan, pid = b.nvram("lan_ipaddr"), self.udhcpc_pid()
        expect(pid, "no DHCP client pid")
        listener = self.listening_router()
        try:
            os.kill(pid, signal.SIGUSR2)
            expect(wait_for(10, lambda: b.nvram("wan_ipaddr") == "0.0.0.0"), "the lease was not released")
            # Without an address the router answers no ARP on its port: the
            # ISP's host is told its MAC, so the probes reach it.
            b.sh("isp", "ip route replace 192.168.1.0/24 dev eth0 && "
                 "ip neigh replace %s lladdr %s dev eth0 nud permanent" % (lan, vr.ROUTER_WAN_MAC))
            before = self.rx_packets()
            found = {k: v for k, v in scan(b, "isp", [lan]).items() if v}
            if b.sh("isp", "ping -c 1 -W 1 %s" % lan, check=False)[0] == 0:
                found["ping %s" % lan] = "answered"
            arrived = self.rx_packets() - before
            expect(arrived >= len(PORTS), "only %d packets reached the router's port" % arrived)
        finally:
            b.sh("isp", "ip route del 192.168.1.0/24; ip neigh del %s dev eth0" % lan, check=False)
            os.kill(listener, signal.SIGTERM)
            # The uplink back: a new lease, processed.
            os.kill(pid, signal.SIGUSR1)
        back = wait_for(20, lambda: b.nvram("wan_ipaddr") not in ("", "0.0.0.0") and b.nvram("dhcpc_done") == "1",
                        step=0.1)
        expect(not found, "answered: %s" % answered(found))
        expect(back, "the uplink did not come back after the release")
        return "%d TCP and UDP ports and ping at %s (%d packets in): nothing answered; the lease came back" % (
            len(PORTS), lan, arrived)

    def scan_v6(self):
        """What answers from the ISP at the router's WAN port over IPv6: its
        addresses (link-local ones with the ISP's scope) and all nodes of the
        link. Returns (addresses, found)."""
        b = self.bed
        out = b.sh("router", "ip -6 -o addr show dev %s" % vr.ROUTER_WAN_PORT, env=b.host_env())[1]
        addrs = [w.split("/")[0] for w in out.split() if "/" in w and ":" in w]
        pid = self.listening_router()
        found = {}
        try:
            targets = [a + "%eth0" if a.startswith("fe80") else a for a in addrs]
            if targets:
                found = {k: v for k, v in scan(b, "isp", targets).items() if v}
            own = b.sh("isp", "ip -6 -o addr show dev eth0 scope link", check=False)[1].split()
            own = [a.split("/")[0] for a in own if a.startswith("fe80")]
            replies = b.sh("isp", "ping -6 -c 2 -W 1 ff02::1%%eth0 2>/dev/null | grep 'bytes from' || true",
                           check=False)[1]
            if [ln for ln in replies.splitlines() if not any(o in ln for o in own + [vr.ISP_ADDR6])]:
                found["ping ff02::1"] = "answered"
        finally:
            os.kill(pid, signal.SIGTERM)
        return addrs, found

    def closed_v6(self):
        """With the defaults (IPv6 off) the WAN port has no IPv6 address;
        switched on it has its link-local one, and the IPv6 ruleset keeps
        that closed too."""
        b = self.bed
        expect(b.nvram("ipv6_enable") == "0", "ipv6_enable is %r by default" % b.nvram("ipv6_enable"))
        addrs, found = self.scan_v6()
        expect(not addrs and not found, "IPv6 off, addresses %s: %s" % (addrs or "none", answered(found)))
        b.set(["ipv6_enable=1", "--restart", "ipv6", "firewall"])
        try:
            # The link-local address, once its duplicate check is over.
            wait_for(5, lambda: "fe80" in b.sh("router", "ip -6 -o addr show dev %s scope link -tentative"
                                               % vr.ROUTER_WAN_PORT, env=b.host_env())[1])
            on, found = self.scan_v6()
        finally:
            b.set(["ipv6_enable=0", "--restart", "ipv6", "firewall"])
        expect(any(a.startswith("fe80") for a in on), "IPv6 on, but no link-local address on the WAN port")
        expect(not found, "IPv6 on, addresses %s: %s" % (", ".join(on), answered(found)))
        return "IPv6 off: no address on the WAN port; on: %s, nothing answered" % ", ".join(on)

    def port_forward(self):
        b = self.bed
        wan, lan_host = b.nvram("wan_ipaddr"), last_lease(b).get("ip")
        b.spawn("lan", "exec %s %s serve %d lan-host" % (PY, PROBE, LAN_SERVER_PORT))
        expect(wait_for(5, lambda: scan(b, "lan", ["127.0.0.1"], [LAN_SERVER_PORT])["tcp 127.0.0.1"]),
               "the LAN host's server did not start")
        before = fetch(b, "isp", wan, FORWARD_PORT)
        expect("lan-host" not in before, "reached without a forward")
        spec = "vrouter:on:tcp:%d>%s:%d" % (FORWARD_PORT, lan_host, LAN_SERVER_PORT)
        b.set(["forward_spec=" + spec, "--restart", "firewall"])
        with_it = fetch(b, "isp", wan, FORWARD_PORT)
        b.set(["forward_spec=", "--restart", "firewall"])
        after = fetch(b, "isp", wan, FORWARD_PORT)
        expect(with_it.startswith("lan-host from %s" % vr.ISP_ADDR),
               "with forward_spec=%s the ISP got %r" % (spec, with_it))
        expect("lan-host" not in after, "still reached after the forward was removed")
        return "%s:%d reaches %s:%d only while forwarded" % (wan, FORWARD_PORT, lan_host, LAN_SERVER_PORT)

    def remote_management(self):
        b = self.bed
        url = "http://%s:%s/" % (b.nvram("wan_ipaddr"), b.nvram("http_wanport"))
        expect(wget(b, "isp", url, 2) == "", "the web interface answers the WAN by default")
        b.set(["remote_management=1", "--restart", "firewall"])
        opened = wget(b, "isp", url)
        b.set(["remote_management=0", "--restart", "firewall"])
        closed = wget(b, "isp", url, 2)
        expect("Norvane virtual router" in opened, "with remote_management=1: %r" % opened[:200])
        expect(closed == "", "still open after remote_management=0")
        return "%s: closed, open with remote_management=1, closed again" % url

    # --- the uplink ----------------------------------------------------

    def udhcpc_pid(self):
        out = self.bed.sh("router", "cat /var/run/udhcpc.pid 2>/dev/null || true", env=self.bed.host_env())[1]
        return int(out) if out.strip().isdigit() else None

    def expires(self):
        out = self.bed.sh("router", "cat /tmp/udhcpc.expires 2>/dev/null || true", env=self.bed.host_env())[1]
        return out.strip()

    def renew(self):
        b = self.bed
        wan, pid, before = b.nvram("wan_ipaddr"), self.udhcpc_pid(), self.expires()
        expect(pid, "no DHCP client pid")
        acks = b.read("isp", "dnsmasq.log").count("DHCPACK(eth0) %s" % wan)
        time.sleep(1.1)  # the expiry is in whole seconds
        os.kill(pid, signal.SIGUSR1)
        expect(wait_for(10, lambda: b.read("isp", "dnsmasq.log").count("DHCPACK(eth0) %s" % wan) > acks),
               "the ISP acknowledged no renewal")
        expect(wait_for(5, lambda: self.expires() != before), "the lease expiry was not rewritten")
        expect(b.nvram("wan_ipaddr") == wan and b.nvram("wanup") == "1", "the uplink changed on a renewal")
        return "%s renewed (expiry %s -> %s)" % (wan, before, self.expires())

    def renumbered(self):
        b = self.bed
        old = b.nvram("wan_ipaddr")
        b.isp_up(second=True)
        os.kill(self.udhcpc_pid(), signal.SIGUSR1)
        net2 = ipaddress.ip_network(vr.ISP_ADDR2 + "/24", strict=False)
        # "wanup" stays 1 through the lost lease; "dhcpc_done" says the new
        # one has been processed.
        new = wait_for(20, lambda: (lambda a: a if a != old and ipaddress.ip_address(a) in net2 else None)(
            b.nvram("wan_ipaddr") or "0.0.0.0") and b.nvram("dhcpc_done") == "1", step=0.1)
        new = b.nvram("wan_ipaddr")
        expect(new != old and ipaddress.ip_address(new) in net2 and b.nvram("dhcpc_done") == "1",
               "no new lease processed: WAN address %s, dhcpc_done %r" % (new, b.nvram("dhcpc_done")))
        expect(b.nvram("wanup") == "1", "wanup is not 1 after the new lease")
        seen = page_through_nat(b)
        expect(seen == new, "the ISP saw %s, the new WAN address is %s" % (seen, new))
        return "%s -> %s; the ISP sees %s" % (old, new, seen)

    # --- reboot and down -----------------------------------------------

    def reboot(self):
        b = self.bed
        before = b.comparable_state()
        leases = b.read("lan", "leases.log").count("bound eth0")
        left, took = b.reboot()
        expect(took is not None, "no wanup after the reboot")
        expect(b.wait_lan_lease(15, since=leases), "the LAN host got no lease after the reboot")
        after = b.comparable_state()
        diff = []
        for k in before:
            if isinstance(before[k], list) and before[k] != after[k]:
                gone, new = [x for x in before[k] if x not in after[k]], [x for x in after[k] if x not in before[k]]
                diff.append("%s: %s" % (k, "; ".join(["- " + x for x in gone] + ["+ " + x for x in new]) or "order"))
            elif before[k] != after[k]:
                diff.append("%s: %r -> %r" % (k, before[k], after[k]))
        expect(not diff, "; ".join(diff))
        seen = page_through_nat(b)
        expect(seen == after["wan"], "the ISP saw %s after the reboot" % seen)
        # The stop sequence has no step for some daemons the start sequence
        # starts (the power cycle ends them): said, not failed.
        kept = "; init_stop left %s running" % ", ".join(sorted({c for _, _, c in left})) if left else ""
        return "same WAN %s, LAN lease, ruleset (%d lines) and daemons; wanup after %.2f s%s" % (
            after["wan"], len(after["ruleset"]), took, kept)

    def down_leaves_nothing(self):
        b = self.bed
        # Held open, the namespaces outlive `down` and cannot be mistaken
        # for a newer one that got the same number.
        held = [os.open("/proc/%d/ns/net" % b.holder(r), os.O_RDONLY) for r in vr.ROLES]
        try:
            nets = {(s.st_dev, s.st_ino) for s in map(os.fstat, held)}
            b.down(quiet=True)
            left = []
            for entry in filter(str.isdigit, os.listdir("/proc")):
                try:
                    st = os.stat("/proc/%s/ns/net" % entry)
                    with open("/proc/%s/environ" % entry, "rb") as f:
                        env = f.read()
                except OSError:
                    continue
                if (st.st_dev, st.st_ino) in nets or ("NRV_ROOT=%s\0" % b.root).encode() in env:
                    left.append(int(entry))
        finally:
            for fd in held:
                os.close(fd)
        expect(not left, "still running: %s" % left)
        return "no process of the bed runs, in its namespaces or under its root"

def run_all(bed):
    c = Checks(bed)
    c.check("the LAN host gets a lease from the router's range", c.lan_lease)
    c.check("a reserved MAC gets its address", c.reserved_lease)
    c.check("the LAN host resolves the ISP's name and fetches its page through NAT", c.dns_and_nat)
    c.check("from the ISP nothing answers over IPv4", c.closed_v4)
    c.check("with the uplink's address gone nothing answers either", c.closed_without_address)
    c.check("from the ISP nothing answers over IPv6", c.closed_v6)
    c.check("a port forward reaches the LAN host, only while set", c.port_forward)
    c.check("remote management is closed by default and opens when enabled", c.remote_management)
    c.check("a renewal of the WAN lease goes through the firewall", c.renew)
    c.check("the ISP renumbered: a new WAN address, and the NAT follows", c.renumbered)
    c.check("a reboot comes back with the same state", c.reboot)
    c.check("down leaves no process of the bed", c.down_leaves_nothing)
    print("%d passed, %d failed" % (c.passed, c.failed))
    return c.failed
