#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The real lnav, headless, on logs whose texts are no UTF-8: the log of a
GBK host, and a log of random bytes (every byte value but LF in the texts,
CR, tabs and control bytes among them, with header blocks between the
messages), made from a fixed seed. lnav must exit 0 and give one row per
message with its level and time, and its texts byte for byte, both with the
raw format on the file and with the JSON format on what qlog-read
--messages makes of it.

lnav 0.11 itself crashes when it reads the text of a line that holds an
ESC byte with a byte F5-FF after it, whatever the format (see
lnav_crash_check.py): in the log read raw, the lines with ESC are valid
UTF-8 (and their texts, which lnav strips of escape sequences, are not
compared); a third log mixes ESC with every other byte and is read through
qlog-read only, whose records are UTF-8 and escape every control byte.

usage: lnav_bytes_check.py LNAV QLOG_READ FORMATS_DIR WORK_DIR
"""
import json
import os
import random
import subprocess
import sys

import lnav_run

LNAV, QLOG_READ, FORMATS, WORK = sys.argv[1:5]
SEED = 20261221

LEVELS = {b"PRN": "trace", b"DBG": "debug", b"INF": "info", b"NOTICE": "notice",
          b"WRN": "warning", b"ERR": "error", b"CRI": "critical", b"FATAL": "fatal",
          b"12": "info", b"-1": "info"}
GBK_WORDS = ["磁盘空间不足", "订单", "被拒绝", "用户=张三 数量=10", "配置文件已加载",
             "无法连接数据库", "重试", "服务已启动", "版本", "内存", "超时", "关闭"]

failures = []


def check(what, actual, expected):
    if actual != expected:
        failures.append("%s:\n  got      %r\n  expected %r" % (what, actual, expected))


def header(date):
    return (b"C:\\app\\log\\demo.log\r\nHOST:\tbuildhost\r\nIP  :\t192.168.1.20\r\nDATE:\t" +
            date + b"\r\n\r\n")


def gbk_text(rng):
    words = [rng.choice(GBK_WORDS) if rng.random() < 0.7 else
             "".join(chr(rng.randint(0x4E00, 0x9FA5)) for _ in range(rng.randint(1, 6)))
             for _ in range(rng.randint(0, 3))]
    return " ".join(words).encode("gbk")


def random_text(rng, alphabet):
    return bytes(rng.choice(alphabet) for _ in range(rng.randint(0, 40)))


def escape_text(rng):
    """ASCII with escape sequences and lone ESC bytes: valid UTF-8."""
    parts = [rng.choice([b"\x1b[31m", b"\x1b[0m", b"\x1b", b"red", b"x\x08y", b"\t", b"ok"])
             for _ in range(rng.randint(1, 5))]
    return b"".join(parts)


def make_log(rng, count, text):
    """A day's log: header blocks at the start and now and then, messages
    one second apart. Returns the bytes and, per message, its level name,
    time, text1, text2, and whether it holds an ESC."""
    content, messages = header(b"2026/12/21"), []
    for n in range(count):
        if n and rng.random() < 0.03:
            content += header(b"2026/12/21")
        level = rng.choice(sorted(LEVELS))
        text1, text2 = text(rng, n), text(rng, n)
        line = b"%02d:%02d:%02d   %s   %s   %s" % (10 + n // 3600, n // 60 % 60, n % 60,
                                                    level, text1, text2)
        content += line + b"\r\n"
        # text1 ends at the first three-space gap after the level.
        rest = line.split(b"   ", 2)[2]
        text1, text2 = rest.split(b"   ", 1)
        time = "2026-12-21 %02d:%02d:%02d" % (10 + n // 3600, n // 60 % 60, n % 60)
        messages.append((LEVELS[level], time, text1, text2, b"\x1b" in line))
    return content, messages


def write(name, content, last_time):
    path = os.path.join(WORK, name)
    with open(path, "wb") as out:
        out.write(content)
    # lnav dates a time-only line by the file's modification time.
    subprocess.run(["touch", "-d", last_time + " UTC", path], check=True)
    return path


def check_raw(name, path, messages):
    rows, problem = lnav_run.query(LNAV, WORK, "SELECT log_level, log_time, hex(text1), "
                                   "hex(text2) FROM quillet_log WHERE log_level <> 'invalid'",
                                   [path])
    if problem:
        failures.append("lnav with quillet_log on %s: %s" % (name, problem))
        return
    check("message rows of %s" % name, len(rows), len(messages))
    for row, (level, time, text1, text2, escaped) in zip(rows, messages):
        expected = (level, time + ".000")
        if not escaped:
            expected += (text1.hex().upper(), text2.hex().upper())
        check("a row of %s" % name, row[:len(expected)], expected)


def check_json(name, path, messages, view=False):
    run = subprocess.run([QLOG_READ, "--messages", path], capture_output=True, timeout=60)
    check("qlog-read --messages %s exit status" % name, run.returncode, 0)
    try:
        records = [json.loads(line) for line in run.stdout.decode("utf-8").split("\n")[:-1]]
    except ValueError as error:
        failures.append("qlog-read's records of %s are no JSON: %s" % (name, error))
        return
    rows, problem = lnav_run.query(LNAV, WORK, "SELECT log_level, log_time, hex(text1), "
                                   "hex(text2) FROM quillet_json", stdin=run.stdout)
    if problem:
        failures.append("lnav with quillet_json on qlog-read's records of %s: %s"
                        % (name, problem))
        return
    check("rows of qlog-read's records of %s" % name, len(rows), len(messages))
    for row, (level, time, _, _, _), record in zip(rows, messages, records):
        check("a row of qlog-read's records of %s" % name, row,
              (level, time + ".000", record["text1"].encode("utf-8").hex().upper(),
               record["text2"].encode("utf-8").hex().upper()))
    if view:
        status, _, _ = lnav_run.run(LNAV, WORK, stdin=run.stdout)
        check("lnav's view of qlog-read's records of %s, exit status" % name, status, 0)
    return records


def main():
    lnav_run.prepare(WORK, FORMATS)
    rng = random.Random(SEED)

    gbk, gbk_messages = make_log(rng, 300, lambda rng, n: gbk_text(rng))
    gbk_path = write("gbk_20261221.log", gbk, gbk_messages[-1][1])
    check_raw("the GBK log", gbk_path, gbk_messages)
    status, _, _ = lnav_run.run(LNAV, WORK, files=[gbk_path])
    check("lnav's view of the GBK log, exit status", status, 0)
    records = check_json("the GBK log", gbk_path, gbk_messages, view=True) or []
    # The texts as the host meant them, decoded here by Python's own codecs.
    for record, (_, _, text1, text2, _) in zip(records, gbk_messages):
        for raw, decoded in ((text1, record["text1"]), (text2, record["text2"])):
            try:
                meant = raw.decode("utf-8")
            except UnicodeDecodeError:
                meant = raw.decode("gbk")
            check("a GBK text through qlog-read", decoded, meant)

    every_byte = [b for b in range(256) if b not in (0x0A, 0x1B)]

    def text(rng, n):
        return escape_text(rng) if n % 10 == 9 else random_text(rng, every_byte)

    noise, noise_messages = make_log(rng, 400, text)
    # The file ends in a byte that UTF-8 would read as the first of six.
    noise += b"10:59:59   WRN   the last line   \xfc\r\n"
    noise_messages.append(("warning", "2026-12-21 10:59:59", b"the last line", b"\xfc", False))
    used = set(b"".join(text1 + text2 for _, _, text1, text2, _ in noise_messages))
    check("byte values missing from the random texts", sorted(set(range(256)) - used), [0x0A])
    noise_path = write("bytes_20261221.log", noise, noise_messages[-1][1])
    check_raw("the random log", noise_path, noise_messages)
    check_json("the random log", noise_path, noise_messages)

    # ESC among bytes that are no UTF-8: what lnav cannot read raw, read
    # through qlog-read.
    any_byte = [b for b in range(256) if b != 0x0A]
    mixed, mixed_messages = make_log(rng, 400, lambda rng, n: random_text(rng, any_byte))
    mixed_path = write("mixed_20261221.log", mixed, mixed_messages[-1][1])
    check("messages with ESC and bytes that are no UTF-8",
          any(escaped for _, _, _, _, escaped in mixed_messages), True)
    check_json("the random log with ESC", mixed_path, mixed_messages)

    if failures:
        print("\n".join(failures))
        return 1
    return 0


sys.exit(main())
