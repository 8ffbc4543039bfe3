#!/usr/bin/env bash
# The built CorvanePenlow's capture when the meet server refuses to create the
# meeting (an expired or revoked member session, a missing organisation, a
# server error), answered at once or after a moment, as a server across the
# internet answers: by then the audio runs. Every run ends with status 1 and
# its one line; none crashes.
#
#   capture_refused_e2e.sh BIN_DIR [RUNS]
#
# Needs the private PulseAudio of scripts/test (skipped, status 77, without it).
set -euo pipefail

bin=$1
runs=${2:-3}
source "$(dirname "$0")/e2e_lib.sh"
e2e_require_pulse
e2e_begin penlow-refused-e2e
e2e_logs=("stdout=$work/out" "stderr=$work/err" "server=$work/server.log")

# A meet server that refuses every meeting: the first path segment names the
# status and the delay ("/401-0.3/meet/..." answers 401 after 0.3 s).
cat >"$work/server.py" <<'PY'
import http.server, json, sys, time
class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", 0)))
        status, delay = self.path.split("/")[1].split("-")
        time.sleep(float(delay))
        body = json.dumps({"error": {"code": "refused", "message": "Refused."}}).encode()
        self.send_response(int(status))
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *args):
        pass
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
PY
e2e_start_python_server "$work/server.py"

count=0
for status in 401 403 404 500; do
    for delay in 0 0.05 0.3 0.6; do
        for run in $(seq "$runs"); do
            code=0
            "$bin/CorvanePenlow" capture --token cses_e2e --title Weekly --counterpart Acme \
                --seconds 5 --base-url "http://127.0.0.1:$port/$status-$delay/meet" \
                >"$work/out" 2>"$work/err" </dev/null || code=$?
            what="HTTP $status after ${delay}s, run $run"
            [ "$code" -eq 1 ] || fail "$what exited with $code"
            [ "$(wc -l <"$work/err")" -eq 1 ] && grep -q '^Corvane Penlow: .' "$work/err" ||
                fail "$what did not end with its one line"
            count=$((count + 1))
        done
    done
done
echo "PASS: $count refused captures, each with its one line"
