#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# Shipping, end to end, for a fleet on one machine: 1, 2, 4 and 8 hosts,
# each its own rsyslogd running the shipped shipper configuration, each
# writing a burst of lines with qlog at once, all sending over RELP with TLS
# to one qlog-collect (a lane per host). Measured from the start of the
# bursts until every copy is byte for byte its host's file: the lines a
# second of the whole fleet, and qlog-collect's CPU time a line (its
# threads' schedstat). Both durability settings; the cases take turns, so
# that a change in the machine's load falls on all of them.
#
# One host's ceiling may be its shipper's: the busiest thread of each
# shipper rsyslogd is shown as the share of the time it was on a core
# (100 % means the shipper itself was the limit).
#
#   bench/shipping.py BIN_DIR RSYSLOG_ROOT [--lines N] [--runs N]
#                     [--hosts 1,2,4,8] [--durability written,synced]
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
PR_SET_PDEATHSIG = 1  # from <sys/prctl.h>


def replace_once(text, old, new):
    if text.count(old) != 1:
        sys.exit(f"shipping bench: the shipped configuration no longer has {old!r}")
    return text.replace(old, new)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def certificates(folder, names):
    def run(*args):
        subprocess.run(["openssl", *args], check=True, capture_output=True)
    key = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    run("req", "-x509", *key, "-keyout", f"{folder}/ca-key.pem", "-out", f"{folder}/ca.pem",
        "-days", "2", "-subj", "/CN=bench ca")
    for serial, name in enumerate(names, start=1):
        with open(f"{folder}/{name}.ext", "w") as ext:
            ext.write(f"subjectAltName=DNS:{name}\nextendedKeyUsage=serverAuth,clientAuth\n")
        run("req", *key, "-keyout", f"{folder}/{name}-key.pem", "-out", f"{folder}/{name}.csr",
            "-subj", f"/CN={name}")
        run("x509", "-req", "-in", f"{folder}/{name}.csr", "-CA", f"{folder}/ca.pem",
            "-CAkey", f"{folder}/ca-key.pem", "-set_serial", str(serial), "-out",
            f"{folder}/{name}.pem", "-days", "2", "-extfile", f"{folder}/{name}.ext")


def child_setup():
    # A bench stopped abruptly must leave no daemon behind.
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


def start_rsyslog(rsyslog_root, folder, config):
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
        env=env, stdout=output, stderr=output, start_new_session=True, preexec_fn=child_setup)


def wait_until(done, timeout=300):
    end = time.monotonic() + timeout
    while not done():
        if time.monotonic() > end:
            return False
        time.sleep(0.002)
    return True


def listening(port):
    local = "0100007F:%04X" % port
    with open("/proc/net/tcp") as table:
        return any(f[1] == local and f[3] == "0A" for f in (l.split() for l in table) if len(f) > 3)


def thread_cpu(pid):
    """Each thread's CPU seconds so far (schedstat), by thread id."""
    threads = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/schedstat") as stat:
                threads[tid] = int(stat.read().split()[0]) / 1e9
        except (OSError, ValueError, IndexError):
            pass
    return threads


def same(a, b):
    try:
        with open(a, "rb") as x, open(b, "rb") as y:
            return x.read() == y.read()
    except FileNotFoundError:
        return False


def size(path):
    try:
        return os.path.getsize(path)
    except OSError:
        return -1


