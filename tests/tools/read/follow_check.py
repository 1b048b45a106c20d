#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""qlog-read --follow from outside: the real library writes a log (through
follow_host, a host that logs on demand) while qlog-read follows it; its
standard output is read through a pipe and polled for the records that
must come, never waited for by a fixed sleep. What it wrote is checked per
file against what the file format makes of the file's final bytes
(read_model.py), so that every line is shown exactly once and in order.

    follow_check.py CASE --qlog-read PROGRAM --host PROGRAM --qlog-retain PROGRAM
                    --work FOLDER [--runner WINE_RUN]

Exits 0 when the case held, 1 with the problems on standard error, 77
when it does not apply here (signals and the processor time of a process
are Linux matters).
"""

import argparse
import datetime
import gzip
import os
try:
    import resource
except ImportError:  # Windows' Python
    resource = None
import shutil
import signal
import subprocess
import sys
import threading
import time

import read_model as model
from reader_process import WineSession

SKIP = 77
# How long a record may take to come before the case fails: generous, for
# a loaded machine and Wine; a passing case waits only as long as it must.
PATIENCE = 60.0


class Problems(Exception):
    pass


# Every child started, ended at the end of the case whatever happened.
CHILDREN = []


def started(child):
    CHILDREN.append(child)
    return child


def end_children():
    for child in CHILDREN:
        if child.poll() is None:
            child.kill()
            child.wait()


class Programs:
    def __init__(self, options):
        self.runner = options.runner
        self.qlog_read = options.qlog_read
        self.host = options.host
        self.qlog_retain = options.qlog_retain

    @property
    def on_windows(self):
        return self.runner is not None

    def command(self, program, args=()):
        return ([self.runner] if self.runner else []) + [program] + list(args)


def poll_until(condition, what, patience=PATIENCE):
    """Polls `condition` until it holds; Problems after `patience` seconds."""
    deadline = time.monotonic() + patience
    while not condition():
        if time.monotonic() > deadline:
            raise Problems("waited %.0f s in vain for %s" % (patience, what))
        time.sleep(0.01)


class Follower:
    """qlog-read --follow as a child, its output gathered as it comes."""

    def __init__(self, programs, args, cwd, descriptors=None):
        limit = None
        self.session = None
        if descriptors is not None:
            def limit():
                resource.setrlimit(resource.RLIMIT_NOFILE, (descriptors, descriptors))
            # The limit is the Windows program's own, not that of a Wine
            # server it would start under it.
            if programs.on_windows:
                self.session = WineSession(programs.runner).__enter__()
        self.child = started(subprocess.Popen(
            programs.command(programs.qlog_read, args), cwd=cwd, stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, preexec_fn=limit))
        self.lock = threading.Lock()
        self.out = bytearray()
        self.err = bytearray()
        self.threads = [threading.Thread(target=self._drain, args=(self.child.stdout, self.out),
                                         daemon=True),
                        threading.Thread(target=self._drain, args=(self.child.stderr, self.err),
                                         daemon=True)]
        for thread in self.threads:
            thread.start()

    def _drain(self, stream, into):
        while True:
            piece = stream.read1(65536)
            if not piece:
                break
            with self.lock:
                into.extend(piece)

    def output(self):
        with self.lock:
            return bytes(self.out)

    def records(self):
        """The records of the whole lines written so far."""
        out = self.output()
        records, problems = model.parse_output(out[:out.rfind(b"\n") + 1])
        if problems:
            raise Problems("output: %s" % "; ".join(problems[:5]))
        return records

    def texts(self):
        return [r["text1"] for r in self.records() if r["type"] == "message"]

    def wait_for_text(self, text1, what=None):
        poll_until(lambda: text1 in self.texts(), what or "the message %r" % text1)

    def stop(self, sig=signal.SIGTERM):
        """Ends it (a signal, or on Windows a kill) and returns its status."""
        if self.child.poll() is None:
            if sys.platform != "win32" and sig is not None:
                self.child.send_signal(sig)
            else:
                self.child.kill()
        try:
            status = self.child.wait(timeout=PATIENCE)
        except subprocess.TimeoutExpired:
            self.child.kill()
            status = self.child.wait()
            raise Problems("qlog-read did not end on %s" % sig)
        finally:
            if self.session is not None:
                self.session.__exit__(None, None, None)
                self.session = None
        for thread in self.threads:
            thread.join()
        return status


class Host:
    """follow_host as a child: each command is in the file once it answers."""

    def __init__(self, programs, cwd):
        self.child = started(subprocess.Popen(
            programs.command(programs.host), cwd=cwd, stdin=subprocess.PIPE,
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE))

    def do(self, *fields):
        self.child.stdin.write("\t".join(fields).encode() + b"\n")
        self.child.stdin.flush()
        answers = [self.child.stderr.readline()]
        if fields[0] == "open":  # "open=<result>" first
            answers.insert(0, answers[0])
            answers[1] = self.child.stderr.readline()
            if answers[0].strip() != b"open=0":
                raise Problems("the host could not open its log: %r" % answers)
        if answers[-1].strip() != b"done":
            raise Problems("the host answered %r to %r" % (answers, fields))

    def print(self, level, text1, text2="-"):
        self.do("print", str(level), text1, text2)

    def end(self):
        self.child.stdin.close()
        self.child.wait(timeout=PATIENCE)


def header(path, day, host=b"followhost", ip=b"10.1.2.3"):
    return (path.encode() + b"\r\nHOST:\t" + host + b"\r\nIP  :\t" + ip + b"\r\nDATE:\t" +
            day.strftime("%Y/%m/%d").encode() + b"\r\n\r\n")


def message(seconds, level, text1, text2):
    return b"%02d:%02d:%02d   %s   %s   %s\r\n" % (
        seconds // 3600, seconds // 60 % 60, seconds % 60, level, text1, text2)


def log_name(base, day, gz=False):
    return "%s_%s.log%s" % (base, day.strftime("%Y%m%d"), ".gz" if gz else "")


def append(path, data):
    with open(path, "ab") as out:
        out.write(data)


def check_per_file(records, folder, expect_names=None):
    """Per file, the records written equal, in order, what the model makes
    of the file's bytes now: every line once."""
    problems = []
    by_file = {}
    for record in records:
        by_file.setdefault(os.path.basename(record["file"].replace("\\", "/")), []).append(record)
    names = expect_names if expect_names is not None else sorted(by_file)
    for name in names:
        got = by_file.get(name, [])
        if not got:
            problems.append("%s: no records" % name)
            continue
        with open(os.path.join(folder, name), "rb") as source:
            data = source.read()
        if name.endswith(".gz"):
            data = gzip.decompress(data)
        want = model.expected_records(data, got[0]["file"], model.name_date(name.encode()))
        problems += ["%s: %s" % (name, p) for p in model.compare_records(want, got, 5)]
    return problems


