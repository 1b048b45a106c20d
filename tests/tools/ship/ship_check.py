#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""qlog-ship end to end: a host writing its log with qlog (on Windows
through quillet.dll, under Wine), qlog-ship (the Windows one under Wine,
or the Linux build over plain TCP) sending it, and the real collector,
qlog-collect, on 127.0.0.1 with certificates made for the test by openssl.
Every case checks that the collector's copy is byte for byte the host's
file once the shipper has caught up. Every wait polls; nothing is left
running.

  ship_check.py CASE --ship EXE --qlog EXE --collector EXE --openssl EXE
                --work FOLDER [--runner EMULATOR]
"""
import argparse
import gzip
import os
import random
import shutil
import signal
import socket
import subprocess
import sys
import time

ARGS = None
WINDOWS = False  # the shipper and the host are Windows programs under Wine
STARTED = []  # every process started, killed at the end whatever happened


class Failure(Exception):
    pass


def check(condition, what):
    if not condition:
        raise Failure(what)


def wait_until(done, timeout=60.0, what="a condition"):
    end = time.monotonic() + timeout
    while not done():
        if time.monotonic() > end:
            raise Failure("timed out waiting for " + what)
        time.sleep(0.05)


def native_path(path):
    """The path as the shipper names it: Wine shows the Linux root as Z:."""
    return "Z:" + path.replace("/", "\\") if WINDOWS else path


def toml_string(text):
    return "'" + text + "'"  # literal: no escapes, as Windows paths want


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def run(args, input=None, **kwargs):
    """Runs to its end; its output through files, not pipes: a wineserver
    it starts holds a pipe open long after the program ended."""
    import tempfile
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        result = subprocess.run(args, input=input, stdout=out, stderr=err, **kwargs)
        out.seek(0)
        err.seek(0)
        result.stdout, result.stderr = out.read(), err.read()
    return result


def windows_command(exe, *args):
    return ([ARGS.runner] if ARGS.runner else []) + [exe] + list(args)


# ---- certificates ----------------------------------------------------------

def short_ecdsa_signature(pem):
    """Whether the ECDSA signature on a certificate has an r or s shorter than
    the curve's 32 bytes. Wine 8's crypt32 takes such a signature, about one
    in 128, for a bad one (CERT_TRUST_IS_NOT_SIGNATURE_VALID) where OpenSSL
    and Windows verify it; the tests sign again rather than fail by chance."""
    r = run([ARGS.openssl, "x509", "-in", pem, "-outform", "DER"])
    check(r.returncode == 0, r.stderr.decode())
    der = r.stdout
    # The signature is the certificate's last element: a BIT STRING holding
    # SEQUENCE { INTEGER r, INTEGER s }.
    at = der.rfind(b"\x03", 0, len(der) - 60)
    while at >= 0:
        length = der[at + 1]
        if at + 2 + length == len(der) and der[at + 2] == 0 and der[at + 3] == 0x30:
            break
        at = der.rfind(b"\x03", 0, at)
    if at < 0:
        return False  # not an ECDSA signature of this shape: nothing to judge
    seq = der[at + 3:]
    i = 2
    for _ in range(2):
        check(seq[i] == 0x02, "an ECDSA signature's integer")
        n = seq[i + 1]
        value = seq[i + 2:i + 2 + n].lstrip(b"\x00")
        if len(value) < 32:
            return True
        i += 2 + n
    return False

def der_item(der, at):
    """The tag, the content's start and its end of the DER item at `at`."""
    tag, length, at = der[at], der[at + 1], at + 2
    if length & 0x80:
        count = length & 0x7F
        length = int.from_bytes(der[at:at + count], "big")
        at += count
    return tag, at, at + length


