#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""qlog-read from outside: the built program run as a child process on logs
made here byte by byte, its output checked by code that shares nothing with
it (Python's json, strictly, and jq on a sample), against what the file
format says each line must become (read_model.py).

    qlog_read_check.py CASE --qlog-read PROGRAM --work FOLDER [--jq JQ] [--runner WINE_RUN]

CASE is one of the names in CASES below; --runner runs a Windows build
(through cmake/wine-run). Exits 0 when every check of the case held, 1
with the problems on standard error otherwise, 77 when the case does not
apply here (a Linux-only case for a Windows build; a huge case without
QUILLET_HUGE_TESTS=1).
"""

import argparse
import datetime
import gzip
import heapq
import json
import os
import random
import re
import shutil
import subprocess
import sys
import zlib

import huge_output
import read_model as model
from reader_process import Reader

SKIP = 77
# The peak resident memory a reader may take on any input.
MEMORY_LIMIT_KIB = 64 * 1024
NAME_DAY = datetime.date(2026, 12, 20)
JQ = "jq"
SANITIZED = False  # --sanitized: a build under ASan/UBSan


class Problems(Exception):
    pass


class Case:
    """What every case has: the reader, a work folder of its own, and the
    problems found so far."""

    def __init__(self, reader, work):
        self.reader = reader
        self.work = work
        self.problems = []
        self.checks = 0

    def path(self, *parts):
        return os.path.join(self.work, *parts)

    def write(self, name, data):
        path = self.path(name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as out:
            out.write(data)
        return path

    def run(self, args, **options):
        return self.reader.run(args, cwd=self.work, **options)

    def expect(self, condition, problem):
        self.checks += 1
        if not condition:
            self.problems.append(problem)
        return condition

    def expect_none(self, problems, where):
        self.checks += 1
        for problem in problems[:20]:
            self.problems.append("%s: %s" % (where, problem))
        return not problems

    def records(self, result, where):
        """The output as records, strictly parsed, with jq's second opinion."""
        records, problems = model.parse_output(result.out)
        self.expect_none(problems, where)
        self.expect_none(jq_problems(result.out, records), where + " (jq)")
        return records


def header(path=b"C:\\app\\log\\check_20261220.log", host=b"buildhost", ip=b"192.168.1.20",
           date=b"2026/12/20"):
    return path + b"\r\nHOST:\t" + host + b"\r\nIP  :\t" + ip + b"\r\nDATE:\t" + date + b"\r\n\r\n"


def message(time, level, text1, text2, end=b"\r\n"):
    return time + b"   " + level + b"   " + text1 + b"   " + text2 + end


def jq_problems(out, records, sample=400):
    """jq's reading of a sample of the lines must equal Python's."""
    lines = out.split(b"\n")[:-1]
    if not lines:
        return []
    step = max(1, len(lines) // sample)
    picked = list(range(0, len(lines), step))[:sample] + [len(lines) - 1]
    done = subprocess.run([JQ, "-c", "."], input=b"\n".join(lines[i] for i in picked) + b"\n",
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if done.returncode != 0:
        return ["jq refused the output: %r" % done.stderr[:300]]
    again = done.stdout.split(b"\n")[:-1]
    if len(again) != len(picked):
        return ["jq read %d records of %d" % (len(again), len(picked))]
    problems = []
    for i, line in zip(picked, again):
        if records[i]["type"] != "unparsed" and json.loads(line) != records[i]:
            problems.append("jq reads output line %d otherwise: %r" % (i + 1, line[:200]))
    return problems[:5]


def lines_of(files):
    """{label: line count} of {label: bytes}."""
    return {label: model.line_count(data) for label, data in files.items()}


# ---- 1. every byte ------------------------------------------------------------

FILLER = b"0123456789" * 40
# Every byte, valid UTF-8 of every length (and what JSON lets through raw
# but JavaScript does not), and invalid sequences: an encoded surrogate, an
# overlong NUL, a code point past U+10FFFF, a five-byte form.
UNITS = ([bytes([b]) for b in range(256)] +
         ["é".encode(), "中".encode(), "😀".encode(), "\u2028".encode(),
          "\uffff".encode(), "\U0010ffff".encode()] +
         [b"\xed\xa0\x80", b"\xc0\x80", b"\xf4\x90\x80\x80", b"\xf8\x88\x80\x80\x80"])


def filled(length, offset, unit):
    """`length` bytes of digits with `unit` at `offset`."""
    text = FILLER[:length]
    return text[:offset] + unit + text[offset + len(unit):]


def text_matrix_lines():
    """Message lines with every unit at every offset 0-63 of text1 and of
    text2, the unit ending the text, and in a text of 300 bytes."""
    out = []
    for unit in UNITS:
        for offset in range(64):
            for length in sorted({offset + len(unit), 300}):
                text = filled(length, offset, unit)
                out.append(message(b"10:00:00", b"INF", text, b"x"))
                out.append(message(b"10:00:00", b"WRN", b"t", text))
    return out


def length_matrix_lines():
    """Texts of every length 1-300, each with a quarter of the units (every
    unit in 75 lengths), at a place that moves."""
    out = []
    for length in range(1, 301):
        for index, unit in enumerate(UNITS):
            if len(unit) > length or index % 4 != length % 4:
                continue
            offset = (length * 31 + index * 7) % (length - len(unit) + 1)
            text = filled(length, offset, unit)
            out.append(message(b"10:00:00", b"ERR", text, FILLER[:length % 7]))
            out.append(message(b"10:00:00", b"NOTICE", FILLER[:length % 5 + 1], text))
    return out


def check_files(case, files, args=()):
    """Reads the files in one run and compares every record with the model."""
    for name, data in files.items():
        case.write(name, data)
    result = case.run(list(args) + list(files))
    case.expect(result.status == 0 and result.err == b"", "exit and stderr: " + result.describe())
    records = case.records(result, "output")
    expected = []
    for name, data in files.items():
        expected += model.expected_records(data, name, model.name_date(name))
    case.expect_none(model.compare_records(expected, records), "records")
    case.expect_none(model.line_coverage_problems(records, lines_of(files)), "line numbers")
    return records


def case_every_byte_in_texts(case):
    files = {
        "offsets_20261220.log": header() + b"".join(text_matrix_lines()),
        "lengths_20261220.log": header() + b"".join(length_matrix_lines()),
    }
    records = check_files(case, files)
    # Control bytes must come out as the characters they are.
    control = re.compile("[\x00-\x09\x0b-\x1f]")
    controls = [r for r in records if r["type"] == "message" and r["level"] == "INF"
                and control.search(r["text1"])]
    case.expect(len(controls) >= 31 * 64, "control bytes in text1 reached %d records"
                % len(controls))


def case_every_byte_in_header(case):
    blocks = []
    for unit in UNITS:
        for length in (len(unit), 8, 63, 300):
            if length < len(unit):
                continue
            for offset in sorted({0, (length - len(unit)) // 2, length - len(unit)}):
                text = filled(length, offset, unit)
                blocks.append(header(path=text, host=b"host") +
                              message(b"10:00:00", b"INF", b"after", b"path"))
                blocks.append(header(host=text) + message(b"10:00:01", b"INF", b"after", b"host"))
    check_files(case, {"header_20261220.log": b"".join(blocks)})


def case_every_byte_in_file_names(case):
    if case.reader.on_windows:
        # Names pass through Wine's code page: plain ASCII that Windows allows.
        names = [bytes([b]) for b in range(0x20, 0x7F) if chr(b) not in '<>:"/\\|?*']
    else:
        names = [bytes([b]) for b in range(1, 256) if b not in (0x0A, 0x2F)]
    folder = case.path("names")
    os.makedirs(folder)
    paths = []
    for byte in names:
        name = b"n" + byte + b"0_20261220.log"
        with open(os.path.join(os.fsencode(folder), name), "wb") as out:
            out.write(message(b"10:00:00", b"INF", b"name", byte.hex().encode()))
        paths.append(b"names/" + name)
    # Each file named on the command line: "file" is the name as given.
    result = case.run(paths)
    case.expect(result.status == 0 and result.err == b"", "exit and stderr: " + result.describe())
    records = case.records(result, "files named")
    expected = []
    for path in paths:
        expected += model.expected_records(
            message(b"10:00:00", b"INF", b"name", path[7:8].hex().encode()),
            model.expected_text(path), NAME_DAY)
    case.expect_none(model.compare_records(expected, records), "files named")
    # The folder: every one of its daily files, none twice.
    result = case.run(["names"])
    case.expect(result.status == 0 and result.err == b"", "folder: " + result.describe())
    records = case.records(result, "folder")
    seen = sorted(r.get("text2", "?") for r in records)
    case.expect(seen == sorted(b.hex() for b in names),
                "the folder gave %d records for %d files" % (len(seen), len(names)))
    for record in records:
        if record["type"] != "message":
            continue
        byte = bytes.fromhex(record["text2"])
        want = [model.expected_text(b"names" + sep + b"n" + byte + b"0_20261220.log")
                for sep in (b"/", b"\\")]
        case.expect(any(model.value_matches(w, record["file"]) for w in want),
                    "folder: file %r for the name with byte %s" % (record["file"], byte.hex()))
        case.expect(record["time"] == "2026-12-20T10:00:00",
                    "folder: the name with byte %s dated %r" % (byte.hex(), record["time"]))


# ---- 2. hostile and huge input --------------------------------------------------

def repeated(byte, size, piece=1 << 22):
    block = bytes([byte]) * piece
    left = size
    while left > 0:
        yield block[:min(piece, left)]
        left -= piece


def sparse_file(case, name, size):
    path = case.path(name)
    with open(path, "wb") as out:
        out.truncate(size)
    return path


def filled_file(case, name, byte, size):
    path = case.path(name)
    with open(path, "wb") as out:
        for piece in repeated(byte, size):
            out.write(piece)
    return path


def gzip_of(case, name, byte, size):
    """A gzip member of `size` repeated bytes, made piece by piece; kept in
    the work folder's cache, since a large one takes a while to make."""
    cache = os.path.join(os.path.dirname(case.work.rstrip("/")), "cache")
    os.makedirs(cache, exist_ok=True)
    path = os.path.join(cache, "%s.gz" % name)
    if not os.path.exists(path):
        packer = zlib.compressobj(1, zlib.DEFLATED, 31)
        with open(path + ".part", "wb") as out:
            for piece in repeated(byte, size, 1 << 24):
                out.write(packer.compress(piece))
            out.write(packer.flush())
        os.rename(path + ".part", path)
    return path


def check_hostile(case, label, fill, size, args, stdin=None):
    """One hostile input of `size` bytes of `fill` and no LF: exit 0,
    bounded memory, every byte in exactly one record of line 1."""
    tally = huge_output.StreamTally(fill)
    result = case.run(args, stdin=stdin, sink=tally.feed)
    tally.finish()
    where = "%s (%s)" % (label, result.describe())
    print("%s: %d records, longest run %d" % (where, tally.records, tally.longest_run))
    case.expect(result.status == 0, where + ": exit status")
    case.expect(result.peak_kib < MEMORY_LIMIT_KIB,
                "%s: peak memory %.1f MiB, limit %d MiB"
                % (where, result.peak_kib / 1024, MEMORY_LIMIT_KIB // 1024))
    case.expect_none(tally.problems, where)
    case.expect(tally.text_bytes == size, "%s: the records hold %d bytes of %d"
                % (where, tally.text_bytes, size))
    case.expect(tally.lines <= {1}, "%s: records of lines %s, the input has one line"
                % (where, sorted(tally.lines)[:5]))


def long_line(case, mib, in_a_file):
    """A line of `mib` MiB of "A" on standard input and (when `in_a_file`,
    since it cannot be sparse) in a file."""
    size = mib << 20
    if in_a_file:
        line = filled_file(case, "line_20261220.log", 0x41, size)
        check_hostile(case, "a line of %d MiB in a file" % mib, 0x41, size, [line])
        os.remove(line)
    check_hostile(case, "a line of %d MiB on stdin" % mib, 0x41, size, ["-"],
                  stdin=repeated(0x41, size))


def nul_and_cr(case, nul_mib, cr_mib, cr_in_a_file):
    """NUL bytes in a sparse file and on standard input; CR bytes on
    standard input and (when `cr_in_a_file`) in a file."""
    size = nul_mib << 20
    nul = sparse_file(case, "nul_20261220.log", size)
    check_hostile(case, "%d MiB of NUL in a file" % nul_mib, 0x00, size, [nul])
    os.remove(nul)
    check_hostile(case, "%d MiB of NUL on stdin" % nul_mib, 0x00, size, ["-"],
                  stdin=repeated(0x00, size))
    size = cr_mib << 20
    if cr_in_a_file:
        crs = filled_file(case, "cr_20261220.log", 0x0D, size)
        check_hostile(case, "%d MiB of CR bytes in a file" % cr_mib, 0x0D, size, [crs])
        os.remove(crs)
    check_hostile(case, "%d MiB of CR bytes on stdin" % cr_mib, 0x0D, size, ["-"],
                  stdin=repeated(0x0D, size))


def gzip_bombs(case, sizes_mib):
    """gzip files of zeros: the decoded bytes, every one in a record."""
    for mib in sizes_mib:
        gz = gzip_of(case, "zeros-%dMiB" % mib, 0x00, mib << 20)
        link = case.path("bomb_20261220.log.gz")
        os.symlink(gz, link)
        check_hostile(case, "a gzip file of %d MiB of zeros (%d bytes)"
                      % (mib, os.path.getsize(gz)), 0x00, mib << 20, [link])
        os.remove(link)


# ---- 3. bad compressed input ------------------------------------------------

ZLIB_PHRASES = ["incorrect data check", "incorrect length check", "invalid stored block",
                "invalid block type", "invalid distance", "invalid code", "invalid literal",
                "unexpected end of file", "incorrect header check", "unknown compression",
                "too many length or distance", "buffer error", "stream error", "data error",
                "<fd:"]


def decoded_before_error(data):
    """What zlib gives of a gzip file before its first fault, read a byte at
    a time where it matters, and whether there was a fault."""
    out = []
    rest = data
    while True:
        unpacker = zlib.decompressobj(zlib.MAX_WBITS | 16)
        at = 0
        while at < len(rest) and not unpacker.eof:
            piece = rest[at:at + 4096]
            saved = unpacker.copy()
            try:
                out.append(unpacker.decompress(piece))
                at += len(piece)
            except zlib.error:
                unpacker = saved
                for i in range(at, at + len(piece)):
                    try:
                        out.append(unpacker.decompress(rest[i:i + 1]))
                    except zlib.error:
                        return b"".join(out), True
        if not unpacker.eof:
            return b"".join(out), True  # cut short
        rest = unpacker.unused_data + rest[at:]
        if not rest:
            return b"".join(out), False
        if not rest.startswith(b"\x1f\x8b"):
            return b"".join(out), True  # trailing garbage


def gzip_log():
    """A log of about 2 MiB with lines of every kind."""
    parts = [header()]
    for i in range(24000):
        if i % 5000 == 4999:
            parts.append(header(date=b"2026/12/21"))
        parts.append(message(b"%02d:%02d:%02d" % (i // 3600 % 24, i // 60 % 60, i % 60),
                             [b"INF", b"WRN", b"ERR"][i % 3], b"record %d" % i,
                             ("naïve café %d" % i).encode()))
    return b"".join(parts)


def members(data, cuts):
    """`data` as gzip members split at the byte offsets `cuts` (one of them
    empty, as a writer that closed at once leaves it)."""
    out = []
    bounds = [0] + cuts + [len(data)]
    for start, end in zip(bounds, bounds[1:]):
        out.append(gzip.compress(data[start:end], mtime=0))
    out.insert(1, gzip.compress(b"", mtime=0))
    return b"".join(out)


def case_bad_compressed_input(case):
    log = gzip_log()
    whole = gzip.compress(log, mtime=0)
    half = len(whole) // 2
    crc = bytearray(whole)
    crc[-8] ^= 0xFF
    length = bytearray(whole)
    length[-4] ^= 0x01
    flipped = bytearray(whole)
    for i in range(half, half + 16):
        flipped[i] ^= 0x55
    variants = [
        ("wrong CRC", bytes(crc), True),
        ("wrong length", bytes(length), True),
        ("cut member", whole[:half], True),
        ("cut in the trailer", whole[:-3], True),
        ("trailing garbage", whole + b"this is no gzip member\r\n", True),
        ("bad deflate data", bytes(flipped), True),
        ("several members", members(log, [len(log) // 3, len(log) // 3 + 7, len(log) - 5]), False),
    ]
    for label, data, faulty in variants:
        name = "bad/%s_20261220.log.gz" % label.replace(" ", "-")
        case.write(name, data)
        decoded, fault = decoded_before_error(data)
        case.expect(fault == faulty, "%s: zlib finds a fault: %s" % (label, fault))
        result = case.run([name])
        where = "%s (%s)" % (label, result.describe())
        records = case.records(result, label)
        complete = decoded[:decoded.rfind(b"\n") + 1]
        expected = model.expected_records(complete, name, NAME_DAY)
        got = records[:len(expected)]
        case.expect_none(model.compare_records(expected, got), where + ": lines decoded before "
                         "the fault")
        extra = records[len(expected):]
        partial = decoded[len(complete):]
        if extra:
            # The cut line after the last whole one, as far as it was decoded.
            text = extra[0].get("text", "") if extra[0]["type"] == "other" else None
            case.expect(len(extra) == 1 and text is not None and text != "" and
                        partial.decode("utf-8", "replace").startswith(text),
                        "%s: after the decoded lines %r" % (where, extra[:2]))
        if not faulty:
            case.expect(result.status == 0 and result.err == b"", where + ": a valid file")
            case.expect(not extra, where + ": nothing after the last line")
            continue
        err = result.err.decode("utf-8", "replace")
        case.expect(result.status == 1, where + ": exit status 1")
        case.expect(("qlog-read: %s: " % name) in err, where + ": stderr names the file")
        offsets = [int(n) for n in re.findall(r"\b(?:byte|offset) ([0-9]+)", err)]
        case.expect(any(0 <= n <= max(len(data), len(decoded)) for n in offsets),
                    where + ": stderr gives a byte offset ('byte N' or 'offset N')")
        for phrase in ZLIB_PHRASES:
            case.expect(phrase not in err.lower(), "%s: stderr holds %r" % (where, phrase))


# ---- 4. nothing lost, nothing doubled, dates -----------------------------------

def case_header_without_its_empty_line(case):
    # The block lacks its fifth, empty line: a header cut short, whose four
    # lines are other records; the message after it is a message, dated as
    # one before any header block (from the file name, the same day here);
    # nothing could not be read, so the exit status is 0.
    torn = (b"C:\\app\\log\\torn_20261220.log\r\nHOST:\tbuildhost\r\nIP  :\t192.168.1.20\r\n"
            b"DATE:\t2026/12/20\r\n")
    data = (torn + message(b"10:00:00", b"INF", b"after", b"a torn header") + header() +
            message(b"10:00:01", b"INF", b"after", b"a whole header") + torn +
            message(b"23:00:00", b"WRN", b"once", b"more"))
    records = check_files(case, {"torn_20261220.log": data})
    kinds = [r["type"] for r in records]
    case.expect(kinds == ["other"] * 4 + ["message", "opening", "message"] + ["other"] * 4 +
                ["message"], "record types %s" % kinds)


def case_next_header_after_midnight(case):
    # The log ran past midnight (00:30 is on the 21st); the host then opened
    # it again with a header of the 21st: 02:00 is on the 21st, not the
    # 22nd, whatever the time of day before it. Then an opening of the 20th
    # whose message comes earlier in the day than the last one.
    data = (header() + message(b"22:00:00", b"INF", b"late", b"one") +
            message(b"23:30:00", b"INF", b"later", b"two") +
            message(b"00:30:00", b"INF", b"past", b"midnight") +
            header(date=b"2026/12/21") + message(b"02:00:00", b"INF", b"new", b"opening") +
            message(b"01:00:00", b"INF", b"clock", b"set back") +
            header(date=b"2026/12/20") + message(b"08:00:00", b"INF", b"earlier", b"again"))
    records = check_files(case, {"midnight_20261220.log": data})
    times = [r["time"] for r in records if r["type"] == "message"]
    case.expect(times == ["2026-12-20T22:00:00", "2026-12-20T23:30:00", "2026-12-21T00:30:00",
                          "2026-12-21T02:00:00", "2026-12-21T01:00:00", "2026-12-20T08:00:00"],
                "times %s" % times)


WRITER = r"""
import os, random, sys
path, seed, total = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rng = random.Random(seed)
lines = b"".join(b"10:00:00   INF   grow %07d   " % i + b"x" * rng.randrange(0, 300) + b"\r\n"
                 for i in range(total // 180))
fd = os.open(path, os.O_WRONLY | os.O_APPEND)
at = 0
while at < len(lines):
    step = rng.choice([1, 7, 100, 4096, 65536, 300000])
    os.write(fd, lines[at:at + step])
    if at == 0:
        os.write(1, b"writing\n")  # the reader may start
    at += step
os.close(fd)
"""


def case_growing_file(case):
    rng = random.Random(20261220)
    for round_number in range(6):
        name = "grow/round%d_20261220.log" % round_number
        # The file starts near a 1 MiB boundary, on either side of it.
        target = rng.choice([1 << 20, 2 << 20]) + rng.randrange(-3000, 3000)
        pieces = [header()]
        size = len(pieces[0])
        while size < target:
            pieces.append(message(b"10:00:00", b"WRN", b"start %07d" % len(pieces),
                                  b"y" * (len(pieces) * 7 % 297)))
            size += len(pieces[-1])
        start = b"".join(pieces)
        start_records = len(pieces)  # the opening and a record per message
        path = case.write(name, start)
        writer = subprocess.Popen([sys.executable, "-c", WRITER, path, str(round_number),
                                   str(rng.choice([1, 2]) << 20)], stdout=subprocess.PIPE)
        writer.stdout.readline()
        result = case.run([name])
        writer.wait()
        with open(path, "rb") as f:
            final = f.read()
        where = "round %d (%s)" % (round_number, result.describe())
        case.expect(result.status == 0, where + ": exit status")
        records = case.records(result, where)
        # The model of the file as far as the reader came, and a line more.
        end = -1
        for _ in range(len(records) + 5 * 2):
            end = final.find(b"\n", end + 1)
            if end < 0:
                break
        expected = model.expected_records(final[:end + 1] if end >= 0 else final, name, NAME_DAY)
        print("round %d: %d bytes at the start, %d at the end, %d records read, %d at the start"
              % (round_number, len(start), len(final), len(records), start_records))
        whole = records
        if records and records[-1] != expected[min(len(records), len(expected)) - 1]:
            whole = records[:-1]
            last = records[-1]
            line = model.split_lines(final)[last["line"] - 1]
            # The line that was being written, read as far as it had come.
            case.expect(last["type"] == "other" and
                        (line[0] + line[1]).decode().startswith(last["text"]),
                        "%s: the last record %r" % (where, last))
        case.expect_none(model.compare_records(expected[:len(whole)], whole), where)
        case.expect(len(records) >= start_records,
                    "%s: %d records, fewer than the file held at the start" % (where, len(records)))


def case_folder_of_names_and_gzip(case):
    def log(day, name, base):
        return header(path=b"C:\\app\\log\\%s" % name.encode(), date=day) + b"".join(
            message(b"1%d:00:00" % i, b"INF", name.encode(), b"%d" % i) for i in range(base))
    files = {
        "a_20261220.log": log(b"2026/12/20", "a_20261220.log", 3),
        "b_20261220.log.gz": log(b"2026/12/20", "b_20261220.log", 4),
        "a_20261221.log.gz": log(b"2026/12/21", "a_20261221.log", 2),
        "b_20261221.log": log(b"2026/12/21", "b_20261221.log", 5),
        "c_20261219.log": log(b"2026/12/19", "c_20261219.log", 1),
        # Both forms of one day: compressing did not finish, the .log alone counts.
        "a_20261222.log": log(b"2026/12/22", "a_20261222.log", 6),
    }
    for name, data in files.items():
        case.write("mixed/" + name, gzip.compress(data) if name.endswith(".gz") else data)
    case.write("mixed/a_20261222.log.gz", gzip.compress(files["a_20261222.log"][:100]))
    case.write("mixed/notes.txt", b"not a log\r\n")
    case.write("mixed/a_2026122.log", b"no daily name\r\n")
    result = case.run(["mixed"])
    case.expect(result.status == 0 and result.err == b"", "exit and stderr: " + result.describe())
    records = case.records(result, "folder")
    for name, data in files.items():
        label = "mixed/" + name
        mine = [r for r in records if r["file"].replace("\\", "/") == label]
        for r in mine:
            r["file"] = label
        expected = model.expected_records(data, label, model.name_date(name))
        case.expect_none(model.compare_records(expected, mine), label)
    labels = {r["file"].replace("\\", "/") for r in records}
    case.expect(labels == {"mixed/" + n for n in files}, "files read: %s" % sorted(labels))


def case_a_day_in_both_forms(case):
    # A .log.gz beside its .log: what an interrupted compression leaves (all
    # it holds is the start of the .log) is not read, lest its lines come
    # twice; one with lines of its own (a clock set back, a restored file)
    # is read as well, before the .log.
    log = header(date=b"2026/12/20") + b"".join(
        message(b"12:%02d:00" % i, b"WRN", b"plain %d" % i, b"x") for i in range(30))
    other = header(date=b"2026/12/20") + b"".join(
        message(b"08:%02d:00" % i, b"INF", b"compressed %d" % i, b"y") for i in range(20))
    # Lines of the same second as the .log's first: the .gz's still go first.
    same_second = header(date=b"2026/12/20") + b"".join(
        message(b"12:00:00", b"INF", b"compressed %d" % i, b"y") for i in range(20))
    whole = gzip.compress(log)
    forms = [
        ("same", whole, False),
        ("start", gzip.compress(log[:len(log) // 2]), False),
        ("empty", gzip.compress(b""), False),
        ("cut", whole[:len(whole) // 2], False),
        ("other", gzip.compress(other), True),
        ("other_then_same", gzip.compress(other) + whole, True),
        ("same_second", gzip.compress(same_second), True),
    ]
    for form, compressed, read in forms:
        folder = "both_%s" % form
        case.write(folder + "/app_20261220.log", log)
        case.write(folder + "/app_20261220.log.gz", compressed)
        result = case.run([folder])
        case.expect(result.status == 0 and result.err == b"",
                    "%s: exit and stderr: %s" % (form, result.describe()))
        records = case.records(result, folder)
        for r in records:
            r["file"] = r["file"].replace("\\", "/")
        labels = sorted({r["file"] for r in records})
        want = sorted([folder + "/app_20261220.log"] +
                      ([folder + "/app_20261220.log.gz"] if read else []))
        case.expect(labels == want, "%s: files read %s, expected %s" % (form, labels, want))
        plain = [r for r in records if r["file"] == folder + "/app_20261220.log"]
        case.expect_none(model.compare_records(
            model.expected_records(log, folder + "/app_20261220.log", model.name_date(
                "app_20261220.log")), plain), form + " .log")
        if read:
            texts = [r["text1"] for r in records if r["type"] == "message"]
            first = [t for t in texts if t.startswith("compressed")]
            case.expect(texts[:len(first)] == first and len(first) >= 20,
                        "%s: the compressed part's messages come first: %s" % (form, texts[:3]))
    # A .gz holding all of its .log and more, and a .gz beside an empty
    # .log: no prefix of the .log either way, both read (the .gz first),
    # and the reader must come to an end.
    more = header(date=b"2026/12/20") + b"".join(
        message(b"13:%02d:00" % i, b"INF", b"later %d" % i, b"z") for i in range(10))
    for form, plain, compressed in (("all_and_more", log, gzip.compress(log + more)),
                                    ("empty_log", b"", gzip.compress(log)),
                                    ("empty_both", b"", gzip.compress(b""))):
        folder = "both_%s" % form
        case.write(folder + "/app_20261220.log", plain)
        case.write(folder + "/app_20261220.log.gz", compressed)
        result = case.run([folder], timeout=60)
        case.expect(result.status == 0 and result.err == b"",
                    "%s: exit and stderr (killed after 60 s: it spun): %s"
                    % (form, result.describe()))
        records = case.records(result, folder)
        for r in records:
            r["file"] = r["file"].replace("\\", "/")
        got = [(r["file"].rsplit("/", 1)[1], r["line"]) for r in records]
        gz_data = gzip.decompress(compressed)
        want = ([("app_20261220.log.gz", r["line"]) for r in model.expected_records(
                    gz_data, "gz", model.name_date("app_20261220.log"))] if gz_data else []) + \
               [("app_20261220.log", r["line"]) for r in model.expected_records(
                    plain, "log", model.name_date("app_20261220.log"))]
        case.expect(sorted(got) == sorted(want) and len(got) == len(want),
                    "%s: records %s, expected %s" % (form, got[:8], want[:8]))


def case_output_to_a_full_disk(case):
    if case.reader.on_windows:
        raise SystemExit(SKIP)
    big = header() + b"".join(message(b"10:00:00", b"INF", b"fill %d" % i, b"y" * 50)
                              for i in range(40000))
    for label, data in [("small", header() + message(b"10:00:00", b"INF", b"a", b"b")),
                        ("large", big)]:
        name = "full/%s_20261220.log" % label
        case.write(name, data)
        for args in ([name], ["--text", name]):
            result = case.run(args, stdout_path="/dev/full")
            where = "%s %s (%s)" % (label, args[0], result.describe())
            case.expect(result.status == 1, where + ": exit status 1")
            case.expect(result.err.startswith(b"qlog-read: ") and len(result.err) > 12,
                        where + ": a message on stderr")


def case_what_is_no_header(case):
    # A DATE line with more after the date is no header line, so the block
    # is five other lines; the message after it is dated from the file name.
    copy = (b"C:\\app\\log\\copy_20261220.log\r\nHOST:\tbuildhost\r\nIP  :\t192.168.1.20\r\n"
            b"DATE:\t2026/12/22 (copy)\r\n\r\n")
    wrong = header(date=b"2026/02/30") + header(date=b"2026-12-22") + header(date=b"26/12/22")
    data = (copy + message(b"10:00:00", b"INF", b"dated", b"by name") + wrong +
            message(b"11:00:00", b"INF", b"still", b"by name"))
    records = check_files(case, {"copy_20261220.log": data})
    case.expect(all(r["type"] != "opening" for r in records), "an opening was read")
    case.expect([r["time"] for r in records if r["type"] == "message"] ==
                ["2026-12-20T10:00:00", "2026-12-20T11:00:00"], "dated by the file name")


def case_levels_as_written(case):
    # A level is a name or a decimal number of an int, shown as written:
    # "-0" and "007" are levels 0 and 7, not PRN and FATAL.
    levels = [b"-0", b"007", b"00", b"-007", b"0", b"7", b"8", b"-1", b"2147483647",
              b"-2147483648", b"2147483648", b"+1", b"0x1", b"1e2", b"FATAL", b"fatal"]
    data = header() + b"".join(message(b"10:00:00", level, b"level", level) for level in levels)
    records = check_files(case, {"levels_20261220.log": data})
    shown = {r["text2"]: (r["level"], r["level_number"]) for r in records
             if r["type"] == "message"}
    case.expect(shown.get("-0") == ("-0", 0) and shown.get("007") == ("007", 7),
                "-0 and 007 read as %s and %s" % (shown.get("-0"), shown.get("007")))


# ---- 5. a folder is one timeline ---------------------------------------------

def case_folder_is_one_timeline(case):
    def lines(*items):
        return b"".join(message(t, b"INF", text.encode(), b"t") for t, text in items)
    files = {
        "a_20261220.log": header(date=b"2026/12/20") + lines(
            (b"08:00:00", "a1"), (b"09:00:00", "a2 tie with b"), (b"12:00:00", "a3"),
            (b"23:59:59", "a4"), (b"00:10:00", "a5 on the 21st, tie with c")) +
            b"a foreign line\r\n",
        "b_20261220.log.gz": lines((b"07:00:00", "b0 before any header")) +
            header(date=b"2026/12/20") + lines(
            (b"09:00:00", "b1 tie with a"), (b"10:00:00", "b2"), (b"09:00:00", "b3 tie again")) +
            header(date=b"2026/12/20") + lines((b"13:00:00", "b4 second opening")),
        "c_20261221.log": header(date=b"2026/12/21") + lines(
            (b"00:05:00", "c1"), (b"00:10:00", "c2 tie with a"), (b"06:00:00", "c3")),
        "a_20261219.log": header(date=b"2026/12/19") + lines((b"23:00:00", "z1 day before")),
    }
    # The order of the folder: oldest date first, then by name.
    order = ["a_20261219.log", "a_20261220.log", "b_20261220.log.gz", "c_20261221.log"]
    for name, data in files.items():
        case.write("timeline/" + name, gzip.compress(data) if name.endswith(".gz") else data)
    result = case.run(["timeline"])
    case.expect(result.status == 0 and result.err == b"", "exit and stderr: " + result.describe())
    records = case.records(result, "json")
    for r in records:
        r["file"] = r["file"].replace("\\", "/")
    for name in order:
        label = "timeline/" + name
        expected = model.expected_records(files[name], label, model.name_date(name))
        case.expect_none(model.compare_records(expected, [r for r in records
                                                          if r["file"] == label]), label)
    messages = [r for r in records if r["type"] == "message"]
    rank = {"timeline/" + name: i for i, name in enumerate(order)}
    # Merged apart from the reader: each file keeps its own order (b3 stays
    # after b2, a clock set back within a file is not undone), and the
    # earliest next message of all files goes first, ties to the file listed
    # first.
    per_file = [[r for r in messages if r["file"] == "timeline/" + name] for name in order]
    merged = list(heapq.merge(*per_file, key=lambda r: (r["time"], rank[r["file"]])))
    case.expect([m["text1"] for m in messages] == [m["text1"] for m in merged],
                "json messages in the order %s, expected %s"
                % ([m["text1"] for m in messages], [m["text1"] for m in merged]))
    # The same timeline for people.
    text = case.run(["--text", "timeline"])
    case.expect(text.status == 0 and text.err == b"", "--text: " + text.describe())
    shown = [line for line in text.out.decode("utf-8").split("\n")
             if re.match(r"[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}  ", line)]
    want = ["%s  %s  %s   %s" % (m["time"].replace("T", " "), m["level"], m["text1"], m["text2"])
            for m in merged]
    case.expect(shown == want, "--text messages in the order %s, expected %s" % (shown, want))


def case_collector_root_is_one_timeline(case):
    """A collector's root (<root>/<host>/ folders) and another folder given
    beside it are one timeline: merged by date and time, ties to the
    earlier day's file, then the host folder (the INPUTs in the order
    given, a root's hosts by name), then the name."""
    def lines(day, *items):
        return header(date=day) + b"".join(message(t, b"INF", text.encode(), b"t")
                                           for t, text in items)
    files = {
        "root/web2/app_20261220.log": lines(b"2026/12/20", (b"09:00:00", "web2 tie"),
                                            (b"10:00:00", "web2 b")),
        "root/web1/app_20261220.log.gz": lines(b"2026/12/20", (b"08:00:00", "web1 a"),
                                               (b"09:00:00", "web1 tie")),
        "root/web1/db_20261220.log": lines(b"2026/12/20", (b"09:00:00", "web1 db tie")),
        "root/db/app_20261219.log": lines(b"2026/12/19", (b"23:00:00", "db late"),
                                          (b"00:30:00", "db past midnight tie")),
        "root/db/app_20261220.log": lines(b"2026/12/20", (b"00:30:00", "db next day tie"),
                                          (b"09:00:00", "db tie")),
        "other/app_20261220.log": lines(b"2026/12/20", (b"09:00:00", "other tie")),
        # A folder with daily logs of its own is read alone: not its subfolders.
        "other/old/app_20261220.log": lines(b"2026/12/20", (b"09:00:00", "never")),
    }
    for name, data in files.items():
        case.write(name, gzip.compress(data) if name.endswith(".gz") else data)
    case.write("root/notes.txt", b"not a log\n")
    # Host folders are made out of order; the listing sorts them.
    order = ["root/db/app_20261219.log", "root/db/app_20261220.log",
             "root/web1/app_20261220.log.gz", "root/web1/db_20261220.log",
             "root/web2/app_20261220.log", "other/app_20261220.log"]
    for args in (["root", "other"], ["--text", "root", "other"]):
        result = case.run(args)
        case.expect(result.status == 0 and result.err == b"",
                    "%s: exit and stderr: %s" % (args, result.describe()))
    result = case.run(["root", "other"])
    records = case.records(result, "json")
    for r in records:
        r["file"] = r["file"].replace("\\", "/")
    case.expect(not any(r["file"].startswith("other/old") for r in records),
                "the subfolder of a folder with logs of its own was read")
    for name in order:
        expected = model.expected_records(files[name], name,
                                          model.name_date(os.path.basename(name)))
        case.expect_none(model.compare_records(expected, [r for r in records
                                                          if r["file"] == name]), name)
    rank = {name: i for i, name in enumerate(order)}
    messages = [r for r in records if r["type"] == "message"]
    per_file = [[r for r in messages if r["file"] == name] for name in order]
    merged = list(heapq.merge(*per_file, key=lambda r: (r["time"], rank[r["file"]])))
    got = [m["text1"] for m in messages]
    want = [m["text1"] for m in merged]
    case.expect(got == want, "messages in the order %s, expected %s" % (got, want))
    # The order said in words, apart from the merge above.
    ties = [t for t in got if t.endswith(" tie")]
    case.expect(ties == ["db past midnight tie", "db next day tie", "db tie", "web1 tie",
                         "web1 db tie", "web2 tie", "other tie"],
                "ties in the order %s" % ties)


def case_a_host_that_writes_gbk_always(case):
    """GBK text that happens to be valid UTF-8 (彤尾 is CD AE CE B2, in
    UTF-8 "ͮβ") is UTF-8 by default; said to be GBK, for every input or
    for one host folder, it is GBK, also in a line long enough to come in
    pieces."""
    gbk = "彤尾".encode("gbk")
    assert gbk.decode("utf-8") == "ͮβ"
    long_text = gbk * 600000  # 2.4 MB: pieces of about 1 MiB, a pair cut at some ends
    data = (header(host=gbk, date=b"2026/12/20") + message(b"10:00:00", b"INF", gbk, b"t") +
            message(b"10:00:01", b"INF", b"long", long_text))
    for host in ("web1", "web2"):
        case.write("root/%s/app_20261220.log" % host, data)
    case.write("one/app_20261220.log", data)

    def texts(args):
        result = case.run(args)
        case.expect(result.status == 0 and result.err == b"", "%s: %s" % (args, result.describe()))
        found = {}
        for r in case.records(result, " ".join(args)):
            if r["type"] == "message":
                parts = r["file"].replace("\\", "/").split("/")
                found.setdefault(parts[1] if parts[0] == "root" else parts[0], []).append(
                    (r["host"], r["text1"], r["text2"]))
        return found

    as_utf8 = [("ͮβ", "ͮβ", "t"), ("ͮβ", "long", "ͮβ" * 600000)]
    as_gbk = [("彤尾", "彤尾", "t"), ("彤尾", "long", "彤尾" * 600000)]
    default = texts(["root"])
    case.expect(default == {"web1": as_utf8, "web2": as_utf8}, "by default: UTF-8")
    said = texts(["--host-encoding", "web1=gbk", "root"])
    case.expect(said.get("web1") == as_gbk, "--host-encoding web1=gbk: web1 not GBK")
    case.expect(said.get("web2") == as_utf8, "--host-encoding web1=gbk: web2 not as before")
    always = texts(["--encoding-always", "gbk", "root", "one"])
    case.expect(always == {"web1": as_gbk, "web2": as_gbk, "one": as_gbk},
                "--encoding-always gbk: not all GBK")
    single = case.run(["--text", "--encoding-always=gbk", "one/app_20261220.log"])
    case.expect(b"INF  " + "彤尾".encode() + b"   t\n" in single.out,
                "--text --encoding-always=gbk of one file: %r" % single.out[:300])
    bad = case.run(["--host-encoding", "web1", "root"])
    case.expect(bad.status == 2 and b"HOST=NAME" in bad.err, "--host-encoding web1: " +
                bad.describe())


def case_cr_cr_at_a_buffer_end(case):
    """A long line whose text ends in CR, so that the line ends CR CR LF,
    with the end of the reader's 1 MiB buffer falling before, between and
    after the two CRs: the text keeps its CR, the line end is taken off,
    alone and in a folder's timeline (whose buffer grows to 1 MiB)."""
    prefix = b"10:00:00   INF   a   "
    mib = 1 << 20
    for shift in (-1, 0, 1, 2):
        # The "\r\r" ends `shift` bytes before the buffer's end.
        n = mib - len(prefix) - 2 - shift
        line = prefix + b"x" * n + b"\r\r\n"
        data = line + message(b"10:00:01", b"INF", b"next", b"n")
        name = "cr%d/app_20261220.log" % (shift + 1)
        case.write(name, data)
        for args in ([name], [os.path.dirname(name)]):
            result = case.run(args)
            case.expect(result.status == 0 and result.err == b"",
                        "%s: %s" % (args, result.describe()))
            records = case.records(result, " ".join(args))
            texts = [(r.get("text1"), r.get("text2")) for r in records]
            case.expect(texts == [("a", "x" * n + "\r"), ("next", "n")],
                        "%s, CR CR %d bytes before the buffer's end: %r" % (
                            args, shift, [(a, b[-3:] if b else b) for a, b in texts]))


# ---- many files: bounded descriptors and memory ------------------------------

def many_files(case, names, days, open_files, taken=0):
    """`names` × `days` small daily files, their messages interleaved across
    the names (and tied in tens), read as one timeline under a limit of
    `open_files` descriptors, `taken` of them in use from the start: every
    record once, the messages merged by time with ties in the folder's
    order, in under 64 MiB."""
    folder = case.path("many")
    os.makedirs(folder)
    first = datetime.date(2026, 3, 1)
    per_file = {}
    order = []
    for d in range(days):
        day = first + datetime.timedelta(days=d)
        for n in range(names):
            name = "n%05d_%s.log" % (n, day.strftime("%Y%m%d"))
            data = header(date=day.strftime("%Y/%m/%d").encode()) + b"".join(
                message(b"%02d:%02d:%02d" % (s // 3600, s // 60 % 60, s % 60), b"INF",
                        b"n%d d%d m%d" % (n, d, i), b"t")
                for i, s in enumerate(i * 28800 + n % 1000 for i in range(2)))
            per_file[name] = data
            order.append(name)
            with open(os.path.join(folder, name), "wb") as out:
                out.write(data)
    result = case.run(["many"], open_files=open_files, taken=taken)
    print("%d files under a limit of %d descriptors, %d taken: %s" % (
        len(order), open_files, taken, result.describe()))
    case.expect(result.status == 0 and result.err == b"", "exit and stderr: " + result.describe())
    # Peak memory means nothing under a sanitizer's shadow memory.
    if result.peak_kib is not None and not SANITIZED:
        case.expect(result.peak_kib < 64 * 1024, "peak over 64 MiB: " + result.describe())
    records = [json.loads(line) for line in result.out.split(b"\n")[:-1]]
    want = sum(1 + per_file[name].count(b"INF") for name in order)
    case.expect(len(records) == want, "%d records, expected %d" % (len(records), want))
    seen = {(r["file"].replace("\\", "/"), r["line"]) for r in records}
    case.expect(len(seen) == len(records), "%d records repeated" % (len(records) - len(seen)))
    rank = {"many/" + name: i for i, name in enumerate(order)}
    messages = [r for r in records if r["type"] == "message"]
    for r in messages:
        r["file"] = r["file"].replace("\\", "/")
    keys = [(r["time"], rank.get(r["file"], -1)) for r in messages]
    case.expect(keys == sorted(keys), "messages out of time and folder order")
    case.expect(len(set(keys)) == len(keys) and all(k[1] >= 0 for k in keys),
                "messages repeated or of files not in the folder")


CASES = {
    "EveryByteInTexts": case_every_byte_in_texts,
    "EveryByteInHeaderHostAndPath": case_every_byte_in_header,
    "EveryByteInFileNames": case_every_byte_in_file_names,
    "ALongLineInBoundedMemory": lambda case: long_line(case, 300, True),
    "NulAndCrBytesInBoundedMemory": lambda case: nul_and_cr(case, 64, 64, True),
    "AGzipBombInBoundedMemory": lambda case: gzip_bombs(case, [64]),
    "BadCompressedInput": case_bad_compressed_input,
    "HeaderWithoutItsEmptyLine": case_header_without_its_empty_line,
    "NextHeaderAfterMidnight": case_next_header_after_midnight,
    "AFileGrowingWhileRead": case_growing_file,
    "FolderOfNamesLogAndGzip": case_folder_of_names_and_gzip,
    "ADayInBothForms": case_a_day_in_both_forms,
    "OutputToAFullDisk": case_output_to_a_full_disk,
    "WhatIsNoHeaderLine": case_what_is_no_header,
    "LevelsAsWritten": case_levels_as_written,
    "AFolderIsOneTimeline": case_folder_is_one_timeline,
    "ACollectorRootIsOneTimeline": case_collector_root_is_one_timeline,
    "AHostThatWritesGbkAlways": case_a_host_that_writes_gbk_always,
    "CrCrAtABufferEnd": case_cr_cr_at_a_buffer_end,
    # Under Wine the limit is the Windows program's own process's: Wine's
    # server is held outside it (reader_process.WineSession).
    "TenThousandNamesInFewDescriptors": lambda case: many_files(case, 10000, 1, 256),
    "AHundredThousandFilesInFewDescriptors": lambda case: many_files(case, 10000, 10, 256),
    # 200 of the 256 in use from the start: more than the reader foresees
    # (half the limit on Linux; on Windows it sees no limit at all).
    "TenThousandNamesWithMostDescriptorsTaken":
        lambda case: many_files(case, 10000, 1, 256, taken=200),
    # Gigabytes: only with QUILLET_HUGE_TESTS=1. The 3 GiB line and 1 GiB
    # of CR bytes come through a pipe, the 3 GiB of NUL bytes are a sparse
    # file and a pipe.
    "ALineOf3GiB": lambda case: long_line(case, 3072, False),
    "NulBytesOf3GiBAndCrBytesOf1GiB": lambda case: nul_and_cr(case, 3072, 1024, False),
    "GzipBombsOf1And10GiB": lambda case: gzip_bombs(case, [1024, 10240]),
}
MEMORY_CASES = {"ALongLineInBoundedMemory", "NulAndCrBytesInBoundedMemory",
                "AGzipBombInBoundedMemory", "ALineOf3GiB", "NulBytesOf3GiBAndCrBytesOf1GiB",
                "GzipBombsOf1And10GiB"}
LINUX_ONLY = MEMORY_CASES | {"OutputToAFullDisk"}
HUGE = {"ALineOf3GiB", "NulBytesOf3GiBAndCrBytesOf1GiB", "GzipBombsOf1And10GiB"}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("case", choices=sorted(CASES))
    parser.add_argument("--qlog-read", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--runner")
    parser.add_argument("--jq", default="jq")
    parser.add_argument("--sanitized", action="store_true")
    options = parser.parse_args()
    global JQ, SANITIZED
    JQ = options.jq
    SANITIZED = options.sanitized
    reader = Reader(options.qlog_read, options.runner)
    if options.case in LINUX_ONLY and reader.on_windows:
        print("%s: Linux only" % options.case)
        return SKIP
    if options.case in HUGE and os.environ.get("QUILLET_HUGE_TESTS") != "1":
        print("%s: set QUILLET_HUGE_TESTS=1 to run it (it writes and reads gigabytes)"
              % options.case)
        return SKIP
    work = os.path.join(options.work, options.case)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    case = Case(reader, work)
    CASES[options.case](case)
    if case.problems:
        for problem in case.problems[:40]:
            print("FAILED: " + problem, file=sys.stderr)
        print("%s: %d of %d checks failed" % (options.case, len(case.problems), case.checks),
              file=sys.stderr)
        return 1
    print("%s: %d checks passed" % (options.case, case.checks))
    shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
