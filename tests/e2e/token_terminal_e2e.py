#!/usr/bin/env python3
"""`CorvanePenlow capture --token -` with the member session typed at a
terminal: nothing typed is shown, and the terminal gets its echo back when
the token was read and when an interrupt ends the program while it waits.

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
HOSTING = ("Corvane Penlow: Hosting requires a cses_ member session — sign in with the "
           "device code; organisation API keys cannot host calls.")


def fail(message, output=b""):
    print("FAIL: " + message)
    print("--- terminal\n" + output.decode("utf-8", "replace"))
    sys.exit(1)


def echoing(fd):
    return bool(termios.tcgetattr(fd)[3] & termios.ECHO)


def start():
    """The capture on a new terminal, once it waits for the token with echo
    off; its pid and the terminal's master side."""
    pid, master = pty.fork()
    if pid == 0:
        # A remote address and a plain token: the run ends right after the
        # token is read, before any audio.
        os.execv(BIN, [BIN, "capture", "--base-url", "https://acme.corvane.example/meet",
                       "--token", "-", "--title", "Weekly", "--counterpart", "Acme"])
    deadline = time.monotonic() + 60
    while echoing(master):
        if time.monotonic() > deadline:
            fail("echo was never turned off while the token was awaited")
        time.sleep(0.02)
    return pid, master


def finish(pid, master):
    """Everything the terminal showed, and how the program ended."""
    output = b""
    while True:
        try:
            chunk = os.read(master, 4096)
        except OSError:
            break
        if not chunk:
            break
        output += chunk
    _, status = os.waitpid(pid, 0)
    return output, status


# Typed: not shown, read whole, and echo is back once it was read.
pid, master = start()
os.write(master, (TOKEN + "\n").encode())
output, status = finish(pid, master)
if TOKEN.encode() in output:
    fail("the typed token was shown", output)
if HOSTING.encode() not in output:
    fail("the token did not reach the hosting rule", output)
if not os.WIFEXITED(status) or os.WEXITSTATUS(status) != 1:
    fail("the capture ended with status %r" % status, output)
if not echoing(master):
    fail("echo stayed off after the token was read", output)
os.close(master)

# Interrupted while it waits (Ctrl-C at the terminal): it ends, echo back on.
pid, master = start()
os.write(master, b"\x03")
output, status = finish(pid, master)
if not os.WIFSIGNALED(status) or os.WTERMSIG(status) != signal.SIGINT:
    fail("Ctrl-C did not end the wait for the token: status %r" % status, output)
if not echoing(master):
    fail("echo stayed off after Ctrl-C", output)
os.close(master)
print("PASS")
