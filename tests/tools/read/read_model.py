# SPDX-License-Identifier: MIT
"""What qlog-read must make of a log, worked out from the file format alone,
and strict checks of what it wrote.

The model splits the bytes into lines, finds header blocks, message lines
and other lines as the format describes them, dates the messages, and
says for every text what it must decode to: the text itself where the
bytes are valid UTF-8, otherwise a pattern of what GBK (code page 936)
allows at each byte, one U+FFFD for each byte that does not decode; a
backspace, in any string, as its sign U+2408.
It shares nothing with the reader: no code, no tables but Python's own.
"""

import datetime
import json
import re

LEVEL_NAMES = {
    b"PRN": 0, b"DBG": 1, b"INF": 2, b"NOTICE": 3,
    b"WRN": 4, b"ERR": 5, b"CRI": 6, b"FATAL": 7,
}
TIME_OF_DAY = re.compile(rb"([01][0-9]|2[0-3]):([0-5][0-9]):([0-5][0-9])   ")
HEADER_DATE = re.compile(rb"DATE:\t([0-9]{4})/([0-9]{2})/([0-9]{2})\Z")
NAME_DATE = re.compile(rb"_([0-9]{4})([0-9]{2})([0-9]{2})\.log(\.gz)?\Z")
GAP = b"   "
DAY_JUMP_SECONDS = 3 * 3600

MESSAGE_FIELDS = {"type", "file", "line", "host", "ip", "date", "time", "level",
                  "level_number", "text1", "text2"}
OPENING_FIELDS = {"type", "file", "line", "path", "host", "ip", "date"}
OTHER_FIELDS = {"type", "file", "line", "text"}
FIELDS = {"message": MESSAGE_FIELDS, "opening": OPENING_FIELDS, "other": OTHER_FIELDS}


# ---- texts -------------------------------------------------------------------

def _gbk_trail(byte):
    return 0x40 <= byte <= 0xFE and byte != 0x7F


ASCII_RUN = re.compile(rb"[\x00-\x7f]+")
BACKSPACE, BACKSPACE_SIGN = "\b", "\u2408"


class TextPattern:
    """What a text that is no valid UTF-8 may decode to: runs of ASCII as
    they are, and for each other character the readings allowed."""

    def __init__(self, raw):
        self.raw = raw
        self.segments = []  # a str, or a set of one-character readings
        i = 0
        while i < len(raw):
            run = ASCII_RUN.match(raw, i)
            if run:
                self.segments.append(run.group().decode("ascii").replace(BACKSPACE,
                                                                         BACKSPACE_SIGN))
                i = run.end()
                continue
            byte = raw[i]
            if 0x81 <= byte <= 0xFE and i + 1 < len(raw) and _gbk_trail(raw[i + 1]):
                readings = set()
                for codec in ("gbk", "gb18030"):
                    try:
                        readings.add(raw[i:i + 2].decode(codec))
                    except UnicodeDecodeError:
                        pass
                if readings:
                    self.segments.append(readings)
                    i += 2
                    continue
            # A byte that does not decode: one U+FFFD. Code page 936 gives
            # 0x80 the euro sign, where GBK has nothing.
            self.segments.append({"\u20ac", "\ufffd"} if byte == 0x80 else {"\ufffd"})
            i += 1

    def matches(self, text):
        if not isinstance(text, str):
            return False
        at = 0
        for segment in self.segments:
            if isinstance(segment, str):
                if not text.startswith(segment, at):
                    return False
                at += len(segment)
            else:
                if at >= len(text) or text[at] not in segment:
                    return False
                at += 1
        return at == len(text)

    def __repr__(self):
        return "TextPattern(%r)" % self.raw


def expected_text(raw):
    """The decoded text: exact for valid UTF-8, else a TextPattern."""
    try:
        return raw.decode("utf-8").replace(BACKSPACE, BACKSPACE_SIGN)
    except UnicodeDecodeError:
        return TextPattern(raw)


def value_matches(expected, actual):
    if isinstance(expected, TextPattern):
        return expected.matches(actual)
    if isinstance(expected, bool) or isinstance(actual, bool):
        return expected is actual
    return type(expected) is type(actual) and expected == actual


# ---- lines and records -------------------------------------------------------