def today():
    return datetime.date.today()


def keep_clear_of_midnight(margin=120):
    """The cases name files by today's date, as the host does when it opens
    its log: close to midnight, wait until the new day has begun, so that
    the two never disagree on the day."""
    start = today()
    now = datetime.datetime.now()
    if (datetime.datetime.combine(start + datetime.timedelta(days=1), datetime.time()) -
            now).total_seconds() > margin:
        return
    while today() == start:
        time.sleep(0.1)


# ---- cases --------------------------------------------------------------------

def case_lines_in_order(programs, work):
    """The library writes while qlog-read follows: lines before and after it
    started, a second opening of the same file, a new file the host opens,
    each once, in order."""
    host = Host(programs, work)
    host.do("open", "0", "fol")
    for i in range(5):
        host.print(2, "before-%d" % i)
    follower = Follower(programs, ["--follow", "log"], work)
    expected = ["before-%d" % i for i in range(5)]
    follower.wait_for_text("before-4")
    for batch in range(4):
        for i in range(10):
            host.print(1 + (i % 7), "b%d-%d" % (batch, i), "text two %d" % i)
            expected.append("b%d-%d" % (batch, i))
        follower.wait_for_text(expected[-1])
    host.do("close")
    host.do("open", "0", "fol")
    host.print(4, "after-reopening")
    expected.append("after-reopening")
    follower.wait_for_text("after-reopening")
    # The host opens a new file (another name): followed from its first line.
    host.do("close")
    host.do("open", "0", "fol2")
    for i in range(3):
        host.print(5, "new-file-%d" % i)
        expected.append("new-file-%d" % i)
    follower.wait_for_text("new-file-2")
    host.end()
    status = follower.stop()
    records = follower.records()
    problems = []
    if [r["text1"] for r in records if r["type"] == "message"] != expected:
        problems.append("messages %r, expected %r" % (
            [r["text1"] for r in records if r["type"] == "message"], expected))
    if sum(1 for r in records if r["type"] == "opening") != 3:
        problems.append("not three openings")
    problems += check_per_file(records, os.path.join(work, "log"),
                               [log_name("fol", today()), log_name("fol2", today())])
    if not programs.on_windows and status != 0:
        problems.append("exit status %s on SIGTERM, expected 0" % status)
    return problems


