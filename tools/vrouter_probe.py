"""Small network helpers `vrouter test` runs inside a bed's namespaces.

  vrouter_probe.py scan ADDRS PORTS    for each address, the TCP ports that
                                       accept a connection and the UDP ports
                                       that answer a datagram in any way (a
                                       reply, or an ICMP refusal)
  vrouter_probe.py listen PIDFILE PORTS
                                       listen on every free TCP and UDP port of
                                       PORTS (IPv4 and IPv6); answer everything
  vrouter_probe.py serve PORT TEXT     a TCP server that writes TEXT and the
                                       peer's address to each connection
  vrouter_probe.py fetch ADDR PORT     connect, print what the server says

ADDRS and PORTS are comma lists; an address may be an IPv6 link-local
address with its scope ("fe80::1%eth0"). A scan sends to every port at once
and waits 1.5 s in all.
"""

import os
import resource
import selectors
import socket
import sys
import time

WAIT = 1.5
# A DNS query: any UDP service may answer it.
QUERY = bytes.fromhex("123401000001000000000000076578616d706c650000010001")


def more_files():
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    try:
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, 8192), hard))
    except (ValueError, OSError):
        pass
    return max(100, resource.getrlimit(resource.RLIMIT_NOFILE)[0] - 64)


def where(addr, kind):
    fam = socket.AF_INET6 if ":" in addr else socket.AF_INET
    return fam, socket.getaddrinfo(addr, 1, fam, kind)[0][4]


def scan(addrs, ports):
    """TCP and UDP to every port of every address at once; prints one line
    per kind and address: "tcp ADDR PORT..." (the ports that answered)."""
    batch = more_files()
    work = [(kind, addr, p) for addr in addrs for kind in ("tcp", "udp") for p in ports]
    found = {(kind, addr): [] for addr in addrs for kind in ("tcp", "udp")}
    for at in range(0, len(work), batch):
        sel = selectors.DefaultSelector()
        for kind, addr, p in work[at:at + batch]:
            stype = socket.SOCK_STREAM if kind == "tcp" else socket.SOCK_DGRAM
            fam, to = where(addr, stype)
            s = socket.socket(fam, stype)
            s.setblocking(False)
            try:
                s.connect((to[0], p) + tuple(to[2:]))
                if kind == "udp":
                    s.send(QUERY)
            except BlockingIOError:
                pass
            except OSError:
                s.close()
                continue
            sel.register(s, selectors.EVENT_WRITE if kind == "tcp" else selectors.EVENT_READ, (kind, addr, p))
        end = time.time() + WAIT
        while sel.get_map() and time.time() < end:
            for key, _ in sel.select(max(0.0, end - time.time())):
                s, (kind, addr, p) = key.fileobj, key.data
                if kind == "tcp":
                    if s.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR) == 0:
                        found[(kind, addr)].append(p)
                else:
                    try:
                        s.recv(2048)
                    except ConnectionRefusedError:
                        pass
                    except OSError:
                        continue
                    found[(kind, addr)].append(p)
                sel.unregister(s)
                s.close()
        for key in list(sel.get_map().values()):
            key.fileobj.close()
    for (kind, addr), got in found.items():
        print(kind, addr, *sorted(got))


def listen(pidfile, ports):
    more_files()
    sel = selectors.DefaultSelector()
    for p in ports:
        for kind in (socket.SOCK_STREAM, socket.SOCK_DGRAM):
            s = socket.socket(socket.AF_INET6, kind)
            s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)
            s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            try:
                s.bind(("::", p))
                if kind == socket.SOCK_STREAM:
                    s.listen(16)
            except OSError:
                s.close()
                continue
            s.setblocking(False)
            sel.register(s, selectors.EVENT_READ, kind)
    with open(pidfile + ".new", "w") as f:
        f.write(str(os.getpid()))
    os.rename(pidfile + ".new", pidfile)
    while True:
        for key, _ in sel.select():
            s = key.fileobj
            try:
                if key.data == socket.SOCK_STREAM:
                    s.accept()[0].close()
                else:
                    _, peer = s.recvfrom(2048)
                    s.sendto(b"answer", peer)
            except OSError:
                pass


def serve(port, text):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("0.0.0.0", port))
    s.listen(16)
    while True:
        c, peer = s.accept()
        try:
            c.sendall(("%s from %s\n" % (text, peer[0])).encode())
        except OSError:
            pass
        c.close()


def fetch(addr, port):
    fam, to = where(addr, socket.SOCK_STREAM)
    s = socket.socket(fam, socket.SOCK_STREAM)
    s.settimeout(WAIT)
    try:
        s.connect((to[0], port) + tuple(to[2:]))
        print(s.recv(4096).decode(errors="replace"), end="")
    except OSError as e:
        print("no connection: %s" % e)
        return 1
    return 0


def main(argv):
    verb = argv[1] if len(argv) > 1 else ""
    if verb == "scan" and len(argv) == 4:
        scan(argv[2].split(","), [int(p) for p in argv[3].split(",")])
    elif verb == "listen" and len(argv) == 4:
        listen(argv[2], [int(p) for p in argv[3].split(",")])
    elif verb == "serve" and len(argv) == 4:
        serve(int(argv[2]), argv[3])
    elif verb == "fetch" and len(argv) == 4:
        return fetch(argv[2], int(argv[3]))
    else:
        print(__doc__, file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
