#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Runs the real lnav headless on quillet logs with quillet's two formats,
in a configuration folder of its own (HOME, XDG_CONFIG_HOME and -I point
into the work folder), and checks one row per message with its level, time
and texts: lnav on the files themselves, and lnav on what qlog-read makes
of them, piped in. Every line qlog-read writes goes through Python's json.
First lnav -C loads both formats and checks their samples.

usage: lnav_check.py LNAV QLOG_READ FORMATS_DIR WORK_DIR
"""
import json
import os
import subprocess
import sys

import lnav_run

LNAV, QLOG_READ, FORMATS, WORK = sys.argv[1:5]


def header(date, path="C:\\app\\log\\demo.log"):
    return (path + "\r\nHOST:\tbuildhost\r\nIP  :\t192.168.1.20\r\nDATE:\t" + date +
            "\r\n\r\n")


# A file with three header blocks; and one that stays open past midnight
# and past the end of the year. Each gets the modification time of its last
# line, which is where lnav takes the date of a time-only line from.
FIXTURES = {
    "several_20261221.log": (
        header("2026/12/21") +
        "09:00:00   INF   service started   version 1.0.0\r\n"
        "09:00:01   WRN   disk space low   12% free\r\n" +
        header("2026/12/21") +
        "09:30:00   ERR   order 12345 rejected   user=alice qty=10\r\n" +
        header("2026/12/21") +
        "09:30:05   NOTICE   configuration   defaults in use\r\n"
        "09:30:06   DBG   cache   \r\n",
        "2026-12-21 09:30:06"),
    "midnight_20261231.log": (
        header("2026/12/31") +
        "23:59:58   PRN   before   midnight\r\n"
        "00:00:03   CRI   after   midnight\r\n"
        "00:10:00   FATAL   out of retries   shutting down\r\n",
        "2027-01-01 00:10:00"),
}

EXPECTED = {
    "several_20261221.log": [
        ("info", "2026-12-21 09:00:00.000", "service started", "version 1.0.0"),
        ("warning", "2026-12-21 09:00:01.000", "disk space low", "12% free"),
        ("error", "2026-12-21 09:30:00.000", "order 12345 rejected", "user=alice qty=10"),
        ("notice", "2026-12-21 09:30:05.000", "configuration", "defaults in use"),
        ("debug", "2026-12-21 09:30:06.000", "cache", ""),
    ],
    "midnight_20261231.log": [
        ("trace", "2026-12-31 23:59:58.000", "before", "midnight"),
        ("critical", "2027-01-01 00:00:03.000", "after", "midnight"),
        ("fatal", "2027-01-01 00:10:00.000", "out of retries", "shutting down"),
    ],
}

failures = []


def check(what, actual, expected):
    if actual != expected:
        failures.append("%s:\n  got      %r\n  expected %r" % (what, actual, expected))


def lnav(query, files=(), stdin=None):
    rows, problem = lnav_run.query(LNAV, WORK, query, files, stdin)
    if problem:
        failures.append("lnav %r on %s: %s" % (query, list(files) or "stdin", problem))
        return []
    return [list(row) for row in rows]


def qlog_read(args):
    run = subprocess.run([QLOG_READ] + args, capture_output=True, timeout=60, cwd=WORK)
    check("qlog-read %s exit status" % args, run.returncode, 0)
    for line in run.stdout.decode("utf-8").split("\n")[:-1]:
        json.loads(line)  # every record is one JSON object
    return run.stdout


def main():
    lnav_run.prepare(WORK, FORMATS)
    status, said = lnav_run.check_formats(LNAV, WORK)
    check("lnav -C on the formats and their samples: %s" % said, status, 0)
    for name, (content, last) in FIXTURES.items():
        path = os.path.join(WORK, name)
        with open(path, "wb") as out:
            out.write(content.encode("ascii"))
        subprocess.run(["touch", "-d", last + " UTC", path], check=True)

    columns = "log_level, log_time, text1, text2"
    for name, expected in EXPECTED.items():
        path = os.path.join(WORK, name)
        # Header lines are rows of their own, marked invalid: never in a message.
        rows = lnav("SELECT %s FROM quillet_log WHERE log_level <> 'invalid'" % columns, [path])
        check("lnav on %s" % name, [tuple(r) for r in rows], expected)
        bodies = lnav("SELECT log_text FROM quillet_log WHERE log_level <> 'invalid'", [path])
        for (text,) in bodies:
            check("a message's text in %s" % name, "HOST:" in text or "DATE:" in text, False)
        invalid = lnav("SELECT sum(log_level = 'invalid') FROM quillet_log", [path])
        blocks = FIXTURES[name][0].count("HOST:\t")
        # The lines before the first message are not rows; each later block is five.
        check("header rows in %s" % name, invalid, [[str(5 * (blocks - 1))]])

    # Both files through qlog-read, piped into lnav: exact dates, whatever
    # the modification times say.
    for name in FIXTURES:
        os.utime(os.path.join(WORK, name), (0, 0))
    records = qlog_read(["--messages"] + list(FIXTURES))
    rows = lnav("SELECT %s, host, ip FROM quillet_json" % columns, stdin=records)
    expected = [e + ("buildhost", "192.168.1.20") for name in FIXTURES for e in EXPECTED[name]]
    check("lnav on qlog-read's records", [tuple(r) for r in rows], expected)
    qlog_read(list(FIXTURES))  # every record, parsed above

    # Texts in UTF-8, in GBK and in no encoding at all: still valid JSON in
    # UTF-8 (the decoding above is strict), with the texts as they were meant.
    with open(os.path.join(WORK, "bytes_20261221.log"), "wb") as out:
        out.write(header("2026/12/21").encode("ascii") +
                  b"10:00:00   WRN   caf\xc3\xa9   \xce\xde\xb7\xa8\r\n"
                  b"10:00:01   ERR   \xff\xfe   \"quoted\" \\ \x01\r\n")
    texts = [(r["text1"], r["text2"]) for r in
             map(json.loads, qlog_read(["--messages", "bytes_20261221.log"]).splitlines())]
    check("texts of qlog-read", texts,
          [("caf\u00e9", "\u65e0\u6cd5"), ("\ufffd\ufffd", "\"quoted\" \\ \x01")])

    if failures:
        print("\n".join(failures))
        return 1
    return 0


sys.exit(main())
