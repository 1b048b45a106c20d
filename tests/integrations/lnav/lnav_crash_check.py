#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The real lnav, headless, must never crash on a quillet log read through
qlog-read: its view (lnav -n) and a query of the texts exit 0 on logs whose
texts are random bytes (several seeds) and on a fixed table of the
shortest texts that made lnav 0.11.1 crash. The log files read raw with
quillet_log go through the same table and random logs, less what lnav
itself crashes on whatever the format (and without one):

- a backspace between two characters: lnav takes it as overstrike and its
  printed view aborts (attr_line.cc:352, an attribute past the shortened
  line); qlog-read writes a backspace as its sign U+2408 for this;
- an ESC on a line with a byte F5-FF (or F4 90-BF) after it: lnav strips
  escape codes with a regular expression run as UTF-8 without checking it,
  which decodes such a byte to a number beyond Unicode and reads past its
  tables (SIGSEGV in queries and in the interactive view); qlog-read's
  records are UTF-8, so it cannot happen to them.

lnav reports a crash with exit status 1 and a crash file in its HOME.

usage: lnav_crash_check.py LNAV QLOG_READ FORMATS_DIR WORK_DIR
"""
import json
import os
import random
import subprocess
import sys

import lnav_run

LNAV, QLOG_READ, FORMATS, WORK = sys.argv[1:5]
SEEDS = (20270103, 1, 2, 3)
MESSAGES = 400

# The texts after "hh:mm:ss   INF   " (text1, a three-space gap, text2) and
# whether lnav reads them raw without crashing. Those that crash it are the
# shortest found by cutting down random logs that crashed it, and their
# kin; through qlog-read every one must pass.
TABLE = [
    # A backspace between two characters: lnav -n's view aborts.
    (b"a   b\x08c", False),
    (b"\x08   b", False),             # in text1, before the gap
    (b"a\x08   b", False),
    (b"a   b\x08b", False),           # overstrike as bold
    (b"a   _\x08b", False),           # and as underline
    (b"a   \x08\x08", False),         # a backspace after a space, before another
    (b"a   \t\x08c", False),
    (b"a   \xc3\xa9\x08\xc3\xa9", False),
    (b"a   \xff\x08\xff", False),
    (b"a   " + b"b\x08" * 20 + b"c", False),
    # ESC, then a byte that UTF-8 would start a number beyond Unicode with.
    (b"\x1b   \xfd", False),
    (b"\x1b\xf6   ", False),
    (b"a   \x1b\xff", False),
    (b"a   \x1b[\xff", False),
    (b"a   \x1b\xf5yyy", False),
    (b"\x1b\xebK\xcd\xfe   ", False),
    # U+110000: no crash seen, but the same read past the tables.
    (b"a\x1b   b\xf4\x90\x80\x80", False),
    # What is near them and lnav reads raw.
    (b"a   b\x08", True),             # a backspace at the end of the line
    (b"a   \x08", True),
    (b"a   \xff\x1b", True),          # the high byte before the ESC
    (b"a   \x1b\xf4\x8f\xbf\xbf", True),  # U+10FFFF, the last code point
    (b"a   \x1b[31mred\x1b[0m", True),
    (b"a   \x1b\xc0\x80\xed\xa0\x80\x80", True),  # overlong, surrogate, lone trail
    (b"a   \xef\xbf\xbd\x7f\x00\x01\x07\x0b\x0c\x0e\x1f", True),
    (b"a\t\t   b\rc", True),
    (b"a\xff  b   \xfe", True),
]


def header(date=b"2027/01/03"):
    return (b"C:\\app\\log\\demo.log\r\nHOST:\tbuildhost\r\nIP  :\t192.168.1.20\r\nDATE:\t" +
            date + b"\r\n\r\n")


def write_log(name, rests):
    content = header()
    for n, rest in enumerate(rests):
        content += b"10:%02d:%02d   INF   %s\r\n" % (n // 60, n % 60, rest)
    path = os.path.join(WORK, name)
    with open(path, "wb") as out:
        out.write(content)
    # lnav dates a time-only line by the file's modification time.
    last = len(rests) - 1
    subprocess.run(["touch", "-d", "2027-01-03 10:%02d:%02d UTC" % (last // 60, last % 60),
                    path], check=True)
    return path


def random_rest(rng):
    def text():
        return bytes(rng.choice(ANY_BYTE) for _ in range(rng.randint(0, 40)))
    return text() + b"   " + text()


ANY_BYTE = [b for b in range(256) if b != 0x0A]


def without_lnav_faults(rest):
    """The same random text less what lnav crashes on whatever the format:
    a backspace only as the last byte, no byte F4-FF after an ESC."""
    out = bytearray(rest)
    for i in range(len(out) - 1):
        if out[i] == 0x08:
            out[i] = 0x07
    esc = out.find(b"\x1b")
    if esc >= 0:
        for i in range(esc, len(out)):
            if out[i] >= 0xF4:
                out[i] = 0xF3
    return bytes(out)


failures = []


def crash_files():
    folder = os.path.join(WORK, "home", ".lnav")
    if not os.path.isdir(folder):
        return set()
    return {name for name in os.listdir(folder) if name.startswith("crash-")}


def lnav(what, commands=(), files=(), stdin=None):
    """lnav -n; a failure unless it exits 0 without a crash report.
    Returns its output, or None."""
    before = crash_files()
    status, out, err = lnav_run.run(LNAV, WORK, commands, files, stdin)
    reports = crash_files() - before
    if status != 0 or reports:
        said = err.decode("utf-8", "replace").strip().splitlines()
        failures.append("%s: exit %d%s%s" % (what, status, ", crash report" if reports else "",
                                             ": " + said[0] if said else ""))
        return None
    return out


def check_rows(what, out, count):
    if out is None:
        return
    rows = out.decode("utf-8", "surrogateescape").count("\n") - 1
    # A CSV row holds no LF of its own: the texts never hold one, and a
    # CR is written as it is inside its quotes.
    if rows != count:
        failures.append("%s: %d rows for %d messages" % (what, rows, count))


def raw(what, path, count):
    lnav("lnav -n's view of %s" % what, files=[path])
    out = lnav("a query of the texts of %s" % what,
               [";SELECT log_level, text1, text2, log_body FROM quillet_log "
                "WHERE log_level <> 'invalid'", ":write-csv-to -"], [path])
    check_rows("a query of the texts of %s" % what, out, count)


def records(what, path):
    run = subprocess.run([QLOG_READ, "--messages", path], capture_output=True, timeout=60)
    if run.returncode != 0:
        failures.append("qlog-read --messages on %s: exit %d" % (what, run.returncode))
    for line in run.stdout.decode("utf-8").split("\n")[:-1]:
        json.loads(line)  # strict JSON, one record a line
    return run.stdout


def through_qlog_read(what, path, count):
    stdin = records(what, path)
    view = lnav("lnav -n's view of qlog-read's records of %s" % what, stdin=stdin)
    out = lnav("a query of the texts of qlog-read's records of %s" % what,
               [";SELECT log_level, text1, text2, log_body FROM quillet_json",
                ":write-csv-to -"], stdin=stdin)
    check_rows("a query of qlog-read's records of %s" % what, out, count)
    return view


def main():
    lnav_run.prepare(WORK, FORMATS)

    for n, (rest, raw_safe) in enumerate(TABLE):
        what = "the text %r" % rest
        path = write_log("table%02d_20270103.log" % n, [rest])
        through_qlog_read(what, path, 1)
        if raw_safe:
            raw(what, path, 1)

    # The sign of a backspace is what lnav shows of it.
    view = through_qlog_read("a backspace", write_log("sign_20270103.log", [b"a   b\x08c"]), 1)
    if view is not None and "b\u2408c" not in view.decode("utf-8", "replace"):
        failures.append("lnav -n's view of a backspace: %r" % view)

    for seed in SEEDS:
        rng = random.Random(seed)
        rests = [random_rest(rng) for _ in range(MESSAGES)]
        path = write_log("random%d_20270103.log" % seed, rests)
        through_qlog_read("random bytes, seed %d" % seed, path, MESSAGES)
        path = write_log("rawsafe%d_20270103.log" % seed, [without_lnav_faults(r) for r in rests])
        raw("random bytes less lnav's own faults, seed %d" % seed, path, MESSAGES)

    if failures:
        print("\n".join(failures))
        return 1
    return 0


sys.exit(main())