def case_filters(programs, work):
    """-t, --messages, --from, --to and --text apply to the followed lines."""
    host = Host(programs, work)
    host.do("open", "0", "flt")
    day = today()
    above = Follower(programs, ["--follow", "-t", "wrn", "log"], work)
    text = Follower(programs, ["-f", "--text", "--messages", "--from", day.isoformat(),
                               "log"], work)
    before = Follower(programs, ["--follow", "--to", day.isoformat(), "log"], work)
    # Each has read the file as it was once it shows the first message.
    host.print(7, "first")
    above.wait_for_text("first")
    poll_until(lambda: b"first" in text.output(), "the --text line of 'first'")
    sent = []
    for i in range(14):
        level = i % 8
        host.print(level, "lv%d-%d" % (level, i))
        if level > 0:  # the host's threshold is 0: a level-0 message is not logged
            sent.append((level, "lv%d-%d" % (level, i)))
    host.print(7, "last")
    above.wait_for_text("last")
    poll_until(lambda: b"last" in text.output(), "the --text line of 'last'")
    host.end()
    problems = []
    for follower in (above, text, before):
        follower.stop()
    records = above.records()
    want = ["first"] + [t for level, t in sent if level > 4] + ["last"]
    if [r["text1"] for r in records] != want or any(r["type"] != "message" for r in records):
        problems.append("-t wrn wrote %r, expected the messages %r" %
                        ([(r["type"], r.get("text1")) for r in records], want))
    lines = text.output().decode().splitlines()
    want_text = ["first"] + [t for _, t in sent] + ["last"]
    shown = [line.split()[3] if len(line.split()) > 3 else line for line in lines]
    if shown != want_text or not all(line.startswith(day.isoformat() + " ") for line in lines):
        problems.append("--text --messages wrote %r" % lines)
    if [r for r in before.records() if r["type"] == "message"]:
        problems.append("--to today wrote messages: %r" % before.output()[:300])
    return problems


