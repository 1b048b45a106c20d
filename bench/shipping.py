#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# Shipping, end to end: a burst of lines written by qlog, read by a shipper
# rsyslogd, sent over RELP with TLS to a collector rsyslogd and written by
# qlog-collect. Both daemons run the shipped configurations in the
# foreground on 127.0.0.1 with certificates made for the run. Measured from
# the start of qlog to the copy being byte for byte the host's file; the
# baseline is qlog writing the same burst with no shipper running. Each
# confirmed line is a round trip between the collector's rsyslogd and
# qlog-collect; the second case keeps the collector's rsyslogd (and so
# qlog-collect) on one core, where a round trip needs no sleeping core to
# wake up.
#
#   bench/shipping.py BIN_DIR RSYSLOG_ROOT [--lines N] [--runs N] [--cpu N]
import argparse
import ctypes
import os
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
CONFIGS = os.path.join(HERE, "..", "integrations", "rsyslog")


def replace_once(text, old, new):
    if text.count(old) != 1:
        sys.exit(f"shipping bench: the shipped configuration no longer has {old!r}")
    return text.replace(old, new)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def certificates(folder):
    def run(*args):
        subprocess.run(["openssl", *args], check=True, capture_output=True)
    key = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    run("req", "-x509", *key, "-keyout", f"{folder}/ca-key.pem", "-out", f"{folder}/ca.pem",
        "-days", "2", "-subj", "/CN=bench ca")
    for serial, name in enumerate(["collector.bench", "host.bench"], start=1):
        with open(f"{folder}/{name}.ext", "w") as ext:
            ext.write(f"subjectAltName=DNS:{name}\nextendedKeyUsage=serverAuth,clientAuth\n")
        run("req", *key, "-keyout", f"{folder}/{name}-key.pem", "-out", f"{folder}/{name}.csr",
            "-subj", f"/CN={name}")
        run("x509", "-req", "-in", f"{folder}/{name}.csr", "-CA", f"{folder}/ca.pem",
            "-CAkey", f"{folder}/ca-key.pem", "-set_serial", str(serial), "-out",
            f"{folder}/{name}.pem", "-days", "2", "-extfile", f"{folder}/{name}.ext")


PR_SET_PDEATHSIG = 1  # from <sys/prctl.h>


def start(rsyslog_root, folder, config, cpu=None):
    os.makedirs(f"{folder}/work", exist_ok=True)
    with open(f"{folder}/rsyslog.conf", "w") as out:
        out.write(f'global(workDirectory="{folder}/work")\n{config}')
    libraries = os.path.join(rsyslog_root, "usr/lib", os.uname().machine + "-linux-gnu")
    env = {k: v for k, v in os.environ.items() if k not in ("NOTIFY_SOCKET", "LD_LIBRARY_PATH")}
    env["LD_LIBRARY_PATH"] = libraries
    output = open(f"{folder}/output", "ab")
    return subprocess.Popen(
        [f"{rsyslog_root}/usr/sbin/rsyslogd", "-n", "-f", f"{folder}/rsyslog.conf", "-i",
         f"{folder}/pid", "-M", f"{libraries}/rsyslog"],
        env=env, stdout=output, stderr=output, start_new_session=True,
        preexec_fn=lambda: child_setup(cpu))


def child_setup(cpu):
    # A bench stopped abruptly (killed, or its terminal gone) must leave no
    # daemon behind: each one dies with the bench, as in the tests.
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)
    if cpu is not None:
        os.sched_setaffinity(0, {cpu})


def wait_until(done, timeout=120):
    end = time.monotonic() + timeout
    while not done():
        if time.monotonic() > end:
            return False
        time.sleep(0.005)
    return True


def listening(port):
    local = "0100007F:%04X" % port
    with open("/proc/net/tcp") as table:
        return any(f[1] == local and f[3] == "0A" for f in (l.split() for l in table) if len(f) > 3)


