# SPDX-License-Identifier: MIT
"""qlog-read as a child process: its exit status, its output, its standard
error and its peak resident memory, with standard input given whole,
generated piece by piece, or not at all.

The peak memory is the child's ru_maxrss as GNU time reads it with wait4.
Started from this process, the child would inherit the interpreter's own
peak: Linux carries the peak of the memory a process leaves by exec into
its ru_maxrss, and the interpreter holds the test's inputs. GNU time is a
small program, so what it reports is the reader's own. Under Wine too:
cmake/wine-run and wine end by exec in the process that runs the program,
so its peak is the Windows program's with Wine's own libraries in it
(some 12 MiB for a program that does nothing).

A limit on descriptors (open_files) is the reader's own. A Windows
program's is its Wine process's: each file it holds open is a descriptor
there. Wine's server, shared by every program of the prefix, holds one
too for each file any of them has open (with the files of its own
services); as the system's part it is not the program's to count, but it
takes the limit of the process that starts it. So while a limited
Windows program runs, a Wine program with no limit is held running
(WineSession): the server is one that program started, or found, and
stays up the whole time.
"""

import os
import re
import resource
import subprocess
import tempfile
import threading
import time

TIME = "/usr/bin/time"
# Seconds a Wine program may take to start or to end (a first start makes
# Wine's prefix).
PATIENCE = 120


class Result:
    def __init__(self, status, out, err, peak_kib, seconds):
        self.status = status      # the exit status, or minus the signal
        self.out = out            # bytes, or None when a sink took them
        self.err = err
        self.peak_kib = peak_kib  # ru_maxrss of the child
        self.seconds = seconds

    def describe(self):
        peak = "%.1f MiB" % (self.peak_kib / 1024) if self.peak_kib is not None else "unknown"
        return "exit %s, peak %s, %.2f s, stderr %r" % (
            self.status, peak, self.seconds, self.err[-300:])


class Reader:
    """Runs one build of qlog-read: the program, and the emulator that runs
    it (cmake/wine-run for the Windows build) or none."""

    def __init__(self, program, runner=None):
        self.program = program
        self.runner = runner

    @property
    def on_windows(self):
        return self.runner is not None

    def command(self, args):
        return ([self.runner] if self.runner else []) + [self.program] + list(args)

    def run(self, args, cwd, stdin=None, sink=None, stdout_path=None, open_files=None,
            timeout=None, taken=0):
        """stdin: None (an empty one), bytes, or an iterable of bytes pieces.
        sink: called with every piece of the output instead of keeping it.
        stdout_path: the output goes to this file (e.g. /dev/full).
        open_files: the child's limit on descriptors (RLIMIT_NOFILE).
        taken: descriptors (of /dev/null) the child inherits, in use from its start.
        timeout: seconds after which the child is killed (a reader that spins)."""
        if self.on_windows and open_files is not None:
            with WineSession(self.runner):
                return self._run(args, cwd, stdin, sink, stdout_path, open_files, timeout, taken)
        return self._run(args, cwd, stdin, sink, stdout_path, open_files, timeout, taken)

    def _run(self, args, cwd, stdin, sink, stdout_path, open_files, timeout, taken):
        out_file = open(stdout_path, "wb") if stdout_path else None
        handle, measure = tempfile.mkstemp(prefix="qlog-read-peak-")
        os.close(handle)
        command = [TIME, "-f", "%M", "-o", measure] + self.command(args)
        held = [os.open(os.devnull, os.O_RDONLY) for _ in range(taken)]
        start = time.monotonic()
        child = subprocess.Popen(
            command, cwd=cwd,
            stdin=subprocess.DEVNULL if stdin is None else subprocess.PIPE,
            stdout=out_file if out_file else subprocess.PIPE, stderr=subprocess.PIPE,
            preexec_fn=None if open_files is None else lambda: resource.setrlimit(
                resource.RLIMIT_NOFILE, (open_files, open_files)),
            start_new_session=timeout is not None, pass_fds=held)
        for fd in held:
            os.close(fd)
        if out_file:
            out_file.close()
        # GNU time stands between: the whole group goes, the reader with it.
        killer = threading.Timer(timeout, lambda: os.killpg(child.pid, 9)) if timeout else None
        if killer:
            killer.start()
        err_parts = []
        out_parts = []
        threads = [threading.Thread(target=_drain, args=(child.stderr, err_parts.append))]
        if stdin is not None:
            pieces = [stdin] if isinstance(stdin, (bytes, bytearray)) else stdin
            threads.append(threading.Thread(target=_feed, args=(child.stdin, pieces)))
        for thread in threads:
            thread.start()
        if child.stdout is not None:
            _drain(child.stdout, sink if sink else out_parts.append)
        for thread in threads:
            thread.join()
        status = child.wait()
        if killer:
            killer.cancel()
        seconds = time.monotonic() - start
        peak = None
        with open(measure) as report:
            said = report.read()
        os.remove(measure)
        signal = re.search(r"terminated by signal ([0-9]+)", said)
        if signal:
            status = -int(signal.group(1))
        words = said.split()
        if words and words[-1].isdigit():
            peak = int(words[-1])
        else:  # killed with GNU time before it could say
            status = status if status < 0 else -9
        out = None if sink or out_file else b"".join(out_parts)
        return Result(status, out, b"".join(err_parts), peak, seconds)


class WineSession:
    """A Wine program with no limit on descriptors (cmd, waiting for its next
    command) running in the prefix for as long as the block runs: Wine's
    server and services are then ones it started or found, not ones that
    the limited program starts under its limit and with its pipes."""

    def __init__(self, runner):
        self.runner = runner
        self.child = None

    def __enter__(self):
        # Its own session, so that a kill of the reader's group spares it;
        # should this process die, its standard input ends and so does cmd.
        self.child = subprocess.Popen(
            [self.runner, "cmd", "/q", "/k", "echo ready"], stdin=subprocess.PIPE,
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, start_new_session=True)
        # A Wine that does not start is a failure to say, not a test that hangs.
        stuck = threading.Timer(PATIENCE, self.child.kill)
        stuck.start()
        said = self.child.stdout.readline()
        stuck.cancel()
        if not said.startswith(b"ready"):
            self._end()
            raise RuntimeError("a Wine program to hold the session did not start: %r" % said)
        return self

    def __exit__(self, *unused):
        self._end()

    def _end(self):
        try:
            self.child.stdin.write(b"exit\r\n")
            self.child.stdin.close()
        except BrokenPipeError:
            pass
        # Wine's services started by cmd may hold the pipe's other end.
        self.child.stdout.close()
        try:
            self.child.wait(timeout=PATIENCE)
        except subprocess.TimeoutExpired:
            self.child.kill()
            self.child.wait()


def _drain(stream, take):
    while True:
        piece = stream.read1(1 << 22) if hasattr(stream, "read1") else stream.read(1 << 22)
        if not piece:
            break
        take(piece)
    stream.close()


def _feed(stream, pieces):
    try:
        for piece in pieces:
            stream.write(piece)
    except BrokenPipeError:
        pass
    finally:
        try:
            stream.close()
        except BrokenPipeError:
            pass