def case_torn_line(programs, work):
    """A last line without its LF is held until it is whole, also when the
    CR and the LF of its line end come apart."""
    day = today()
    folder = os.path.join(work, "log")
    os.makedirs(folder)
    torn = os.path.join(folder, log_name("torn", day))
    marks = os.path.join(folder, log_name("mark", day))
    with open(torn, "wb") as out:
        out.write(header("C:\\app\\log\\" + log_name("torn", day), day) +
                  message(36000, b"INF", b"whole", b"one") + b"10:00:01   INF   tor")
    with open(marks, "wb") as out:
        out.write(header("C:\\app\\log\\" + log_name("mark", day), day))
    follower = Follower(programs, ["--follow", "log"], work)
    problems = []

    def mark(n):
        # A line in another file, written after the torn bytes: once it is
        # out, so is anything the torn bytes would have given.
        append(marks, message(36000 + n, b"INF", b"mark%d" % n, b"-"))
        follower.wait_for_text("mark%d" % n)

    follower.wait_for_text("whole")
    mark(1)
    if any("tor" in r.get("text1", r.get("text", "")) for r in follower.records()):
        problems.append("the torn line was shown before its end: %r" % follower.output())
    append(torn, b"n   two")
    mark(2)
    append(torn, b"\r")
    mark(3)
    if any(r["line"] == 7 and r["file"].endswith(log_name("torn", day))
           for r in follower.records()):
        problems.append("the line was shown with its CR alone: %r" % follower.output())
    append(torn, b"\n10:00:02   WRN   after   it\r\n")
    follower.wait_for_text("after")
    follower.stop()
    records = follower.records()
    problems += check_per_file(records, folder, [log_name("torn", day), log_name("mark", day)])
    return problems


def case_new_day(programs, work):
    """A new day's file in the folder (made by hand, with a later date in
    its name, as the library writes it) is followed from its first line,
    while the host goes on writing today's."""
    day = today()
    later = day + datetime.timedelta(days=1)
    host = Host(programs, work)
    host.do("open", "0", "day")
    host.print(2, "today-1")
    follower = Follower(programs, ["--follow", "log"], work)
    follower.wait_for_text("today-1")
    folder = os.path.join(work, "log")
    path = os.path.join(folder, log_name("day", later))
    # Made as LogOpen makes it: the file, then its header in one write.
    with open(path, "wb") as out:
        out.write(header(os.path.abspath(path), later))
    with open(path, "ab") as out:
        out.write(message(5, b"WRN", b"next-day-1", b"x"))
    follower.wait_for_text("next-day-1")
    host.print(2, "today-2")
    follower.wait_for_text("today-2")
    append(path, message(6, b"ERR", b"next-day-2", b"y"))
    follower.wait_for_text("next-day-2")
    host.end()
    follower.stop()
    records = follower.records()
    problems = check_per_file(records, folder, [log_name("day", day), log_name("day", later)])
    texts = [r["text1"] for r in records if r["type"] == "message"]
    if texts != ["today-1", "next-day-1", "today-2", "next-day-2"]:
        problems.append("messages %r" % texts)
    return problems


def case_retention(programs, work):
    """qlog-retain compresses old days while qlog-read follows the folder:
    one a plain compression, one a join of a .log.gz with its .log (renamed
    over the .log, then compressed). Their lines were shown once, when the
    folder was first read, and never again; the host's lines go on."""
    day = today()
    folder = os.path.join(work, "log")
    os.makedirs(folder)
    old = day - datetime.timedelta(days=5)
    joined = day - datetime.timedelta(days=6)
    with open(os.path.join(folder, log_name("ret", old)), "wb") as out:
        out.write(header("C:\\app\\log\\" + log_name("ret", old), old))
        for i in range(3):
            out.write(message(3600 + i, b"INF", b"old-%d" % i, b"-"))
    with open(os.path.join(folder, log_name("ret", joined, gz=True)), "wb") as out:
        out.write(gzip.compress(header("C:\\app\\log\\" + log_name("ret", joined), joined) +
                                message(3600, b"INF", b"joined-gz", b"-")))
    with open(os.path.join(folder, log_name("ret", joined)), "wb") as out:
        out.write(header("C:\\app\\log\\" + log_name("ret", joined), joined) +
                  message(7200, b"INF", b"joined-log", b"-"))
    host = Host(programs, work)
    host.do("open", "0", "ret")
    host.print(2, "today-1")
    follower = Follower(programs, ["--follow", "log"], work)
    follower.wait_for_text("today-1")
    retain = subprocess.run(programs.command(programs.qlog_retain,
                                             ["--compress-older-than", "1", "log"]),
                            cwd=work, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            timeout=PATIENCE * 2)
    problems = []
    left = sorted(os.listdir(folder))
    want_left = sorted([log_name("ret", old, gz=True), log_name("ret", joined, gz=True),
                        log_name("ret", day)])
    if retain.returncode != 0 or left != want_left:
        problems.append("qlog-retain: exit %d, %r %r, left %r" % (
            retain.returncode, retain.stdout, retain.stderr, left))
    # What the follower makes of the compression is out once a line
    # written after it is.
    host.print(2, "today-2")
    follower.wait_for_text("today-2")
    host.end()
    follower.stop()
    records = follower.records()
    texts = [r["text1"] for r in records if r["type"] == "message"]
    want = ["joined-gz", "joined-log", "old-0", "old-1", "old-2", "today-1", "today-2"]
    if texts != want:
        problems.append("messages %r, expected each once: %r" % (texts, want))
    if sum(1 for r in records if r["type"] == "opening") != 4:
        problems.append("openings: %r" % [r for r in records if r["type"] == "opening"])
    return problems


