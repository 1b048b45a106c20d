# SPDX-License-Identifier: MIT
"""Checks qlog-read's JSON output as it streams in, for inputs of gigabytes
made of one byte over and over (a line of "A"s, NUL bytes, CR bytes): how
many records, and how many input bytes their texts hold.

An output line up to a few MiB is parsed whole and strictly. A longer one
can only be a text of the repeated byte: its head is kept, the run of the
byte's JSON form is counted piece by piece, and the line is parsed with the
run replaced by a short mark, so that memory stays small whatever the size.
"""

import re

from read_model import OutputError, parse_record

WHOLE_LINE_LIMIT = 8 << 20
MARK = "@@RUN@@"
# The JSON form of the repeated bytes.
JSON_FORM = {0x41: b"A", 0x00: b"\\u0000", 0x0D: b"\\r"}


class StreamTally:
    def __init__(self, fill):
        self.unit = JSON_FORM[fill]
        self.run_pattern = re.compile(b"(?:" + re.escape(self.unit) + b")*")
        self.marker = self.unit * 64
        self.buffer = bytearray()
        self.in_run = False
        self.head = b""
        self.run = 0           # units of the run being counted
        self.carry = b""
        self.marked_run = None  # units behind the mark in self.buffer
        self.records = 0
        self.text_bytes = 0    # input bytes held by the records' texts
        self.lines = set()     # the records' line numbers
        self.types = set()
        self.problems = []
        self.longest_run = 0

    def feed(self, piece):
        try:
            if self.in_run:
                self._feed_run(piece)
            else:
                self.buffer += piece
                self._take_lines()
        except OutputError as error:
            if len(self.problems) < 10:
                self.problems.append(str(error))
            self.buffer.clear()
            self.in_run = False

    def finish(self):
        if self.in_run or self.buffer:
            self.problems.append("the output ends in a cut line")

    def _take_lines(self):
        start = 0
        while True:
            end = self.buffer.find(b"\n", start)
            if end < 0:
                break
            self._record(bytes(self.buffer[start:end]))
            start = end + 1
        del self.buffer[:start]
        if len(self.buffer) > WHOLE_LINE_LIMIT and self.marked_run is None:
            at = self.buffer.find(self.marker)
            if at < 0 or at > 65536:
                raise OutputError("an output line of more than %d bytes that is no run of %r"
                                  % (WHOLE_LINE_LIMIT, self.unit))
            self.head = bytes(self.buffer[:at])
            rest = bytes(self.buffer[at:])
            self.buffer.clear()
            self.in_run = True
            self.run = 0
            self.carry = b""
            self._feed_run(rest)

    def _feed_run(self, piece):
        data = self.carry + piece
        end = self.run_pattern.match(data).end()
        self.run += end // len(self.unit)
        rest = data[end:]
        if not rest or (len(rest) < len(self.unit) and self.unit.startswith(rest)):
            self.carry = rest
            return
        # The run has ended: the line goes on as a short one with the mark.
        self.in_run = False
        self.marked_run = self.run
        self.longest_run = max(self.longest_run, self.run)
        self.buffer = bytearray(self.head + MARK.encode() + rest)
        self._take_lines()

    def _record(self, line):
        record = parse_record(line)
        run = 0
        if self.marked_run is not None:
            run, self.marked_run = self.marked_run, None
        self.records += 1
        self.lines.add(record["line"])
        self.types.add(record["type"])
        self.text_bytes += covered_bytes(record, run, len(self.unit))


def _size(text, run=0, unit_length=1):
    if text is None:
        return 0
    if MARK in text:
        # The mark stands for `run` input bytes.
        return len(text.encode("utf-8")) - len(MARK) + run
    return len(text.encode("utf-8"))


def covered_bytes(record, run=0, unit_length=1):
    """The input bytes a record stands for, without its line ends."""
    kind = record["type"]
    if kind == "other":
        return _size(record["text"], run)
    if kind == "message":
        return (8 + 3 + len(record["level"]) + 3 + _size(record["text1"], run) + 3 +
                _size(record["text2"], run))
    return (_size(record["path"], run) + 6 + _size(record["host"], run) + 6 +
            _size(record["ip"], run) + 6 + 10)