def one_run(args, scratch, hosts, durability, burst):
    tls = f"{scratch}/tls"
    os.makedirs(tls)
    names = [f"host{i}" for i in range(hosts)]
    certificates(tls, ["collector.bench"] + [f"{n}.bench" for n in names])
    copies = f"{scratch}/copies"
    os.makedirs(copies)
    ports = {n: free_port() for n in names}
    config = (f'root = "{copies}"\naddress = "127.0.0.1"\ndurability = "{durability}"\n'
              f'[tls]\nca = "{tls}/ca.pem"\ncertificate = "{tls}/collector.bench.pem"\n'
              f'key = "{tls}/collector.bench-key.pem"\n')
    for n in names:
        config += f'[[host]]\nname = "{n}"\npeer = "{n}.bench"\nport = {ports[n]}\n'
    with open(f"{scratch}/collect.toml", "w") as out:
        out.write(config)
    shipped = open(f"{CONFIGS}/quillet-shipper.conf").read()
    daemons = []
    try:
        collector = subprocess.Popen(
            [f"{args.bin_dir}/qlog-collect", f"{scratch}/collect.toml"],
            stderr=open(f"{scratch}/collect.err", "wb"), start_new_session=True,
            preexec_fn=child_setup)
        daemons.append(collector)
        if not wait_until(lambda: all(listening(p) for p in ports.values()), 30):
            sys.exit("shipping bench: the collector does not listen")
        shippers = {}
        for n in names:
            os.makedirs(f"{scratch}/{n}/log")
            config = shipped
            for old, new in [
                    ("/srv/myhost/log/*.log", f"{scratch}/{n}/log/*.log"),
                    ('target="collector.example.org" port="20514"',
                     f'target="127.0.0.1" port="{ports[n]}"'),
                    ('["collector.example.org"]', '["collector.bench"]'),
                    ("/etc/quillet/tls/ca.pem", f"{tls}/ca.pem"),
                    ("/etc/quillet/tls/host.pem", f"{tls}/{n}.bench.pem"),
                    ("/etc/quillet/tls/host-key.pem", f"{tls}/{n}.bench-key.pem")]:
                config = replace_once(config, old, new)
            shippers[n] = start_rsyslog(args.rsyslog_root, f"{scratch}/{n}/shipper",
                                        f'global(localHostname="{n}")\n{config}')
            daemons.append(shippers[n])
        # Every shipper is connected once a first line of it went through.
        for n in names:
            subprocess.run([f"{args.bin_dir}/qlog", "warmup"], input=b"warm\tup\n",
                           cwd=f"{scratch}/{n}", check=True, stdout=subprocess.DEVNULL)
        for n in names:
            warm = [f for f in os.listdir(f"{scratch}/{n}/log") if f.startswith("warmup")][0]
            if not wait_until(lambda: same(f"{scratch}/{n}/log/{warm}",
                                           f"{copies}/{n}/{warm}"), 60):
                sys.exit("shipping bench: the first line did not arrive")
        collector_before = sum(thread_cpu(collector.pid).values())
        shipper_before = {n: thread_cpu(shippers[n].pid) for n in names}
        begin = time.monotonic()
        writers = [subprocess.Popen([f"{args.bin_dir}/qlog", "burst"], stdin=subprocess.PIPE,
                                    cwd=f"{scratch}/{n}", stdout=subprocess.DEVNULL)
                   for n in names]
        for writer in writers:
            writer.stdin.write(burst)
            writer.stdin.close()
        for writer in writers:
            writer.wait()
        logs = {}
        for n in names:
            name = [f for f in os.listdir(f"{scratch}/{n}/log") if f.startswith("burst")][0]
            logs[n] = (f"{scratch}/{n}/log/{name}", f"{copies}/{n}/{name}")
        sizes = {n: os.path.getsize(log) for n, (log, _) in logs.items()}
        if not wait_until(lambda: all(size(c) >= sizes[n] for n, (_, c) in logs.items())):
            sys.exit("shipping bench: the copies did not complete")
        total = time.monotonic() - begin
        collector_cpu = sum(thread_cpu(collector.pid).values()) - collector_before
        busiest = []
        for n in names:
            after = thread_cpu(shippers[n].pid)
            busiest.append(max(after[t] - shipper_before[n].get(t, 0) for t in after) / total)
        for n, (log, copy) in logs.items():
            if not same(log, copy):
                sys.exit(f"shipping bench: {n}'s copy is not its file")
        return total, collector_cpu, max(busiest)
    finally:
        for daemon in daemons:
            try:
                os.killpg(daemon.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        for daemon in daemons:
            daemon.wait()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("bin_dir")
    parser.add_argument("rsyslog_root")
    parser.add_argument("--lines", type=int, default=200000, help="lines each host writes")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--hosts", default="1,2,4,8")
    parser.add_argument("--durability", default="written,synced")
    args = parser.parse_args()
    args.bin_dir = os.path.abspath(args.bin_dir)
    args.rsyslog_root = os.path.abspath(args.rsyslog_root)
    if not os.path.exists(f"{args.rsyslog_root}/usr/sbin/rsyslogd"):
        print(f"shipping: skipped, rsyslog is not unpacked in {args.rsyslog_root}")
        return
    # About 95 bytes a line in the log, as an ordinary message is.
    burst = "".join(f"burst line {i:07d}\tsome text of an ordinary length, number {i:07d}\n"
                    for i in range(args.lines)).encode()
    cases = [(h, d) for d in args.durability.split(",") for h in map(int, args.hosts.split(","))]
    results = {case: [] for case in cases}
    for _ in range(args.runs):
        for hosts, durability in cases:
            with tempfile.TemporaryDirectory(prefix="quillet-shipping-bench-") as scratch:
                results[(hosts, durability)].append(
                    one_run(args, scratch, hosts, durability, burst))
    print(f"shipping: each host writes {args.lines} lines at once, qlog -> rsyslog (imfile, "
          f"omrelp, TLS) -> qlog-collect; median of {args.runs} runs (lines/s of each run)")
    print(f"{'hosts':>5} {'durability':>10} {'lines/s':>10} {'collector us/line':>18} "
          f"{'busiest shipper thread':>23}  runs")
    for hosts, durability in cases:
        runs = results[(hosts, durability)]
        lines = hosts * args.lines
        rate = statistics.median(lines / r[0] for r in runs)
        cpu = statistics.median(r[1] / lines * 1e6 for r in runs)
        busy = statistics.median(r[2] for r in runs)
        print(f"{hosts:>5} {durability:>10} {rate:>10.0f} {cpu:>18.2f} {busy:>22.0%}  "
              + ", ".join(f"{lines / r[0]:.0f}" for r in runs))
    print("targets: >= 100000 lines/s from one host (or the shipper's own limit), >= 250000 "
          "lines/s with 8 hosts, <= 5 us of collector CPU a line")


if __name__ == "__main__":
    main()