def case_sigint(programs, work):
    """Ctrl-C (SIGINT) ends it with status 0, every record written whole."""
    host = Host(programs, work)
    host.do("open", "0", "int")
    follower = Follower(programs, ["--follow", "--text", "log"], work)
    # A line written once the first reading is out comes through the
    # following, where Ctrl-C is taken (in the first reading it ends the
    # program as it does without --follow).
    host.print(3, "warm-up")
    poll_until(lambda: b"warm-up " in follower.output(), "the first line")
    host.print(3, "followed")
    poll_until(lambda: b"followed " in follower.output(), "a followed line")
    for i in range(100):
        host.print(3, "line-%d" % i, "x" * 200)
    poll_until(lambda: b"line-99 " in follower.output(), "the last line")
    status = follower.stop(signal.SIGINT)
    host.end()
    problems = []
    if status != 0:
        problems.append("exit status %s on SIGINT, expected 0" % status)
    if follower.err:
        problems.append("standard error %r" % bytes(follower.err))
    lines = follower.output().decode().splitlines()
    if len(lines) != 103 or not follower.output().endswith(b"\n"):
        problems.append("%d lines: %r" % (len(lines), follower.output()[-300:]))
    return problems


def case_reader_gone(programs, work):
    """When the reader of its output goes (the pipe's reading end closed),
    it ends by itself, quietly, with status 0: idle, and on its next write."""
    host = Host(programs, work)
    host.do("open", "0", "gone")
    host.print(2, "first")
    problems = []
    for write_after in (False, True):
        child = started(subprocess.Popen(
            programs.command(programs.qlog_read, ["--follow", "log"]), cwd=work,
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE))
        got = b""
        while b"first" not in got:
            piece = child.stdout.read1(65536)
            if not piece:
                break
            got += piece
        child.stdout.close()
        if write_after:
            host.print(2, "into-a-closed-pipe")
        try:
            status = child.wait(timeout=PATIENCE)
        except subprocess.TimeoutExpired:
            child.kill()
            child.wait()
            problems.append("it did not end after its reader went (write_after=%s)" %
                            write_after)
            continue
        err = child.stderr.read()
        child.stderr.close()
        if status != 0 or err:
            problems.append("write_after=%s: exit status %s, stderr %r" %
                            (write_after, status, err))
    host.end()
    return problems


def cpu_ticks(pid):
    """User and system time of a process so far, in clock ticks."""
    with open("/proc/%d/stat" % pid) as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


