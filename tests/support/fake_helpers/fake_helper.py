#!/usr/bin/python3
# A stand-in for one of the organisation's helper tools. Tests copy it to the
# name the product looks for and steer it through "<own path>.json":
#
#   {"default": {...}, "commands": {"status": {...}, ...}}
#
# A behaviour is chosen by the first argument that does not begin with "-"
# ("status" for "--tsv status"), else "default"; a key that is the whole
# argument list joined by blanks ("status --json") wins over that. Fields,
# all optional:
#   stdout, stderr  base64 bytes; standard error is written in full first
#   exit            exit code (default 0)
#   signal          after writing, kill itself with this signal
#   wait_for        a path: wait until it exists before writing anything
#   delay_ms        sleep this long before writing anything
#   hang            start a grandchild that sleeps, then never end
#   ignore_term     ignore SIGTERM (so only SIGKILL ends it); once the run
#                   is logged, each SIGTERM it ignores appends its pid as a
#                   line to "<own path>.terms.log"
#   chunks          after stdout and stderr: a list of {"stream": "stdout" or
#                   "stderr", "data": base64, "wait_for": path}, each written
#                   and flushed in turn, the optional gate awaited first
#   next_status     base64 bytes: after a run of this command without
#                   "--dry-run", later "status --json" runs print these on
#                   stdout
#
# A "setup" run also appends one JSON line per "--<name>-file <path>" pair to
# "<own path>.files.log", as the file is found when the run starts: its bytes,
# its mode and its folder's, and whether the path is a symbolic link.
#
# Every run appends one JSON line to "<own path>.log" as soon as it starts:
# argv, environment, what standard input is and whether it was at its end,
# the process, group and session ids, and the grandchild's pid when hanging.
import base64
import json
import os
import select
import signal
import subprocess
import sys
import time

# Before this script opens anything of its own: what it inherited.
descriptors = sorted(int(fd) for fd in os.listdir("/proc/self/fd"))

me = os.path.abspath(sys.argv[0])
arguments = sys.argv[1:]

control = {}
try:
    with open(me + ".json", "rb") as handle:
        control = json.load(handle)
except FileNotFoundError:
    pass

command = next((a for a in arguments if not a.startswith("-")), None)
behaviour = dict(control.get("default", {}))
behaviour.update(control.get("commands", {}).get(command, {}))
behaviour.update(control.get("commands", {}).get(" ".join(arguments), {}))
if arguments == ["status", "--json"] and os.path.exists(me + ".next-status"):
    with open(me + ".next-status", "rb") as handle:
        behaviour["stdout"] = base64.b64encode(handle.read()).decode("ascii")

if behaviour.get("ignore_term"):
    signal.signal(signal.SIGTERM, signal.SIG_IGN)

try:
    stdin_target = os.readlink("/proc/self/fd/0")
except OSError:
    stdin_target = None
readable, _, _ = select.select([0], [], [], 0)
stdin_eof = bool(readable) and os.read(0, 1) == b""

grandchild = None
if behaviour.get("hang"):
    grandchild = subprocess.Popen(["/bin/sleep", "3600"]).pid


def note_term(number, frame):
    terms = os.open(me + ".terms.log", os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o600)
    os.write(terms, b"%d\n" % os.getpid())
    os.close(terms)


# Only now: the grandchild keeps the SIG_IGN it inherited, which a handler
# would not have passed on.
if behaviour.get("ignore_term"):
    signal.signal(signal.SIGTERM, note_term)

record = {
    "argv": arguments,
    "env": dict(os.environ),
    "stdin": stdin_target,
    "stdin_eof": stdin_eof,
    "pid": os.getpid(),
    "pgid": os.getpgid(0),
    "sid": os.getsid(0),
    "grandchild": grandchild,
    "fds": descriptors,
}
line = (json.dumps(record) + "\n").encode("utf-8", "surrogateescape")
log = os.open(me + ".log", os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o600)
os.write(log, line)
os.close(log)

if command == "setup":
    with open(me + ".files.log", "ab") as files_log:
        for option, path in zip(arguments, arguments[1:]):
            if not (option.startswith("--") and option.endswith("-file")):
                continue
            found = {"option": option, "path": path, "link": os.path.islink(path)}
            try:
                found["folder_mode"] = os.stat(os.path.dirname(path)).st_mode & 0o7777
                found["mode"] = os.lstat(path).st_mode & 0o7777
                with open(path, "rb") as handle:
                    found["bytes"] = base64.b64encode(handle.read()).decode("ascii")
            except OSError:
                pass
            files_log.write((json.dumps(found) + "\n").encode("utf-8"))

if behaviour.get("hang"):
    while True:
        time.sleep(3600)

gate = behaviour.get("wait_for")
while gate and not os.path.exists(gate):
    time.sleep(0.01)

time.sleep(int(behaviour.get("delay_ms", 0)) / 1000)

for stream, key in ((sys.stderr, "stderr"), (sys.stdout, "stdout")):
    data = base64.b64decode(behaviour.get(key, ""))
    stream.buffer.write(data)
    stream.buffer.flush()

for chunk in behaviour.get("chunks", []):
    gate = chunk.get("wait_for")
    while gate and not os.path.exists(gate):
        time.sleep(0.01)
    stream = sys.stderr if chunk.get("stream") == "stderr" else sys.stdout
    stream.buffer.write(base64.b64decode(chunk.get("data", "")))
    stream.buffer.flush()

if "next_status" in behaviour and "--dry-run" not in arguments:
    with open(me + ".next-status", "wb") as handle:
        handle.write(base64.b64decode(behaviour["next_status"]))

if behaviour.get("signal"):
    os.kill(os.getpid(), int(behaviour["signal"]))
    time.sleep(10)
sys.exit(int(behaviour.get("exit", 0)))