def split_lines(data):
    """[(bytes without the line end, the line end)]; the end is b"\\r\\n",
    b"\\n", or b"" for a last line that has none."""
    lines = []
    start = 0
    while start < len(data):
        end = data.find(b"\n", start)
        if end < 0:
            lines.append((data[start:], b""))
            break
        if end > start and data[end - 1] == 0x0D:
            lines.append((data[start:end - 1], b"\r\n"))
        else:
            lines.append((data[start:end], b"\n"))
        start = end + 1
    return lines


def line_count(data):
    return len(split_lines(data))


def level_number(level):
    if level in LEVEL_NAMES:
        return LEVEL_NAMES[level]
    if re.fullmatch(rb"-?[0-9]+", level):
        value = int(level)
        if -2**31 <= value < 2**31:
            return value
    return None


def parse_message(line):
    """(seconds of the day, level, number, text1, text2) or None."""
    match = TIME_OF_DAY.match(line)
    if not match:
        return None
    rest = line[match.end():]
    gap = rest.find(GAP)
    if gap <= 0:
        return None
    level = rest[:gap]
    number = level_number(level)
    if number is None:
        return None
    texts = rest[gap + 3:]
    second_gap = texts.find(GAP)
    if second_gap < 0:
        return None
    seconds = int(match.group(1)) * 3600 + int(match.group(2)) * 60 + int(match.group(3))
    return seconds, level, number, texts[:second_gap], texts[second_gap + 3:]


def _real_date(year, month, day):
    try:
        return datetime.date(year, month, day)
    except ValueError:
        return None


def header_at(lines, i):
    """(path, host, ip, date) when a whole header block starts at line i."""
    if i + 5 > len(lines) or not lines[i + 1][0].startswith(b"HOST:\t"):
        return None
    block = lines[i:i + 5]
    if any(end != b"\r\n" for _, end in block):
        return None
    path, host, ip, date, empty = (text for text, _ in block)
    # The library always names the file; an empty line is no path.
    if path == b"" or not host.startswith(b"HOST:\t") or not ip.startswith(b"IP  :\t") or empty != b"":
        return None
    match = HEADER_DATE.match(date)
    if not match:
        return None
    day = _real_date(int(match.group(1)), int(match.group(2)), int(match.group(3)))
    if day is None:
        return None
    return path, host[6:], ip[6:], day


def name_date(name):
    """The date in a daily file name (bytes or str), or None."""
    if isinstance(name, str):
        name = name.encode("utf-8", "surrogateescape")
    match = NAME_DATE.search(name)
    if not match:
        return None
    return _real_date(int(match.group(1)), int(match.group(2)), int(match.group(3)))


