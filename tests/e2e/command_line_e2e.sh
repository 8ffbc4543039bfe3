#!/usr/bin/env bash
# The built CorvanePenlow's command line as a terminal sees it: a refused
# address, a server answer full of control characters, the core-dump limit,
# (where a private systemd journal can run) the log kept off the terminal, and
# the tray module kept out of a capture.
#
#   command_line_e2e.sh BIN_DIR
#
# The capture prepares the audio before it asks the server, so it needs the
# private PulseAudio of scripts/test (skipped, status 77, without it).
set -euo pipefail

bin=$1
source "$(dirname "$0")/e2e_lib.sh"
e2e_require_pulse
e2e_begin penlow-cli-e2e
# Every byte shows here: control characters are what this test is about.
fail() {
    echo "FAIL: $*"
    for f in out err server.log; do
        echo "--- $f"; cat -A "$work/$f" 2>/dev/null || true
    done
    exit 1
}
capture() {
    "$bin/CorvanePenlow" capture --token cses_e2e --title "E2E call" --counterpart "Tone Co" \
        --seconds 5 "$@" >"$work/out" 2>"$work/err"
}

# 1. An address that is no URL is refused before anything else happens.
status=0
capture --base-url not-a-url || status=$?
[ "$status" -eq 1 ] || fail "not-a-url exited with $status"
[ "$(cat "$work/err")" = "Corvane Penlow: Capture requires a title, counterpart, member session and duration between 0 and 7200 seconds — use capture --help." ] ||
    fail "not-a-url got another line"
[ ! -s "$work/out" ] || fail "not-a-url wrote to standard output"

# 2. A meet server whose refusal is a sentence full of terminal escapes. It
# holds its answer until the script has looked at the waiting process.
cat >"$work/server.py" <<'PY'
import http.server, json, os, sys, time
release = sys.argv[1]
class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", 0)))
        while not os.path.exists(release):
            time.sleep(0.05)
        body = json.dumps({"error": {"code": "title_invalid",
            "message": "Title \u001bcis\u0007 too \u009b2Klong."}}).encode()
        self.send_response(422)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *args):
        pass
server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
PY
e2e_start_python_server "$work/server.py" "$work/release"

# A core limit the process inherits must not stay: raise it where allowed.
ulimit -c unlimited 2>/dev/null || true
status=0
"$bin/CorvanePenlow" capture --token cses_e2e --title "E2E call" --counterpart "Tone Co" \
    --seconds 5 --base-url "http://127.0.0.1:$port/meet" >"$work/out" 2>"$work/err" &
cli=$!
for _ in $(seq 200); do
    grep -q '^Disclosure acknowledged' "$work/out" 2>/dev/null && break
    sleep 0.05
done
limits=$(grep '^Max core file size' "/proc/$cli/limits" || true)
touch "$work/release"
wait "$cli" || status=$?
[ "$status" -eq 1 ] || fail "the refused capture exited with $status"
# A crash must never write the session token to disk: no core file at all.
[ "$(echo "$limits" | awk '{print $5, $6}')" = "0 0" ] || fail "core file limit: $limits"
# The program's own line is there once; no control character reaches the
# terminal, neither in it nor in a log line (there is no journal here).
[ "$(grep -c '^Corvane Penlow: ' "$work/err")" -eq 1 ] || fail "not one failure line"
grep -qx 'Corvane Penlow: Title cis too 2Klong\.' "$work/err" || fail "the failure line"
if LC_ALL=C grep -q $'[\x01-\x09\x0b-\x1f\x7f]' "$work/err" "$work/out" ||
    grep -q $'\u009b' "$work/err"; then
    fail "a control character reached the terminal"
fi

# 3. With a journal, the terminal shows the one line and the journal the log
# with its categories: a private journald in a mount namespace of our own,
# where the root user may make one.
if [ "$(id -u)" -eq 0 ] && [ -x /lib/systemd/systemd-journald ] &&
    unshare --mount --propagation private true 2>/dev/null; then
    rm -f "$work/release"
    cat >"$work/journal.sh" <<'SH'
set -eu
work=$1 port=$2 bin=$3
for dir in /run/systemd /run/log /var/log/journal; do
    mkdir -p "$dir"
    mount -t tmpfs tmpfs "$dir"
done
/lib/systemd/systemd-journald >/dev/null 2>&1 &
journald=$!
for _ in $(seq 100); do
    [ -S /run/systemd/journal/socket ] && break
    sleep 0.05
done
touch "$work/release"
status=0
"$bin/CorvanePenlow" capture --token cses_e2e --title "E2E call" --counterpart "Tone Co" \
    --seconds 5 --base-url "http://127.0.0.1:$port/meet" >"$work/out" 2>"$work/err" || status=$?
journalctl --flush >/dev/null 2>&1 || true
for _ in $(seq 50); do
    journalctl -q -a -t CorvanePenlow -o verbose >"$work/journal" 2>/dev/null || true
    grep -q 'QT_CATEGORY=com.corvane.penlow.errors' "$work/journal" && break
    sleep 0.1
done
kill "$journald"
wait "$journald" 2>/dev/null || true
exit "$status"
SH
    status=0
    unshare --mount --propagation private bash "$work/journal.sh" "$work" "$port" "$bin" || status=$?
    [ "$status" -eq 1 ] || fail "the capture with a journal exited with $status"
    [ "$(cat "$work/err")" = "Corvane Penlow: Title cis too 2Klong." ] ||
        fail "with a journal the terminal shows more than the one line"
    grep -q '^    QT_CATEGORY=com.corvane.penlow.errors$' "$work/journal" &&
        grep -q '^    PRIORITY=3$' "$work/journal" && grep -aq '^    MESSAGE=HTTP 422 ' "$work/journal" ||
        fail "the journal lacks the failure log: $(cat -A "$work/journal")"
    echo "journal: the failure log has its entries, the terminal its one line"
else
    echo "journal: no private journal possible here; checked without one"
fi
# 4. The tray application is a module beside the executable: a capture maps
# none of Qt's GUI libraries, and a copy without the module says so on one
# line when started as the tray.
if readelf -d "$bin/CorvanePenlow" | grep -E 'NEEDED.*lib(Qt6(Gui|Widgets|Qml|Quick)|secret)' >"$work/out"; then
    fail "the executable itself needs $(cat "$work/out")"
fi
mkdir -p "$work/alone/bin"
cp "$bin/CorvanePenlow" "$work/alone/bin/"
status=0
"$work/alone/bin/CorvanePenlow" >"$work/out" 2>"$work/err" || status=$?
[ "$status" -eq 1 ] || fail "without its module the tray exited with $status"
[ "$(wc -l <"$work/err")" -eq 1 ] && grep -q '^Corvane Penlow: the tray application could not be loaded (.*corvane-penlow-tray.so' "$work/err" ||
    fail "without its module the tray printed another line"
"$work/alone/bin/CorvanePenlow" --help >"$work/out" 2>"$work/err" || fail "--help needs the tray module"
echo PASS
