#!/usr/bin/env python3
"""`CorvanePenlow capture --token -` with the member session typed at a
terminal: nothing typed is shown, and the terminal gets its echo back when
the token was read, when a signal ends the program while it waits, and while
it is stopped; continued, it reads on unseen.

    token_terminal_e2e.py BIN_DIR
"""
import os
import pty
import signal
import sys
import termios
import time

BIN = os.path.join(sys.argv[1], "CorvanePenlow")
TOKEN = "plain-typed-secret-4711"
HALF = len(TOKEN) // 2
HOSTING = ("Corvane Penlow: Hosting requires a cses_ member session — sign in with the "
           "device code; organisation API keys cannot host calls.")


def fail(message, output=b""):
    print("FAIL: " + message)
    print("--- terminal\n" + output.decode("utf-8", "replace"))
    sys.exit(1)


def echoing(fd):
    return bool(termios.tcgetattr(fd)[3] & termios.ECHO)


def stopped(pid):
    with open("/proc/%d/stat" % pid) as stat:
        return stat.read().rsplit(")", 1)[1].split()[0] == "T"


def wait_until(condition, what):
    deadline = time.monotonic() + 60
    while not condition():
        if time.monotonic() > deadline:
            fail(what)
        time.sleep(0.02)


class Job:
    """The capture on a new terminal, started as a shell starts a job: in a
    process group of its own in the terminal's foreground, its parent (the
    session's leader, as the shell) waiting for it and reporting how it
    ended. A job control stop reaches only such a group, not an orphaned one.
    Ready once the capture waits for the token with echo off."""

    def __init__(self):
        reports, report = os.pipe()
        self.leader, self.master = pty.fork()
        if self.leader == 0:
            os.close(reports)
            job = os.fork()
            if job == 0:
                os.setpgid(0, 0)
                # Taken from the background: SIGTTOU would stop it meanwhile.
                signal.signal(signal.SIGTTOU, signal.SIG_IGN)
                os.tcsetpgrp(0, os.getpid())
                signal.signal(signal.SIGTTOU, signal.SIG_DFL)
                # A remote address and a plain token: the run ends right
                # after the token is read, before any audio.
                os.execv(BIN, [BIN, "capture", "--base-url", "https://acme.corvane.example/meet",
                               "--token", "-", "--title", "Weekly", "--counterpart", "Acme"])
            os.write(report, b"%d\n" % job)
            _, status = os.waitpid(job, 0)
            os.write(report, b"%d\n" % status)
            os._exit(0)
        os.close(report)
        self.reports = os.fdopen(reports)
        self.pid = int(self.reports.readline())
        wait_until(lambda: not echoing(self.master),
                   "echo was never turned off while the token was awaited")

    def finish(self):
        """Everything the terminal showed, and how the capture ended."""
        output = b""
        while True:
            try:
                chunk = os.read(self.master, 4096)
            except OSError:
                break
            if not chunk:
                break
            output += chunk
        status = int(self.reports.readline())
        os.waitpid(self.leader, 0)
        return output, status

    def close(self):
        self.reports.close()
        os.close(self.master)


def expect_read_unseen(job, output, status):
    if TOKEN.encode() in output or TOKEN[HALF:].encode() in output:
        fail("the typed token was shown", output)
    if HOSTING.encode() not in output:
        fail("the token did not reach the hosting rule", output)
    if not os.WIFEXITED(status) or os.WEXITSTATUS(status) != 1:
        fail("the capture ended with status %r" % status, output)
    if not echoing(job.master):
        fail("echo stayed off after the token was read", output)


# Typed: not shown, read whole, and echo is back once it was read.
job = Job()
os.write(job.master, (TOKEN + "\n").encode())
output, status = job.finish()
expect_read_unseen(job, output, status)
job.close()

# Ended while half the token is typed, from the keyboard or by a signal sent
# to it: it ends by that signal, showing nothing, with echo back on.
ENDINGS = [
    ("Ctrl-C", lambda job: os.write(job.master, b"\x03"), signal.SIGINT),
    ("Ctrl-\\", lambda job: os.write(job.master, b"\x1c"), signal.SIGQUIT),
    ("SIGTERM", lambda job: os.kill(job.pid, signal.SIGTERM), signal.SIGTERM),
    ("SIGHUP", lambda job: os.kill(job.pid, signal.SIGHUP), signal.SIGHUP),
]
for name, end, number in ENDINGS:
    job = Job()
    os.write(job.master, TOKEN[:HALF].encode())
    end(job)
    output, status = job.finish()
    if not os.WIFSIGNALED(status) or os.WTERMSIG(status) != number:
        fail("%s did not end the wait for the token: status %r" % (name, status), output)
    if TOKEN[:HALF].encode() in output:
        fail("the typed half of the token was shown before " + name, output)
    if not echoing(job.master):
        fail("echo stayed off after " + name, output)
    job.close()

# Stopped (SIGTSTP, as Ctrl-Z sends; sent, the typed half stays unread) with
# half the token typed: the shell gets echo back while it is stopped.
# Continued, echo is off again and the rest of the token goes unseen.
job = Job()
os.write(job.master, TOKEN[:HALF].encode())
os.kill(job.pid, signal.SIGTSTP)
wait_until(lambda: stopped(job.pid), "SIGTSTP did not stop the capture")
if not echoing(job.master):
    fail("echo stayed off while the capture was stopped")
os.kill(job.pid, signal.SIGCONT)
wait_until(lambda: not echoing(job.master), "echo stayed on once the capture was continued")
os.write(job.master, (TOKEN[HALF:] + "\n").encode())
output, status = job.finish()
expect_read_unseen(job, output, status)
job.close()
print("PASS")
