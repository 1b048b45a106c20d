# SPDX-License-Identifier: MIT
"""The real lnav, headless, in a configuration folder of its own: HOME,
XDG_CONFIG_HOME and -I point into the work folder, so neither the user's
formats nor a crash report of lnav ever leave it."""
import csv
import io
import os
import shutil
import subprocess


def prepare(work, formats):
    """A fresh work folder with quillet's two formats installed for -I."""
    shutil.rmtree(work, ignore_errors=True)
    installed = os.path.join(work, "lnav", "formats", "quillet")
    os.makedirs(installed)
    os.makedirs(os.path.join(work, "home"))
    for name in ("quillet_log.json", "quillet_json.json"):
        shutil.copy(os.path.join(formats, name), installed)


def environment(work):
    env = dict(os.environ)
    env.update(HOME=os.path.join(work, "home"), XDG_CONFIG_HOME=os.path.join(work, "config"),
               TZ="UTC", TERM="dumb", LC_ALL="C.UTF-8")
    return env


def run(lnav, work, commands=(), files=(), stdin=None):
    """lnav -n with the given commands; returns (exit status, stdout, stderr)."""
    command = [lnav, "-n", "-I", os.path.join(work, "lnav")]
    for c in commands:
        command += ["-c", c]
    done = subprocess.run(command + list(files), input=stdin, capture_output=True,
                          env=environment(work), timeout=60)
    return done.returncode, done.stdout, done.stderr


def check_formats(lnav, work):
    """lnav -C without files: the formats load and every sample matches.
    Returns (exit status, what lnav said)."""
    done = subprocess.run([lnav, "-I", os.path.join(work, "lnav"), "-C"], capture_output=True,
                          env=environment(work), timeout=60)
    return done.returncode, (done.stdout + done.stderr).decode("utf-8", "replace")


def query(lnav, work, sql, files=(), stdin=None):
    """The rows of one SELECT (without its header row) and None, or None
    and what went wrong when lnav did not exit 0. Texts keep their bytes
    (surrogate escapes for bytes that are no UTF-8)."""
    status, out, err = run(lnav, work, [";" + sql, ":write-csv-to -"], files, stdin)
    if status != 0:
        return None, "exit %d: %s" % (status, err.decode("utf-8", "replace")[-2000:])
    text = out.decode("utf-8", "surrogateescape")
    return [tuple(row) for row in csv.reader(io.StringIO(text, newline=""))][1:], None