def short_rsa_part(key):
    """Whether an RSA key has a private part shorter than its full length: d
    shorter than the modulus, or a prime, a CRT exponent or the coefficient
    shorter than half of it. Wine 8 keeps a PFX's key so that such a key no
    longer signs (GnuTLS: "Public key signing has failed", the handshake
    SEC_E_INTERNAL_ERROR, every try), where OpenSSL and Windows take it. Of
    600 2048-bit keys of openssl, 24 had a short d and 10 another short
    part; the tests make another key rather than fail by chance."""
    r = run([ARGS.openssl, "pkey", "-in", key, "-traditional", "-outform", "DER"])
    check(r.returncode == 0, r.stderr.decode())
    der = r.stdout
    tag, at, end = der_item(der, 0)
    check(tag == 0x30, "an RSA key's sequence")
    parts = []
    while at < end:
        tag, start, at = der_item(der, at)
        check(tag == 0x02, "an RSA key's integer")
        parts.append(der[start:at].lstrip(b"\x00"))
    check(len(parts) == 9, "an RSA key of two primes")
    _, n, _, d, *halves = parts
    return len(d) < len(n) or any(len(part) < (len(n) + 1) // 2 for part in halves)


class Tls:
    """An authority and certificates it signs, in `folder`."""

    def __init__(self, folder):
        self.folder = folder
        os.makedirs(folder, exist_ok=True)

    def path(self, name):
        return os.path.join(self.folder, name)

    def authority(self, name):
        for _ in range(64):
            r = run([ARGS.openssl, "req", "-x509", "-newkey", "ec", "-pkeyopt",
                     "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                     self.path(name + "-key.pem"), "-out", self.path(name + ".pem"), "-days", "2",
                     "-subj", "/CN=" + name])
            check(r.returncode == 0, r.stderr.decode())
            if not short_ecdsa_signature(self.path(name + ".pem")):
                return
        check(False, "no authority with a full-length signature in 64 tries")

    def certificate(self, authority, name, cn, rsa=False):
        """<name>.pem, <name>-key.pem and <name>.pfx (no password) for `cn`.
        Wine's PFX import takes RSA keys only, so a host's key is RSA."""
        base = self.path(name)
        with open(base + ".ext", "w") as f:
            f.write("subjectAltName=DNS:%s\nextendedKeyUsage=serverAuth,clientAuth\n" % cn)
        key = ["-newkey", "rsa:2048"] if rsa else ["-newkey", "ec", "-pkeyopt",
                                                    "ec_paramgen_curve:prime256v1"]
        for _ in range(64):
            r = run([ARGS.openssl, "req"] + key + ["-nodes", "-keyout", base + "-key.pem",
                                                   "-out", base + ".csr", "-subj", "/CN=" + cn])
            check(r.returncode == 0, r.stderr.decode())
            if not rsa or not short_rsa_part(base + "-key.pem"):
                break
        else:
            check(False, "no RSA key with full-length parts in 64 tries")
        for _ in range(64):
            r = run([ARGS.openssl, "x509", "-req", "-in", base + ".csr", "-CA",
                     self.path(authority + ".pem"), "-CAkey", self.path(authority + "-key.pem"),
                     "-set_serial", str(random.randint(1, 10**9)), "-days", "2", "-extfile",
                     base + ".ext", "-out", base + ".pem"])
            check(r.returncode == 0, r.stderr.decode())
            if not short_ecdsa_signature(base + ".pem"):
                break
        else:
            check(False, "no certificate with a full-length signature in 64 tries")
        r = run([ARGS.openssl, "pkcs12", "-export", "-passout", "pass:", "-inkey",
                 base + "-key.pem", "-in", base + ".pem", "-out", base + ".pfx"])
        check(r.returncode == 0, r.stderr.decode())


# ---- the collector ---------------------------------------------------------

class Collector:
    """The collector the shipper sends to, behind start() and stop(): today
    qlog-collect, the RELP server, one [[host]] for the shipping host."""

    def __init__(self, work, tls, plain=False, certificate="collector", peer="web1.test"):
        self.work = work
        self.port = free_port()
        self.root = os.path.join(work, "copies")
        os.makedirs(self.root, exist_ok=True)
        self.config = os.path.join(work, "collect.toml")
        self.said = os.path.join(work, "collect.err")
        lines = ['root = "%s"' % self.root, 'address = "127.0.0.1"',
                 "longest_line = 2096128"]
        if plain:
            lines.append("plain_tcp = true")
        else:
            lines += ["[tls]", 'ca = "%s"' % tls.path("ca.pem"),
                      'certificate = "%s"' % tls.path(certificate + ".pem"),
                      'key = "%s"' % tls.path(certificate + "-key.pem")]
        lines += ["[[host]]", 'name = "web1"', 'peer = "%s"' % peer, "port = %d" % self.port]
        with open(self.config, "w") as f:
            f.write("\n".join(lines) + "\n")
        self.process = None

    def start(self):
        out = open(self.said, "ab")
        self.process = subprocess.Popen([ARGS.collector, self.config], stdout=out, stderr=out,
                                        stdin=subprocess.DEVNULL)
        STARTED.append(self.process)
        out.close()
        wait_until(lambda: self.listening() or self.process.poll() is not None, 30,
                   "the collector to listen")
        check(self.process.poll() is None, "the collector did not start: " + self.output())

    def listening(self):
        with open("/proc/net/tcp") as table:
            local = "0100007F:%04X" % self.port
            return any(line.split()[1] == local and line.split()[3] == "0A"
                       for line in table.readlines()[1:])

    def stop(self, sig=signal.SIGKILL):
        if self.process is not None and self.process.poll() is None:
            self.process.send_signal(sig)
            self.process.wait(30)
        self.process = None

    def output(self):
        with open(self.said, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def copy(self, name):
        path = os.path.join(self.root, "web1", name)
        if not os.path.exists(path):
            return None
        with open(path, "rb") as f:
            return f.read()


# ---- the host and its shipper ---------------------------------------------

class Host:
    def __init__(self, work):
        self.folder = os.path.join(work, "host")
        self.log = os.path.join(self.folder, "log")
        os.makedirs(self.log, exist_ok=True)
        self.writer = None

    def write(self, lines):
        """One qlog run writing `lines` (bytes, each a message)."""
        r = run(windows_command(ARGS.qlog, "job") if WINDOWS else [ARGS.qlog, "job"],
                input=b"".join(line + b"\n" for line in lines), cwd=self.folder)
        check(r.returncode == 0, "qlog: " + r.stderr.decode("utf-8", "replace"))

    def start_writing(self):
        """A qlog that holds the log open and writes what it is given."""
        self.writer_said = os.path.join(self.folder, "qlog.err")
        with open(self.writer_said, "ab") as err:
            self.writer = subprocess.Popen(
                windows_command(ARGS.qlog, "job") if WINDOWS else [ARGS.qlog, "job"],
                stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=err, cwd=self.folder)
        STARTED.append(self.writer)

    def feed(self, lines):
        self.writer.stdin.write(b"".join(line + b"\n" for line in lines))
        self.writer.stdin.flush()

    def stop_writing(self):
        self.writer.stdin.close()
        status = self.writer.wait(60)
        with open(self.writer_said, "rb") as err:
            check(status == 0, "qlog: " + err.read().decode("utf-8", "replace"))
        self.writer = None

    def files(self):
        return sorted(os.listdir(self.log))

    def contents(self, name):
        path = os.path.join(self.log, name)
        if name.endswith(".gz"):
            with gzip.open(path, "rb") as f:
                return f.read()
        with open(path, "rb") as f:
            return f.read()


class Shipper:
    def __init__(self, work, host, collector, tls, plain=False, pfx="web1", peer="collector.test",
                 extra=""):
        self.work = work
        self.config = os.path.join(work, "ship.toml")
        self.said = os.path.join(work, "ship.err")
        self.state = os.path.join(work, "ship.state")
        lines = ['collector = "127.0.0.1"', "port = %d" % collector.port,
                 "state = " + toml_string(native_path(self.state))]
        if plain:
            lines.append("plain_tcp = true")
        else:
            lines += ["[tls]", "ca = " + toml_string(native_path(tls.path("ca.pem"))),
                      'peer = "%s"' % peer]
            if pfx is not None:
                lines.append("pfx = " + toml_string(native_path(tls.path(pfx + ".pfx"))))
        lines += [extra, "[[folder]]", "path = " + toml_string(native_path(host.log))]
        with open(self.config, "w") as f:
            f.write("\n".join(lines) + "\n")
        self.process = None

    def start(self):
        out = open(self.said, "ab")
        command = (windows_command(ARGS.ship, "run", self.config) if WINDOWS
                   else [ARGS.ship, "run", self.config])
        self.process = subprocess.Popen(command, stdout=out, stderr=out,
                                        stdin=subprocess.DEVNULL)
        STARTED.append(self.process)
        out.close()

    def kill(self):
        """SIGKILL: under Wine the Windows process itself, on the spot."""
        if self.process is not None and self.process.poll() is None:
            self.process.send_signal(signal.SIGKILL)
            self.process.wait(30)
        self.process = None

    def output(self):
        if not os.path.exists(self.said):
            return ""
        with open(self.said, "rb") as f:
            return f.read().decode("utf-8", "replace")


def copies_complete(host, collector):
    for name in host.files():
        copy_name = name[:-3] if name.endswith(".gz") else name
        if collector.copy(copy_name) != host.contents(name):
            return False
    return bool(host.files())


def expect_copies(host, collector, shipper, timeout=90):
    try:
        wait_until(lambda: copies_complete(host, collector), timeout, "the copies")
    except Failure:
        detail = []
        for name in host.files():
            copy = collector.copy(name[:-3] if name.endswith(".gz") else name)
            detail.append("%s: host %d bytes, copy %s" % (
                name, len(host.contents(name)), "none" if copy is None else len(copy)))
        raise Failure("the copies are not the host's files: " + "; ".join(detail) +
                      "\nshipper said:\n" + shipper.output() + "\ncollector said:\n" +
                      collector.output())


def odd_lines(count, seed):
    """Messages with every kind of byte a line can hold: empty ones, CR,
    tabs, control bytes, bytes above 0x7F."""
    rng = random.Random(seed)
    alphabet = bytes(b for b in range(256) if b != 0x0A)
    lines = []
    for i in range(count):
        kind = i % 5
        if kind == 0:
            lines.append(b"")
        elif kind == 1:
            lines.append(b"plain %d\ttab" % i)
        elif kind == 2:
            lines.append(b"cr \r inside %d\r" % i)
        else:
            lines.append(bytes(rng.choice(alphabet) for _ in range(rng.randint(1, 120))))
    return lines


def numbered(prefix, count):
    return [b"%s %d\t%s" % (prefix, i, prefix) for i in range(count)]


# ---- the cases --------------------------------------------------------------

def setup(work, plain=None):
    tls = Tls(os.path.join(work, "tls"))
    if plain is None:
        plain = not WINDOWS
    if not plain:
        tls.authority("ca")
        tls.certificate("ca", "collector", "collector.test")
        tls.certificate("ca", "web1", "web1.test", rsa=True)
    return tls, plain


def case_busy_log_arrives_byte_exact(work):
    tls, plain = setup(work)
    collector = Collector(work, tls, plain)
    collector.start()
    host = Host(work)
    shipper = Shipper(work, host, collector, tls, plain)
    host.write(numbered(b"before", 100))
    shipper.start()
    # The host holds its log open and writes in bursts while it is shipped.
    host.start_writing()
    for burst in range(20):
        host.feed(odd_lines(500, burst))
        time.sleep(0.05)
    host.stop_writing()
    expect_copies(host, collector, shipper)
    shipper.kill()
    collector.stop(signal.SIGTERM)
    check("refused" not in collector.output().replace("0 refused", ""), collector.output())


def case_shipper_killed_at_many_points(work):
    tls, plain = setup(work)
    collector = Collector(work, tls, plain)
    collector.start()
    host = Host(work)
    shipper = Shipper(work, host, collector, tls, plain)
    rng = random.Random(7)
    host.start_writing()
    for kill in range(8):
        shipper.start()
        host.feed(numbered(b"burst%d" % kill, 3000))
        time.sleep(rng.uniform(0.3, 2.5))
        shipper.kill()
    host.feed(numbered(b"after", 100))
    host.stop_writing()
    shipper.start()
    expect_copies(host, collector, shipper)
    shipper.kill()
    collector.stop(signal.SIGTERM)


def case_collector_down_while_host_writes(work):
    tls, plain = setup(work)
    collector = Collector(work, tls, plain)
    collector.start()
    host = Host(work)
    shipper = Shipper(work, host, collector, tls, plain)
    shipper.start()
    host.start_writing()
    host.feed(numbered(b"first", 5000))
    wait_until(lambda: (collector.copy(host.files()[0]) or b"").count(b"\n") > 1000, 60,
               "part of the burst at the collector")
    collector.stop(signal.SIGKILL)
    down = time.monotonic()
    while time.monotonic() - down < 10:
        host.feed(numbered(b"down", 200))
        time.sleep(0.2)
    collector.start()
    host.feed(numbered(b"back", 100))
    host.stop_writing()
    expect_copies(host, collector, shipper)
    said = shipper.output()
    check("trying again" in said, said)
    shipper.kill()
    collector.stop(signal.SIGTERM)


def case_stopped_and_killed_while_collector_away(work):
    """The two ways the rsyslog shipper loses lines: killed before the
    collector ever had a line of the file, and stopped in order while the
    collector is away. Only acknowledged offsets are kept, so neither loses
    any."""
    tls, plain = setup(work)
    collector = Collector(work, tls, plain)
    host = Host(work)
    shipper = Shipper(work, host, collector, tls, plain)
    shipper.start()
    host.start_writing()
    host.feed(numbered(b"away", 3000))
    time.sleep(1.5)
    shipper.kill()
    shipper.start()
    host.feed(numbered(b"still away", 3000))
    time.sleep(1.5)
    if WINDOWS:
        shipper.kill()  # Wine gives a console program no Ctrl+C from outside
    else:
        shipper.process.send_signal(signal.SIGTERM)
        check(shipper.process.wait(30) == 0, shipper.output())
        shipper.process = None
    host.feed(numbered(b"then", 100))
    host.stop_writing()
    collector.start()
    shipper.start()
    expect_copies(host, collector, shipper)
    shipper.kill()
    collector.stop(signal.SIGTERM)


def case_service_start_and_stop(work):
    """The Windows service through Wine's service control manager: install,
    sc start, lines sent, sc stop saving the offsets, uninstall."""
    tls, plain = setup(work)
    collector = Collector(work, tls, plain)
    collector.start()
    host = Host(work)
    shipper = Shipper(work, host, collector, tls, plain)
    host.write(numbered(b"service", 3000))
    messages = shipper.state + ".messages.txt"

    def said():
        if not os.path.exists(messages):
            return ""
        with open(messages, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def sc(*args):
        return run(windows_command("sc", *args), timeout=60)

    r = run(windows_command(ARGS.ship, "install", shipper.config), timeout=60)
    check(r.returncode == 0, r.stdout.decode() + r.stderr.decode())
    try:
        check(sc("start", "qlog-ship").returncode == 0, "sc start failed")
        expect_copies(host, collector, shipper)
        name = host.files()[0]
        shipped = len(host.contents(name))
        host.write(numbered(b"more", 500))
        check(sc("stop", "qlog-ship").returncode == 0, "sc stop failed")
        wait_until(lambda: "stopped, the offsets saved" in said(), 30, "the service's stop")
        # The stop may come before the service has read all of the lines
        # just written: what it promises is that the saved offset is what
        # the collector has, the lines in flight answered first.
        with open(shipper.state, "rb") as f:
            state = f.read()
        offsets = [int(line.split(b"\t")[0]) for line in state.split(b"\n")[1:]
                   if line.endswith(b"\\" + name.encode())]
        check(len(offsets) == 1, "%s not once in %r" % (name, state))
        check(offsets[0] >= shipped, "saved %d, the copy had %d" % (offsets[0], shipped))
        copy = collector.copy(name) or b""
        check(copy == host.contents(name)[:offsets[0]],
              "saved %d, the copy has %d bytes of the host's %d" %
              (offsets[0], len(copy), len(host.contents(name))))
    finally:
        r = run(windows_command(ARGS.ship, "uninstall"), timeout=60)
    check(r.returncode == 0, r.stdout.decode() + r.stderr.decode())
    collector.stop(signal.SIGTERM)


def case_new_day_and_gzip_mid_day(work):
    tls, plain = setup(work)
    collector = Collector(work, tls, plain)
    collector.start()
    host = Host(work)
    shipper = Shipper(work, host, collector, tls, plain)
    host.write(numbered(b"today", 3000))
    today = host.files()[0]
    shipper.start()
    wait_until(lambda: collector.copy(today) is not None, 60, "the first copy")
    shipper.kill()
    # The shipper away: the host writes on, then the day is compressed (as
    # qlog-retain does: the .gz written, the .log removed) before it was
    # all sent, and a new day's file begins.
    host.write(numbered(b"later", 3000))
    with open(os.path.join(host.log, today), "rb") as f, \
            gzip.open(os.path.join(host.log, today + ".gz"), "wb") as out:
        shutil.copyfileobj(f, out)
    os.remove(os.path.join(host.log, today))
    next_day = today[:-12] + "20991231.log"
    with open(os.path.join(host.log, next_day), "wb") as f:
        f.write(host.contents(today + ".gz")[:2000].rsplit(b"\n", 1)[0] + b"\n")
    shipper.start()
    expect_copies(host, collector, shipper)
    check(set(os.listdir(os.path.join(collector.root, "web1"))) >= {today, next_day},
          str(os.listdir(os.path.join(collector.root, "web1"))))
    # The compressed day, sent to its end, is never read again.
    def state():
        with open(shipper.state, "rb") as f:
            return f.read()
    wait_until(lambda: b"\twhole\t" in state(), 30, "the day marked whole in the state")
    shipper.kill()
    collector.stop(signal.SIGTERM)


def refused(work, expect, **changes):
    """A shipper and a collector that must not agree: nothing is written."""
    tls = Tls(os.path.join(work, "tls"))
    tls.authority("ca")
    tls.authority("other-ca")
    tls.certificate("ca", "collector", "collector.test")
    tls.certificate("ca", "web1", "web1.test", rsa=True)
    tls.certificate("other-ca", "collector-other-ca", "collector.test")
    tls.certificate("ca", "collector-other-name", "elsewhere.test")
    tls.certificate("other-ca", "web1-other-ca", "web1.test", rsa=True)
    tls.certificate("ca", "web1-other-name", "web2.test", rsa=True)
    collector = Collector(work, tls, changes.get("collector_plain", False),
                          changes.get("certificate", "collector"))
    collector.start()
    host = Host(work)
    host.write(numbered(b"secret", 50))
    shipper = Shipper(work, host, collector, tls, changes.get("shipper_plain", False),
                      changes.get("pfx", "web1"))
    shipper.start()
    wait_until(lambda: expect in shipper.output() or expect in collector.output(), 60,
               "the refusal (%s)" % expect)
    time.sleep(1.0)  # long enough for a line to have gone had it been let through
    shipper.kill()
    collector.stop(signal.SIGTERM)
    check(not os.path.exists(os.path.join(collector.root, "web1")) or
          not os.listdir(os.path.join(collector.root, "web1")),
          "something was written:\n" + shipper.output() + collector.output())


def case_collector_of_another_authority_refused(work):
    refused(work, "is not signed by the authority", certificate="collector-other-ca")


def case_collector_of_another_name_refused(work):
    refused(work, "does not carry the name collector.test", certificate="collector-other-name")


def case_host_of_another_authority_refused(work):
    refused(work, "trying again", pfx="web1-other-ca")


def case_host_of_another_name_refused(work):
    refused(work, "trying again", pfx="web1-other-name")


def case_thumbprint_from_the_machine_store(work):
    """The host's certificate and key from LocalMachine\\My by thumbprint,
    put there as an administrator's import would."""
    tls, plain = setup(work)
    collector = Collector(work, tls, plain)
    collector.start()
    host = Host(work)
    r = run(windows_command(ARGS.machine_store, "add", tls.path("web1.pfx")), timeout=60)
    check(r.returncode == 0, r.stderr.decode())
    thumbprint = r.stdout.decode().strip()
    check(len(thumbprint) == 40, thumbprint)
    try:
        shipper = Shipper(work, host, collector, tls, plain, pfx=None,
                          extra='thumbprint = "%s"' % thumbprint.lower())
        host.write(odd_lines(1000, 5))
        shipper.start()
        expect_copies(host, collector, shipper)
        shipper.kill()
    finally:
        run(windows_command(ARGS.machine_store, "remove", thumbprint), timeout=60)
    collector.stop(signal.SIGTERM)


def case_host_without_certificate_refused(work):
    """A client presenting no certificate (openssl s_client, RELP's open and
    a line) gets nothing written: the collector the shipper relies on
    insists on the host's certificate."""
    tls, _ = setup(work, plain=False)
    collector = Collector(work, tls, plain=False)
    collector.start()
    frame = b"<14>1 - web1 quillet - - - C:\\log\\job_20270103.log\t0\tintruder"
    offers = b"relp_version=0\nrelp_software=probe\ncommands=syslog"
    data = (b"1 open %d " % len(offers) + offers + b"\n" +
            b"2 syslog %d " % len(frame) + frame + b"\n")
    r = run([ARGS.openssl, "s_client", "-connect", "127.0.0.1:%d" % collector.port,
             "-CAfile", tls.path("ca.pem"), "-servername", "collector.test", "-quiet"],
            input=data, timeout=30)
    wait_until(lambda: "did not return a certificate" in collector.output(), 30,
               "the collector's refusal")
    collector.stop(signal.SIGTERM)
    check(not os.path.exists(os.path.join(collector.root, "web1")) or
          not os.listdir(os.path.join(collector.root, "web1")),
          "something was written:\n" + collector.output())
    check(b"200 OK" not in r.stdout, r.stdout.decode("utf-8", "replace"))


def case_plain_tcp_only_when_set(work):
    # A shipper that wants TLS does not fall back to plain TCP...
    os.makedirs(os.path.join(work, "a"))
    refused(os.path.join(work, "a"), "trying again", collector_plain=True)
    # ...and a plain one is not taken by a collector that wants TLS.
    os.makedirs(os.path.join(work, "b"))
    refused(os.path.join(work, "b"), "trying again", shipper_plain=True)
    # Both plain, by their explicit settings: the copy is made.
    os.makedirs(os.path.join(work, "c"))
    case_busy_log_plain(os.path.join(work, "c"))


def case_busy_log_plain(work):
    tls, plain = setup(work, plain=True)
    collector = Collector(work, tls, plain)
    collector.start()
    host = Host(work)
    shipper = Shipper(work, host, collector, tls, plain)
    host.write(odd_lines(2000, 3))
    shipper.start()
    expect_copies(host, collector, shipper)
    shipper.kill()
    collector.stop(signal.SIGTERM)


def case_bad_configuration_said_at_start(work):
    host = Host(work)
    state = toml_string(native_path(os.path.join(work, "s.state")))
    folder = toml_string(native_path(host.log))
    missing = toml_string(native_path(os.path.join(work, "missing.pem")))
    cases = [
        ('collector = "c"\nport = 70000\nstate = %s\nplain_tcp = true\n[[folder]]\npath = %s\n'
         % (state, folder), ":2: port: 70000 is"),
        ('collector = "c"\nport = 1\nstate = %s\nplain_tcp = true\ncolour = 1\n'
         '[[folder]]\npath = %s\n' % (state, folder), ":5: colour: unknown key"),
        ('collector = "c"\nport = 1\nstate = %s\nplain_tcp = true\n' % state,
         "folder: no [[folder]] given"),
        ('collector = "c"\nport = 1\nstate = %s\nplain_tcp = true\n[[folder]]\npath = %s\n'
         % (state, toml_string(native_path(os.path.join(work, "nowhere")))), "is not a folder"),
        ('collector = "c"\nport = 1\nstate = %s\n[tls]\nca = %s\npeer = "p"\npfx = %s\n'
         '[[folder]]\npath = %s\n' % (state, missing, missing, folder), ":5: tls: ca: cannot read"),
        ('collector = "c"\nport = 1\nstate = %s\n[tls]\nca = %s\npeer = "p"\n'
         '[[folder]]\npath = %s\n' % (state, missing, folder), "either pfx or thumbprint"),
        ('collector = "c"\nport = 1\nstate = %s\n[[folder]]\npath = %s\n' % (state, folder),
         "tls"),
        ('collector = "c"\nport = 1\n', "toml: state: missing"),
    ]
    for number, (text, expect) in enumerate(cases):
        config = os.path.join(work, "bad%d.toml" % number)
        with open(config, "w") as f:
            f.write(text)
        command = (windows_command(ARGS.ship, "run", config) if WINDOWS
                   else [ARGS.ship, "run", config])
        r = run(command, timeout=60)
        said = r.stderr.decode("utf-8", "replace")
        check(r.returncode == 1, "case %d: exit %d: %s" % (number, r.returncode, said))
        check(expect in said and "bad%d.toml:" % number in said,
              "case %d: %r not in %r" % (number, expect, said))


CASES = {
    "BusyLogArrivesByteExact": case_busy_log_arrives_byte_exact,
    "ShipperKilledAtManyPoints": case_shipper_killed_at_many_points,
    "CollectorDownTenSecondsWhileHostWrites": case_collector_down_while_host_writes,
    "NewDayAndGzipMidDay": case_new_day_and_gzip_mid_day,
    "StoppedAndKilledWhileCollectorAway": case_stopped_and_killed_while_collector_away,
    "ServiceStartAndStop": case_service_start_and_stop,
    "CollectorOfAnotherAuthorityRefused": case_collector_of_another_authority_refused,
    "CollectorOfAnotherNameRefused": case_collector_of_another_name_refused,
    "HostOfAnotherAuthorityRefused": case_host_of_another_authority_refused,
    "HostOfAnotherNameRefused": case_host_of_another_name_refused,
    "PlainTcpOnlyWhenSet": case_plain_tcp_only_when_set,
    "HostWithoutCertificateRefused": case_host_without_certificate_refused,
    "ThumbprintFromTheMachineStore": case_thumbprint_from_the_machine_store,
    "BadConfigurationSaidAtStart": case_bad_configuration_said_at_start,
}


def main():
    global ARGS, WINDOWS
    parser = argparse.ArgumentParser()
    parser.add_argument("case", choices=sorted(CASES))
    parser.add_argument("--ship", required=True)
    parser.add_argument("--qlog", required=True)
    parser.add_argument("--collector", required=True)
    parser.add_argument("--openssl", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--runner")
    parser.add_argument("--machine-store")
    ARGS = parser.parse_args()
    WINDOWS = ARGS.ship.endswith(".exe")
    if not os.path.exists(ARGS.collector):
        # The Windows cases send to the Linux build's collector: scripts/test
        # builds the linux preset before the windows one, `scripts/test
        # windows` alone does not. In CI a missing collector is a failure.
        why = ("no Linux qlog-collect at %s: build the linux preset first "
               "(scripts/test linux windows)" % ARGS.collector)
        if os.environ.get("CI") == "true":
            print("FAILED: " + why)
            return 1
        print("skipped: " + why)
        return 77
    work = os.path.join(ARGS.work, ARGS.case)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    try:
        CASES[ARGS.case](work)
    except Failure as failure:
        print("FAILED: %s" % failure)
        return 1
    finally:
        for process in STARTED:
            if process.poll() is None:
                process.kill()
                process.wait()
    print("passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
