#!/usr/bin/env bash
# End-to-end proof of the recording road: the built CorvanePenlow records a
# call from the private PulseAudio of scripts/test (a 440 Hz tone played on
# the speaker, 880 Hz into the microphone) against penlow-dev-server, and the
# server's side is checked: exit status, segments per channel, a gapless
# stream per channel with the right tone, and the exact start and stop order.
#
#   capture_e2e.sh BIN_DIR clean|faults|stop-outage|stop-interrupt|token-stdin [SECONDS]
#
# "faults" makes the storage refuse and drop uploads, answer one expired
# presigned URL and refuse twice with a body nested 30,000 levels deep during
# the call; "stop-outage" takes the storage down for 30 s from shortly before
# the stop, which must wait it out. Nothing may be lost. "stop-interrupt" keeps
# the storage down and interrupts the waiting stop: it must give up at once
# and say what was not uploaded. "token-stdin" hands the member session over
# standard input, and while the call runs the token must be in no process's
# command line or environment that this user can read.
set -euo pipefail

bin=$1
mode=$2
seconds=${3:-25}
source "$(dirname "$0")/e2e_lib.sh"
e2e_require_pulse
e2e_begin penlow-e2e
e2e_logs=("capture stdout=$work/out" "capture stderr=$work/err" "dev server=$work/server.log")
token=cses_dev-member-token
# A token of this run alone: no other test's process can show it.
[ "$mode" != token-stdin ] || token=cses_e2e-$$-$RANDOM$RANDOM
e2e_start_dev_server --token "$token"

e2e_play_tones $((seconds + 20))

if [ "$mode" = faults ]; then
    (
        sleep 4
        dev_request POST "/dev/faults/storage?status=503&count=3"
        sleep 5
        dev_request POST "/dev/faults/storage?status=0&count=2"
        sleep 5
        dev_request POST "/dev/faults/storage?status=401&count=1"
        sleep 3
        dev_request POST "/dev/faults/storage?status=403&count=2&depth=30000"
    ) >/dev/null 2>&1 &
    pids+=($!)
fi
if [ "$mode" = stop-outage ] || [ "$mode" = stop-interrupt ]; then
    outage=30
    [ "$mode" = stop-outage ] || outage=600
    (
        sleep $((seconds - 3))
        dev_request POST "/dev/faults/storage-outage?seconds=$outage"
    ) >/dev/null 2>&1 &
    pids+=($!)
fi

if [ "$mode" = stop-interrupt ]; then
    "$bin/CorvanePenlow" capture --base-url "$origin/meet" --token cses_dev-member-token \
        --title "E2E call" --counterpart "Tone Co" --seconds "$seconds" >"$work/out" 2>"$work/err" &
    capture=$!
    for _ in $(seq 600); do
        grep -q '^Uploads paused' "$work/err" && break
        sleep 0.1
    done
    grep -q '^Uploads paused' "$work/err" || fail "the stop did not wait for the storage"
    kill -INT "$capture"
    status=0
    wait "$capture" || status=$?
    [ "$status" -eq 1 ] || fail "an interrupted stop exited with $status"
    grep -Eq '^Corvane Penlow: Stopping was interrupted — local: [0-9]+, remote: [0-9]+ segments were not uploaded and the call is still open on the server\.' "$work/err" ||
        fail "no line of what was not uploaded"
    ! grep -q 'local: 0, remote: 0 segments' "$work/err" || fail "the line counts no segment left"
    e2e_fetch_requests
    ! grep -q '/end$' "$work/requests" || fail "the meeting was ended without its audio"
    echo "PASS ($mode)"
    exit 0
fi

# Every /proc/<pid>/cmdline and environ this user can read that holds $1,
# the dev server's left out: it stands for the remote server. One grep reads
# them all (a grep per file took minutes on a busy machine); the list is made
# before that grep starts, so it never reads its own command line, which
# holds $1.
processes_showing() {
    local files=(/proc/[0-9]*/cmdline /proc/[0-9]*/environ)
    grep -laF -- "$1" "${files[@]}" 2>/dev/null | grep -v "^/proc/$server_pid/" || true
}

status=0
if [ "$mode" = token-stdin ]; then
    # The scan sees a token where one is shown: a shell holds it in its
    # command line until the scan is done, however long that takes, and
    # takes its sleep with it when it is killed.
    sh -c 'trap "kill \$!; exit 0" TERM; sleep 3600 & wait' "$token" &
    shown=$!
    grep -qx "/proc/$shown/cmdline" <<<"$(processes_showing "$token")" ||
        fail "the scan misses a shown token"
    kill "$shown"
    wait "$shown" 2>/dev/null || true
    printf '%s\n' "$token" | "$bin/CorvanePenlow" capture --base-url "$origin/meet" --token - \
        --title "E2E call" --counterpart "Tone Co" --seconds "$seconds" >"$work/out" 2>"$work/err" &
    capture=$!
    for _ in $(seq 600); do
        grep -q '^meeting: ' "$work/out" && break
        sleep 0.1
    done
    grep -q '^meeting: ' "$work/out" || fail "the call did not start"
    leaks=$(processes_showing "$token")
    [ -z "$leaks" ] || fail "the token shows in $leaks"
    wait "$capture" || status=$?
else
    "$bin/CorvanePenlow" capture --base-url "$origin/meet" --token "$token" \
        --title "E2E call" --counterpart "Tone Co" --seconds "$seconds" >"$work/out" 2>"$work/err" ||
        status=$?
fi
[ "$status" -eq 0 ] || fail "capture exited with $status"
grep -q '^Disclosure acknowledged for this capture: Heads-up: ' "$work/out" || fail "no disclosure line"
meeting=$(sed -n 's/^meeting: //p' "$work/out")
[ -n "$meeting" ] || fail "no meeting line"
grep -Eq '^local: [0-9]+ segments, remote: [0-9]+ segments, uploaded, session ended$' "$work/out" ||
    fail "no counts line"
e2e_fetch_requests
e2e_check_meet_requests "$meeting"
if [ "$mode" = token-stdin ]; then
    # The server took the token for the whole call; the audio is the other
    # modes' business.
    echo "PASS ($mode)"
    exit 0
fi
e2e_check_channel audio_remote 440 $((seconds - 1)) $((seconds + 2))
e2e_check_channel audio_local 880 $((seconds - 1)) $((seconds + 2))
# Nothing lost under faults: every segment the client cut reached the server.
grep -q "^local: $(find "$work/store/audio_local" -name '*.aac' | wc -l) segments, remote: $(find "$work/store/audio_remote" -name '*.aac' | wc -l) segments" "$work/out" ||
    fail "the server holds other counts than the client uploaded"
if [ "$mode" = faults ]; then
    puts=$(grep -c '^PUT /storage/' "$work/requests")
    stored=$(find "$work/store" -mindepth 2 -name '*.aac' | wc -l)
    [ "$puts" -ge $((stored + 8)) ] || fail "the faults were not met: $puts uploads for $stored segments"
    ! grep -Eq 'cses_dev-member-token|X-Signature=[^[]|X-Credential=[^[]' "$work/out" "$work/err" ||
        fail "a secret reached the output"
    echo "storage: $puts uploads for $stored segments"
fi
if [ "$mode" = stop-outage ]; then
    grep -q '^Uploads paused — retrying in [0-9]*s$' "$work/err" || fail "the stop did not wait out the outage"
    echo "stop: $(grep -c '^Uploads paused' "$work/err") waits"
fi
echo "PASS ($mode)"
