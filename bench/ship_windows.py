#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# qlog-ship under Wine beside the rsyslog shipper on Linux, in one run: a
# day's file of N lines (75 bytes each, written by qlog beforehand) sent
# over RELP with mutual TLS into qlog-collect on 127.0.0.1, each shipper
# into a collector and a copies folder of its own, the two taking turns.
# Lines/s from the first line's arrival in the copy until the copy is byte
# for byte the file (so Wine's start-up and rsyslog's are not counted), and
# qlog-collect's CPU time a line over the same span (its threads'
# schedstat): what the way a shipper packs its frames into TLS records
# costs the collector.
#
#   bench/ship_windows.py LINUX_BIN WINDOWS_BIN RSYSLOG_ROOT [--lines N] [--runs N]
import argparse
import os
import random
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SHIPPER_CONF = os.path.join(HERE, "..", "integrations", "rsyslog", "quillet-shipper.conf")
WINE_RUN = os.path.join(HERE, "..", "cmake", "wine-run")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def openssl(*args):
    subprocess.run(["openssl", *args], check=True, capture_output=True)


def certificates(folder):
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    openssl("req", "-x509", *ec, "-keyout", f"{folder}/ca-key.pem", "-out", f"{folder}/ca.pem",
            "-days", "2", "-subj", "/CN=bench ca")
    # Wine's PFX import takes RSA keys only: the hosts' keys are RSA.
    for serial, (name, key) in enumerate([("collector.bench", ec),
                                          ("host.bench", ["-newkey", "rsa:2048", "-nodes"])], 1):
        with open(f"{folder}/{name}.ext", "w") as ext:
            ext.write(f"subjectAltName=DNS:{name}\nextendedKeyUsage=serverAuth,clientAuth\n")
        openssl("req", *key, "-keyout", f"{folder}/{name}-key.pem", "-out",
                f"{folder}/{name}.csr", "-subj", f"/CN={name}")
        openssl("x509", "-req", "-in", f"{folder}/{name}.csr", "-CA", f"{folder}/ca.pem",
                "-CAkey", f"{folder}/ca-key.pem", "-set_serial", str(serial), "-out",
                f"{folder}/{name}.pem", "-days", "2", "-extfile", f"{folder}/{name}.ext")
    openssl("pkcs12", "-export", "-passout", "pass:", "-inkey", f"{folder}/host.bench-key.pem",
            "-in", f"{folder}/host.bench.pem", "-out", f"{folder}/host.bench.pfx")


def listening(port):
    local = "0100007F:%04X" % port
    with open("/proc/net/tcp") as table:
        return any(l.split()[1] == local and l.split()[3] == "0A" for l in table.readlines()[1:])


def wait_until(done, timeout=300):
    end = time.monotonic() + timeout
    while not done():
        if time.monotonic() > end:
            sys.exit("ship bench: timed out")
        time.sleep(0.005)


def collector_cpu(pid):
    """The CPU seconds of all the process's threads so far (schedstat)."""
    total = 0
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/schedstat") as stat:
                total += int(stat.read().split()[0])
        except (OSError, ValueError, IndexError):
            pass
    return total / 1e9


def collector(linux_bin, folder, tls, port):
    os.makedirs(f"{folder}/copies")
    with open(f"{folder}/collect.toml", "w") as f:
        f.write(f'root = "{folder}/copies"\naddress = "127.0.0.1"\n[tls]\nca = "{tls}/ca.pem"\n'
                f'certificate = "{tls}/collector.bench.pem"\n'
                f'key = "{tls}/collector.bench-key.pem"\n'
                f'[[host]]\nname = "web1"\npeer = "host.bench"\nport = {port}\n')
    out = open(f"{folder}/collect.err", "ab")
    process = subprocess.Popen([f"{linux_bin}/qlog-collect", f"{folder}/collect.toml"],
                               stdout=out, stderr=out)
    wait_until(lambda: listening(port), 30)
    return process


def windows_shipper(windows_bin, folder, tls, port, log):
    z = lambda p: "Z:" + p.replace("/", "\\")
    with open(f"{folder}/ship.toml", "w") as f:
        f.write(f'collector = "127.0.0.1"\nport = {port}\nstate = \'{z(folder)}\\ship.state\'\n'
                f"[tls]\nca = '{z(tls)}\\ca.pem'\npeer = \"collector.bench\"\n"
                f"pfx = '{z(tls)}\\host.bench.pfx'\n[[folder]]\npath = '{z(log)}'\n")
    out = open(f"{folder}/ship.err", "ab")
    return subprocess.Popen([WINE_RUN, f"{windows_bin}/qlog-ship.exe", "run",
                             f"{folder}/ship.toml"], stdout=out, stderr=out,
                            stdin=subprocess.DEVNULL)