def cpu_seconds(pid):
    """The CPU time of a process's threads so far (schedstat), None where the
    system does not keep it."""
    total = 0
    try:
        for tid in os.listdir(f"/proc/{pid}/task"):
            with open(f"/proc/{pid}/task/{tid}/schedstat") as stat:
                total += int(stat.read().split()[0])
    except (OSError, ValueError, IndexError):
        return None
    return total / 1e9


def children(pid):
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as stat:
                    if int(stat.read().rsplit(")", 1)[1].split()[1]) == pid:
                        found.append(int(entry))
            except (OSError, ValueError, IndexError):
                pass
    return found


def cpu_by_part(daemons):
    """CPU seconds of the collector's rsyslogd, qlog-collect and the shipper's
    rsyslogd."""
    collector, shipper = daemons
    collect = children(collector.pid)
    parts = [cpu_seconds(collector.pid), cpu_seconds(collect[0]) if collect else None,
             cpu_seconds(shipper.pid)]
    return None if None in parts else parts


def one_run(bin_dir, rsyslog_root, scratch, burst, collector_cpu):
    tls = f"{scratch}/tls"
    os.makedirs(tls)
    certificates(tls)
    port = free_port()
    copies = f"{scratch}/copies"
    os.makedirs(copies)
    os.makedirs(f"{scratch}/host/log")
    collector = open(f"{CONFIGS}/quillet-collector.conf").read()
    for old, new in [
            ('name="web1" address="192.0.2.1" port="20514"',
             f'name="host" address="127.0.0.1" port="{port}"'),
            ('["web1.example.org"]', '["host.bench"]'),
            ("/etc/quillet/tls/ca.pem", f"{tls}/ca.pem"),
            ("/etc/quillet/tls/collector.pem", f"{tls}/collector.bench.pem"),
            ("/etc/quillet/tls/collector-key.pem", f"{tls}/collector.bench-key.pem"),
            ("/usr/bin/qlog-collect --longest-line 2096128 /var/lib/quillet/copies",
             f"{bin_dir}/qlog-collect --longest-line 2096128 {copies}"),
            ("/var/log/quillet/collect.log", f"{scratch}/collect.log")]:
        collector = replace_once(collector, old, new)
    shipper = open(f"{CONFIGS}/quillet-shipper.conf").read()
    for old, new in [
            ("/srv/myhost/log/*.log", f"{scratch}/host/log/*.log"),
            ('target="collector.example.org" port="20514"', f'target="127.0.0.1" port="{port}"'),
            ('["collector.example.org"]', '["collector.bench"]'),
            ("/etc/quillet/tls/ca.pem", f"{tls}/ca.pem"),
            ("/etc/quillet/tls/host.pem", f"{tls}/host.bench.pem"),
            ("/etc/quillet/tls/host-key.pem", f"{tls}/host.bench-key.pem")]:
        shipper = replace_once(shipper, old, new)
    daemons = [start(rsyslog_root, f"{scratch}/collector", collector, collector_cpu)]
    try:
        if not wait_until(lambda: listening(port), 30):
            sys.exit("shipping bench: the collector does not listen")
        daemons.append(start(rsyslog_root, f"{scratch}/shipper", shipper))
        # The shipper is ready when it has connected (an empty day file
        # would show nothing): a first line goes through.
        subprocess.run([f"{bin_dir}/qlog", "warmup"], input=b"warm\tup\n",
                       cwd=f"{scratch}/host", check=True, stdout=subprocess.DEVNULL)
        warm = [n for n in os.listdir(f"{scratch}/host/log") if n.startswith("warmup")][0]
        if not wait_until(lambda: same(f"{scratch}/host/log/{warm}", f"{copies}/host/{warm}")):
            sys.exit("shipping bench: the first line did not arrive")
        cpu_before = cpu_by_part(daemons)
        begin = time.monotonic()
        subprocess.run([f"{bin_dir}/qlog", "burst"], input=burst, cwd=f"{scratch}/host",
                       check=True, stdout=subprocess.DEVNULL)
        written = time.monotonic() - begin
        name = [n for n in os.listdir(f"{scratch}/host/log") if n.startswith("burst")][0]
        log, copy = f"{scratch}/host/log/{name}", f"{copies}/host/{name}"
        size = os.path.getsize(log)
        if not wait_until(lambda: os.path.exists(copy) and os.path.getsize(copy) >= size):
            sys.exit("shipping bench: the copy did not complete")
        total = time.monotonic() - begin
        cpu_after = cpu_by_part(daemons)
        if not same(log, copy):
            sys.exit("shipping bench: the copy is not the host's file")
        cpu = None if None in (cpu_before, cpu_after) else [
            a - b for a, b in zip(cpu_after, cpu_before)]
        return written, total, cpu
    finally:
        for daemon in daemons:
            os.killpg(daemon.pid, signal.SIGTERM)
        for daemon in daemons:
            daemon.wait()