def case_idle(programs, work):
    """Idle, it uses no processor time: its user and system time stay the
    same while another host logs hundreds of lines elsewhere, an interval
    of at least a second that the test waits through by polling that
    host's file, not by sleeping."""
    host = Host(programs, work)
    host.do("open", "0", "idle")
    host.print(2, "first")
    follower = Follower(programs, ["--follow", "log"], work)
    follower.wait_for_text("first")
    elsewhere = os.path.join(work, "elsewhere")
    os.makedirs(elsewhere)
    other = Host(programs, elsewhere)
    other.do("open", "0", "busy")
    pid = follower.child.pid
    before = cpu_ticks(pid)
    start = time.monotonic()
    lines = 0
    other_log = os.path.join(elsewhere, "log", log_name("busy", today()))
    while time.monotonic() - start < 1.5:
        for _ in range(50):
            other.print(2, "elsewhere-%d" % lines)
            lines += 1
        poll_until(lambda: open(other_log, "rb").read().count(b"\n") >= 5 + lines,
                   "the other host's lines")
    spent = cpu_ticks(pid) - before
    seconds = time.monotonic() - start
    other.end()
    problems = []
    ticks = os.sysconf("SC_CLK_TCK")
    # A loop that woke up would take much of the interval; a tick or two
    # is the kernel's accounting of the wait itself.
    if spent > 2:
        problems.append("%d ticks (%.2f s) of processor time in %.2f s idle" %
                        (spent, spent / ticks, seconds))
    host.print(2, "after-the-quiet")
    follower.wait_for_text("after-the-quiet")
    host.end()
    follower.stop()
    return problems


def case_many_files(programs, work):
    """300 files of a folder followed under a limit of 64 descriptors, each
    written to twice, out of order: every line once, none missed (a file
    parked and opened again reads on where it stopped)."""
    day = today()
    folder = os.path.join(work, "log")
    os.makedirs(folder)
    names = [log_name("n%03d" % i, day) for i in range(300)]
    for name in names:
        with open(os.path.join(folder, name), "wb") as out:
            out.write(header("C:\\app\\log\\" + name, day) + message(60, b"INF", b"first", b"-"))
    follower = Follower(programs, ["--follow", "--messages", "log"], work, descriptors=64)
    poll_until(lambda: len(follower.records()) == 300, "the first lines of 300 files")
    for round_ in range(2):
        for i in list(range(0, 300, 2)) + list(range(1, 300, 2)):
            append(os.path.join(folder, names[i]),
                   message(120 + round_, b"WRN", b"r%d-%03d" % (round_, i), b"-"))
        poll_until(lambda: len(follower.records()) == 300 * (round_ + 2),
                   "round %d of the lines" % round_)
    follower.stop()
    problems = []
    if follower.err:
        problems.append("standard error: %r" % bytes(follower.err[:500]))
    by_file = {}
    for record in follower.records():
        # The name after the folder, whichever separator the reader's system uses.
        name = record["file"].replace("\\", "/").rsplit("/", 1)[-1]
        by_file.setdefault(name, []).append(record["text1"])
    for i, name in enumerate(names):
        if by_file.get(name) != ["first", "r0-%03d" % i, "r1-%03d" % i]:
            problems.append("%s: %r" % (name, by_file.get(name)))
    return problems[:10]