def rsyslog_shipper(rsyslog_root, folder, tls, port, log):
    config = open(SHIPPER_CONF).read()
    for old, new in [('File="/srv/myhost/log/*.log"', f'File="{log}/*.log"'),
                     ('target="collector.example.org" port="20514"',
                      f'target="127.0.0.1" port="{port}"'),
                     ('["collector.example.org"]', '["collector.bench"]'),
                     ("/etc/quillet/tls/ca.pem", f"{tls}/ca.pem"),
                     ("/etc/quillet/tls/host.pem", f"{tls}/host.bench.pem"),
                     ("/etc/quillet/tls/host-key.pem", f"{tls}/host.bench-key.pem")]:
        if config.count(old) != 1:
            sys.exit(f"ship bench: the shipped configuration no longer has {old!r}")
        config = config.replace(old, new)
    os.makedirs(f"{folder}/work")
    with open(f"{folder}/rsyslog.conf", "w") as f:
        f.write(f'global(workDirectory="{folder}/work")\n{config}')
    libraries = os.path.join(rsyslog_root, "usr/lib", os.uname().machine + "-linux-gnu")
    env = {k: v for k, v in os.environ.items() if k not in ("NOTIFY_SOCKET", "LD_LIBRARY_PATH")}
    env["LD_LIBRARY_PATH"] = libraries
    out = open(f"{folder}/rsyslog.out", "ab")
    return subprocess.Popen([f"{rsyslog_root}/usr/sbin/rsyslogd", "-n", "-f",
                             f"{folder}/rsyslog.conf", "-i", f"{folder}/pid", "-M",
                             f"{libraries}/rsyslog"], env=env, stdout=out, stderr=out)


def one_run(kind, args, scratch, tls, log, name, expected):
    folder = tempfile.mkdtemp(prefix=kind + "-", dir=scratch)
    port = free_port()
    collect = collector(args.linux_bin, folder, tls, port)
    ship = (windows_shipper(args.windows_bin, folder, tls, port, log) if kind == "qlog-ship"
            else rsyslog_shipper(args.rsyslog_root, folder, tls, port, log))
    copy = f"{folder}/copies/web1/{name}"
    try:
        wait_until(lambda: os.path.exists(copy))
        first = time.monotonic()
        cpu_before = collector_cpu(collect.pid)
        wait_until(lambda: os.path.getsize(copy) >= len(expected))
        seconds = time.monotonic() - first
        cpu = collector_cpu(collect.pid) - cpu_before
        with open(copy, "rb") as f:
            if f.read() != expected:
                sys.exit(f"ship bench: {kind}'s copy is not the file")
    finally:
        ship.kill()
        ship.wait()
        collect.kill()
        collect.wait()
    lines = expected.count(b"\n")
    return lines / seconds, cpu / lines * 1e6


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("linux_bin")
    parser.add_argument("windows_bin")
    parser.add_argument("rsyslog_root")
    parser.add_argument("--lines", type=int, default=200000)
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    scratch = tempfile.mkdtemp(prefix="ship-bench-")
    try:
        tls = f"{scratch}/tls"
        os.makedirs(tls)
        certificates(tls)
        host = f"{scratch}/host"
        os.makedirs(host)
        rng = random.Random(1)
        text = "".join("request %08d served in %d ms\tweb\n" % (i, rng.randint(1, 999))
                       for i in range(args.lines))
        subprocess.run([f"{args.linux_bin}/qlog", "bench"], input=text.encode(), cwd=host,
                       stdout=subprocess.DEVNULL, check=True)
        name = os.listdir(f"{host}/log")[0]
        with open(f"{host}/log/{name}", "rb") as f:
            expected = f.read()
        rates = {"qlog-ship": [], "rsyslog": []}
        for _ in range(args.runs):
            for kind in rates:
                rates[kind].append(one_run(kind, args, scratch, tls, f"{host}/log", name,
                                           expected))
        print(f"shipping one day's file of {expected.count(10)} lines "
              f"({len(expected)} bytes) into qlog-collect over RELP with mutual TLS, "
              f"{args.runs} runs each, lines/s from the first line's arrival to the last, "
              f"and qlog-collect's CPU a line meanwhile:")
        median = {kind: statistics.median(r[0] for r in runs) for kind, runs in rates.items()}
        for kind, label in [("qlog-ship", "qlog-ship.exe under Wine (Schannel)"),
                            ("rsyslog", "rsyslog shipper on Linux (imfile, omrelp, OpenSSL)")]:
            runs = ", ".join(f"{r[0]:,.0f}" for r in rates[kind])
            cpu = statistics.median(r[1] for r in rates[kind])
            print(f"  {label:55s} median {median[kind]:>9,.0f}   {cpu:5.2f} us/line   ({runs})")
        ratio = median["qlog-ship"] / median["rsyslog"]
        print(f"  qlog-ship / rsyslog: {ratio:.2f} (target: at least 1)")
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