def same(a, b):
    try:
        with open(a, "rb") as x, open(b, "rb") as y:
            return x.read() == y.read()
    except FileNotFoundError:
        return False


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("bin_dir")
    parser.add_argument("rsyslog_root")
    parser.add_argument("--lines", type=int, default=100000)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--cpu", type=int, help="the core for the collector in the second case "
                        "(default: the last one this program may use)")
    args = parser.parse_args()
    if args.cpu is None:
        args.cpu = max(os.sched_getaffinity(0))
    args.bin_dir = os.path.abspath(args.bin_dir)
    args.rsyslog_root = os.path.abspath(args.rsyslog_root)
    if not os.path.exists(f"{args.rsyslog_root}/usr/sbin/rsyslogd"):
        print(f"shipping: skipped, rsyslog is not unpacked in {args.rsyslog_root}")
        return
    burst = "".join(f"burst line {i}\tsome text of an ordinary length {i}\n"
                    for i in range(args.lines)).encode()
    cases = [("copy complete at the collector", None),
             (f"  collector on one core ({args.cpu})", args.cpu)]
    results = {cpu: [] for _, cpu in cases}
    # The cases take turns, so that a change in the machine's load falls on both.
    for _ in range(args.runs):
        for _, cpu in cases:
            with tempfile.TemporaryDirectory(prefix="quillet-shipping-bench-") as scratch:
                results[cpu].append(one_run(args.bin_dir, args.rsyslog_root, scratch, burst, cpu))
    written = statistics.median(r[0] for runs in results.values() for r in runs)
    print(f"shipping: a burst of {args.lines} lines, qlog -> rsyslog (imfile, omrelp, TLS) -> "
          f"rsyslog (imrelp, omprog) -> qlog-collect, median of {args.runs} runs")
    print(f"{'case':<38}{'seconds':>10}{'lines/s':>12}{'vs qlog alone':>16}")
    print(f"{'qlog writes the burst (baseline)':<38}{written:>10.3f}{args.lines / written:>12.0f}"
          f"{1.0:>16.2f}")
    for name, cpu in cases:
        total = statistics.median(r[1] for r in results[cpu])
        print(f"{name:<38}{total:>10.3f}{args.lines / total:>12.0f}{total / written:>16.2f}")
        print(f"{'':<4}runs: {', '.join(f'{args.lines / r[1]:.0f}' for r in results[cpu])} "
              f"lines/s")
        # Where the time goes: each part's CPU time during the burst, a line's
        # share. qlog-collect watching for the next line on a core of its own
        # counts that watching too.
        if all(r[2] is not None for r in results[cpu]):
            parts = [statistics.median(r[2][i] for r in results[cpu]) / args.lines * 1e6
                     for i in range(3)]
            print(f"{'':<4}CPU per line: collector's rsyslogd {parts[0]:.1f} us, qlog-collect "
                  f"{parts[1]:.1f} us, shipper's rsyslogd {parts[2]:.1f} us; the line end to "
                  f"end {total / args.lines * 1e6:.1f} us")
    print("target: 50000 lines/s end to end")


if __name__ == "__main__":
    main()