def expected_records(data, file_label, date_from_name=None):
    """Every record qlog-read must write for `data`, in file order.

    `date_from_name` dates the messages before the first header block
    (None on standard input or for a name without a date)."""
    lines = split_lines(data)
    records = []
    host = ip = None
    base = date_from_name
    day_offset = 0
    previous = None
    i = 0
    while i < len(lines):
        number = i + 1
        header = header_at(lines, i)
        if header:
            path, header_host, header_ip, day = header
            host, ip, base = expected_text(header_host), expected_text(header_ip), day
            day_offset, previous = 0, None
            records.append({"type": "opening", "file": file_label, "line": number,
                            "path": expected_text(path), "host": host, "ip": ip,
                            "date": day.isoformat()})
            i += 5
            continue
        text, end = lines[i]
        message = parse_message(text) if end else None
        if message:
            seconds, level, level_no, text1, text2 = message
            date = when = None
            if base is not None:
                if previous is not None and previous - seconds > DAY_JUMP_SECONDS:
                    day_offset += 1
                previous = seconds
                moment = datetime.datetime.combine(
                    base + datetime.timedelta(days=day_offset),
                    datetime.time(seconds // 3600, seconds // 60 % 60, seconds % 60))
                date, when = base.isoformat(), moment.isoformat()
            records.append({"type": "message", "file": file_label, "line": number,
                            "host": host, "ip": ip, "date": date, "time": when,
                            "level": level.decode("ascii"), "level_number": level_no,
                            "text1": expected_text(text1), "text2": expected_text(text2)})
        else:
            records.append({"type": "other", "file": file_label, "line": number,
                            "text": expected_text(text)})
        i += 1
    return records


def record_problems(expected, actual):
    """What differs between an expected record and one that was written."""
    problems = []
    if set(actual) != set(expected):
        problems.append("fields %s, expected %s" % (sorted(actual), sorted(expected)))
    for key, value in expected.items():
        if key in actual and not value_matches(value, actual[key]):
            problems.append("%s is %r, expected %r" % (key, actual[key], value))
    return problems


def compare_records(expected, actual, limit=20):
    """Problems, [] when the records are the same, in the same order."""
    problems = []
    for i, (want, got) in enumerate(zip(expected, actual)):
        for problem in record_problems(want, got):
            problems.append("record %d (line %s of %s): %s"
                            % (i + 1, want.get("line"), want.get("file"), problem))
        if len(problems) >= limit:
            return problems
    if len(expected) != len(actual):
        problems.append("%d records written, %d expected" % (len(actual), len(expected)))
    return problems


# ---- strict reading of the output -------------------------------------------

ESCAPED_SURROGATE = re.compile(r"\\u[dD][89a-fA-F]")


class OutputError(Exception):
    pass


def _no_duplicate_keys(pairs):
    keys = [key for key, _ in pairs]
    if len(set(keys)) != len(keys):
        raise OutputError("a key appears twice: %r" % keys)
    return dict(pairs)


def _refuse_constant(name):
    raise OutputError("%s is no JSON number" % name)


def _check_unicode(value, where):
    if isinstance(value, str):
        try:
            value.encode("utf-8")
        except UnicodeEncodeError as error:
            raise OutputError("%s holds a lone surrogate: %s" % (where, error))
    elif isinstance(value, dict):
        for key, item in value.items():
            _check_unicode(key, where)
            _check_unicode(item, where)
    elif isinstance(value, list):
        for item in value:
            _check_unicode(item, where)


# strict: no raw control character in a string.
_DECODER = json.JSONDecoder(strict=True, object_pairs_hook=_no_duplicate_keys,
                            parse_constant=_refuse_constant)


def parse_record(line_bytes, where="output line"):
    """One output line (without its LF) as a record, strictly: valid UTF-8,
    JSON without control bytes in strings, no key twice, no lone surrogate
    escaped, an object with the fields of its type."""
    try:
        text = line_bytes.decode("utf-8")
    except UnicodeDecodeError as error:
        raise OutputError("%s is no valid UTF-8: %s" % (where, error))
    try:
        record = _DECODER.decode(text)
    except json.JSONDecodeError as error:
        raise OutputError("%s is no JSON: %s: %r" % (where, error, text[:200]))
    if not isinstance(record, dict):
        raise OutputError("%s is no JSON object: %r" % (where, text[:200]))
    if ESCAPED_SURROGATE.search(text):
        _check_unicode(record, where)
    fields = FIELDS.get(record.get("type"))
    if fields is None or set(record) != fields:
        raise OutputError("%s has the fields %s: %r" % (where, sorted(record), text[:200]))
    if not isinstance(record["line"], int) or record["line"] < 1:
        raise OutputError("%s has no line number: %r" % (where, text[:200]))
    return record


def parse_output(out, limit=20):
    """Every line of qlog-read's JSON output as a record, and what was wrong
    with those that are none (each such line stays in the list as a record
    of type "unparsed", so that the records after it are still judged)."""
    problems = []
    if out and not out.endswith(b"\n"):
        problems.append("the output ends in a cut line")
    records = []
    for number, line in enumerate(out.split(b"\n")[:-1] if out else []):
        try:
            records.append(parse_record(line, "output line %d" % (number + 1)))
        except OutputError as error:
            if len(problems) < limit:
                problems.append(str(error))
            records.append({"type": "unparsed", "file": None, "line": None})
    return records, problems


def line_coverage_problems(records, lines_of_file):
    """Every line of every file in exactly one record: per file, its records'
    line numbers start at 1 and run on by each record's lines (five for an
    opening), up to the file's last line. `lines_of_file` maps the file
    labels to their line counts."""
    problems = []
    next_line = {}
    for record in records:
        if record["type"] == "unparsed":
            continue
        label = record["file"]
        want = next_line.get(label, 1)
        if record["line"] != want:
            problems.append("%s: a record of line %d where line %d comes next"
                            % (label, record["line"], want))
        next_line[label] = record["line"] + (5 if record["type"] == "opening" else 1)
    for label, count in lines_of_file.items():
        if next_line.get(label, 1) != count + 1:
            problems.append("%s: records up to line %d of %d"
                            % (label, next_line.get(label, 1) - 1, count))
    return problems[:20]