def case_collector_root(programs, work):
    """A collector's root (<root>/<host>/<name>_YYYYMMDD.log) followed: new
    lines in each host folder, a host folder that appears later (read from
    its first line), and a host's own encoding said with --host-encoding
    applies to its followed lines too."""
    day = today()
    root = os.path.join(work, "copies")
    name = log_name("app", day)
    paths = {}
    for host in ("web1", "web2"):
        os.makedirs(os.path.join(root, host))
        paths[host] = os.path.join(root, host, name)
        with open(paths[host], "wb") as out:
            out.write(header("C:\\app\\log\\" + name, day, host=host.encode()) +
                      message(60, b"INF", b"%s-first" % host.encode(), b"-"))
    follower = Follower(programs, ["--follow", "--host-encoding", "web2=cp1252", "copies"],
                        work)
    poll_until(lambda: {"web1-first", "web2-first"} <= set(follower.texts()),
               "the first lines of both hosts")
    append(paths["web1"], message(61, b"WRN", b"web1-second", b"caf\xe9"))
    append(paths["web2"], message(61, b"WRN", b"web2-second", b"caf\xe9"))
    follower.wait_for_text("web1-second")
    follower.wait_for_text("web2-second")
    os.makedirs(os.path.join(root, "web3"))
    paths["web3"] = os.path.join(root, "web3", name)
    with open(paths["web3"], "wb") as out:
        out.write(header("C:\\app\\log\\" + name, day, host=b"web3") +
                  message(62, b"ERR", b"web3-first", b"-"))
    follower.wait_for_text("web3-first")
    append(paths["web3"], message(63, b"ERR", b"web3-second", b"-"))
    follower.wait_for_text("web3-second")
    follower.stop()
    records = follower.records()
    problems = []
    texts = [r["text1"] for r in records if r["type"] == "message"]
    if sorted(texts) != sorted(["web1-first", "web2-first", "web1-second", "web2-second",
                                "web3-first", "web3-second"]) or len(texts) != 6:
        problems.append("messages %r" % texts)
    second = {r["text1"]: r["text2"] for r in records if r["type"] == "message"}
    if second.get("web2-second") != "caf\u00e9" or second.get("web1-second") == "caf\u00e9":
        problems.append("web2's text as cp1252, web1's not: %r" % second)
    for host in ("web1", "web3"):
        got = [r for r in records if r["file"].replace("\\", "/").split("/")[-2:-1] == [host]]
        with open(paths[host], "rb") as source:
            want = model.expected_records(source.read(), got[0]["file"] if got else host,
                                          model.name_date(name.encode()))
        problems += ["%s: %s" % (host, p) for p in model.compare_records(want, got, 5)]
    return problems


def case_standard_input(programs, work):
    """--follow with standard input among the inputs is a usage error."""
    done = subprocess.run(programs.command(programs.qlog_read, ["--follow", "-"]), cwd=work,
                          stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=PATIENCE)
    first = done.stderr.split(b"\n")[0]
    if done.returncode != 2 or done.stdout or b"not standard input" not in first:
        return ["exit %d, stdout %r, stderr %r" % (done.returncode, done.stdout, done.stderr)]
    return []


CASES = {
    "LinesInOrderExactlyOnce": case_lines_in_order,
    "FiltersApplyToFollowedLines": case_filters,
    "ATornLineHeldUntilWhole": case_torn_line,
    "ANewDaysFileIsFollowed": case_new_day,
    "RetentionWhileFollowingDoublesNothing": case_retention,
    "SigintEndsWithStatusZero": case_sigint,
    "AReaderThatGoesEndsIt": case_reader_gone,
    "IdleUsesNoProcessorTime": case_idle,
    "ManyFilesUnderFewDescriptors": case_many_files,
    "StandardInputIsAUsageError": case_standard_input,
    "ACollectorRootAndANewHostFolder": case_collector_root,
}
LINUX_ONLY = {"SigintEndsWithStatusZero", "AReaderThatGoesEndsIt", "IdleUsesNoProcessorTime"}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("case", choices=sorted(CASES))
    parser.add_argument("--qlog-read", required=True)
    parser.add_argument("--host", required=True)
    parser.add_argument("--qlog-retain", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--runner")
    options = parser.parse_args()
    programs = Programs(options)
    if options.case in LINUX_ONLY and programs.on_windows:
        print("%s: Linux only" % options.case)
        return SKIP
    work = os.path.join(options.work, options.case)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    keep_clear_of_midnight()
    try:
        problems = CASES[options.case](programs, work)
    except Problems as error:
        problems = [str(error)]
    finally:
        end_children()
    if problems:
        for problem in problems:
            print(problem, file=sys.stderr)
        return 1
    print("%s: held" % options.case)
    shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
