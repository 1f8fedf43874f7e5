#!/usr/bin/python3
"""The virtual router's boot against a plain script (run as root).

  bench/vrouter_boot_bench.py [--build DIR] [--runs N]

The program: from the start of `service init_start start` to "wanup" 1 (the
DHCP lease from the ISP processed: address, route, resolver files, dnsmasq
restarted, the firewall loaded). The peer: bench/vrouter_plain_boot.sh,
which starts the same daemons with the same files (the program's
dnsmasq.conf, its two IPv4 rulesets, before the uplink and after, and its
IPv6 ruleset, loaded at both points as the program does) and sets
"wanup" 1 from its DHCP hook. Both run in a freshly powered-on router of
the same bed, and both are timed by the same loop inside the router:
`nvram get wanup` every 5 ms. Prints each run and the medians' ratio.
"""

import argparse
import os
import shutil
import statistics
import sys

BENCH = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(BENCH), "tools"))

import vrouter_bed as vr  # noqa: E402

# Runs `start` in the router and waits for "wanup" 1; prints microseconds.
TIMED = """t0=$(date +%%s%%N)
%s </dev/null >>%s 2>&1
n=0
until [ "$(nvram get wanup)" = 1 ]; do sleep 0.005; n=$((n + 1)); [ $n -lt 5000 ] || exit 1; done
t1=$(date +%%s%%N)
echo $(( (t1 - t0) / 1000 ))
"""


def power_cycle(bed):
    bed.kill_processes(["router"])
    bed.end_holder("router")
    bed.make_router()


def timed(bed, start):
    out = bed.sh("router", TIMED % (start, bed.at("console.log")), timeout=60)[1]
    return int(out.split()[-1]) / 1e6


def program_run(bed):
    power_cycle(bed)
    record = {"NRV_SYS": "record", "NRV_RECORD_COMMANDS": "1"}
    for row in ("devinit", "sysinit"):
        bed.service(row, "start", extra_env=record)
    for row in ("check_bootfails", "post_sysinit"):
        bed.service(row, "start")
    return timed(bed, "service init_start start")


def keep_files(bed, folder):
    """The program's files of its last boot, for the plain script."""
    os.makedirs(folder, exist_ok=True)
    # .ipt.prev: the ruleset loaded before the uplink, saved before the
    # uplink's load replaced it. The IPv6 ruleset: its last one, loaded
    # both times (the program loads one before and one after the uplink).
    for src, dst in (("/tmp/dnsmasq.conf", "dnsmasq.conf"), ("/etc/rfc6761.conf", "rfc6761.conf"),
                     ("/tmp/.ipt", "ipt.final"), ("/tmp/.ipt.prev", "ipt.prewan"), ("/tmp/.ipt6", "ipt6")):
        bed.sh("router", "cp %s %s" % (src, os.path.join(folder, dst)), env=bed.host_env())
    for name in ("vrouter_plain_boot.sh", "vrouter_plain_hook.sh"):
        shutil.copy(os.path.join(BENCH, name), folder)


def plain_run(bed, folder):
    power_cycle(bed)
    bed.sh("router", "nvram set wanup=0")
    return timed(bed, "sh %s %s" % (os.path.join(folder, "vrouter_plain_boot.sh"), folder))


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default=os.environ.get("NRV_BUILD") or os.path.join(vr.REPO, "build"))
    ap.add_argument("--runs", type=int, default=7)
    a = ap.parse_args()
    if os.geteuid() != 0:
        print("vrouter_boot_bench: needs root (network namespaces); skipped")
        return 0
    bed = vr.Bed("bench", os.path.abspath(a.build))
    bed.down(quiet=True)
    if bed.up() != 0:
        return 1
    folder = bed.at("plain")
    program, plain = [], []
    try:
        keep_files(bed, folder)
        for i in range(a.runs):
            program.append(program_run(bed))
            plain.append(plain_run(bed, folder))
            print("run %d: init_start to wanup %.3f s, plain script %.3f s" % (i + 1, program[-1], plain[-1]),
                  flush=True)
    finally:
        bed.down(quiet=True)
    p, q = statistics.median(program), statistics.median(plain)
    pairs = statistics.median(a / b for a, b in zip(program, plain))
    print("median: init_start to wanup %.3f s, plain script %.3f s, ratio %.2f; median ratio of the pairs %.2f "
          "(goal <= 1.5)" % (p, q, p / q, pairs))
    # The row of bench/run's goal table (see bench/bench_util.h, figure()).
    table = os.environ.get("NRV_BENCH_TABLE")
    if table:
        with open(table, "a") as f:
            f.write('boot: init_start to "wanup" 1\t%.3f\ta plain script starting the same daemons\t%.3f\t'
                    'ratio\t1.5\tus\n' % (p * 1e6, q * 1e6))
    return 0


if __name__ == "__main__":
    sys.exit(main())
