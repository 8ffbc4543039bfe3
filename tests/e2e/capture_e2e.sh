#!/usr/bin/env bash
# End-to-end proof of the recording road: the built CorvanePenlow records a
# call from the private PulseAudio of scripts/test (a 440 Hz tone played on
# the speaker, 880 Hz into the microphone) against penlow-dev-server, and the
# server's side is checked: exit status, segments per channel, a gapless
# stream per channel with the right tone, and the exact start and stop order.
#
#   capture_e2e.sh BIN_DIR clean|faults|stop-outage|stop-interrupt [SECONDS]
#
# "faults" makes the storage refuse and drop uploads, answer one expired
# presigned URL and refuse twice with a body nested 30,000 levels deep during
# the call; "stop-outage" takes the storage down for 30 s from shortly before
# the stop, which must wait it out. Nothing may be lost. "stop-interrupt" keeps
# the storage down and interrupts the waiting stop: it must give up at once
# and say what was not uploaded.
set -euo pipefail

bin=$1
mode=$2
seconds=${3:-25}
if [ -z "${PULSE_SERVER:-}" ] || ! pactl info >/dev/null 2>&1; then
    echo "SKIP: needs the private PulseAudio that scripts/test starts"
    exit 77
fi

work=$(mktemp -d /tmp/penlow-e2e.XXXXXX)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*"
    echo "--- capture stdout"; cat "$work/out" 2>/dev/null || true
    echo "--- capture stderr"; cat "$work/err" 2>/dev/null || true
    echo "--- dev server"; cat "$work/server.log" 2>/dev/null || true
    exit 1
}

: >"$work/server.log" # there before the poll below reads it, however slow the start
"$bin/penlow-dev-server" --store "$work/store" >"$work/server.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
    port=$(sed -n 's/^penlow-dev-server listening on 127.0.0.1:\([0-9]*\)$/\1/p' "$work/server.log")
    [ -n "$port" ] && break
    sleep 0.05
done
[ -n "${port:-}" ] || fail "the dev server did not start"
origin=http://127.0.0.1:$port

# A bodiless request to the dev server, its answer body on stdout (bash's own
# TCP, so that nothing beyond the project's packages is needed).
dev_request() {
    local method=$1 target=$2
    exec 3<>"/dev/tcp/127.0.0.1/$port"
    printf '%s %s HTTP/1.0\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n' "$method" "$target" >&3
    sed '1,/^\r$/d' <&3
    exec 3<&-
}

tone_seconds=$((seconds + 20))
sox -n -r 48000 -c 2 "$work/call.wav" synth "$tone_seconds" sine 440 vol 0.5
sox -n -r 48000 -c 1 "$work/voice.wav" synth "$tone_seconds" sine 880 vol 0.5
paplay -d speaker "$work/call.wav" &
pids+=($!)
paplay -d mic_feed "$work/voice.wav" &
pids+=($!)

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
    dev_request GET /dev/requests >"$work/requests"
    ! grep -q '/end$' "$work/requests" || fail "the meeting was ended without its audio"
    echo "PASS ($mode)"
    exit 0
fi

status=0
"$bin/CorvanePenlow" capture --base-url "$origin/meet" --token cses_dev-member-token \
    --title "E2E call" --counterpart "Tone Co" --seconds "$seconds" >"$work/out" 2>"$work/err" ||
    status=$?
[ "$status" -eq 0 ] || fail "capture exited with $status"
grep -q '^Disclosure acknowledged for this capture: Heads-up: ' "$work/out" || fail "no disclosure line"
meeting=$(sed -n 's/^meeting: //p' "$work/out")
[ -n "$meeting" ] || fail "no meeting line"
grep -Eq '^local: [0-9]+ segments, remote: [0-9]+ segments, uploaded, session ended$' "$work/out" ||
    fail "no counts line"
sleep 0.3 # the server writes its store every 0.1 s

# The exact order of the meet requests, segment road left out.
dev_request GET /dev/requests >"$work/requests"
root="/meet/api/v1/meetings"
m="$root/$meeting"
grep -v -e '/recording/presign' -e '/recording/segment-complete' -e '^PUT /storage/' \
    "$work/requests" >"$work/meet-requests"
expected_start=("POST $root" "GET $m/consent" "POST $m/start" "POST $m/consent/ack"
    "POST $m/sessions" "POST $m/recording")
expected_stop=("GET $m/sessions/snapshot" "GET $m/recording/manifest" "POST $m/recording"
    "POST $m/end")
mapfile -t seen <"$work/meet-requests"
n=${#seen[@]}
[ "$n" -ge 10 ] || fail "too few meet requests: ${seen[*]}"
for i in "${!expected_start[@]}"; do
    [ "${seen[$i]}" = "${expected_start[$i]}" ] || fail "start request $i: ${seen[$i]}"
done
for i in "${!expected_stop[@]}"; do
    [ "${seen[$((n - 4 + i))]}" = "${expected_stop[$i]}" ] || fail "stop request $i: ${seen[$((n - 4 + i))]}"
done
for ((i = 6; i < n - 4; i += 2)); do
    [ "${seen[$i]}" = "GET $m/sessions/snapshot" ] && [ "${seen[$((i + 1))]}" = "GET $m/recording/manifest" ] ||
        fail "unexpected request during the call: ${seen[$i]}"
done

# Per channel: at least two segments, one stream that decodes without an
# error for about the length of the call, and the channel's own tone.
check_channel() {
    local kind=$1 tone=$2
    local count
    count=$(find "$work/store/$kind" -name '*.aac' | wc -l)
    [ "$count" -ge 2 ] || fail "$kind has $count segments"
    local whole=$work/store/$kind.aac
    ffmpeg -v error -i "$whole" -f s16le -ac 1 -ar 16000 "$work/$kind.raw" 2>"$work/$kind.decode" ||
        fail "$kind does not decode"
    [ ! -s "$work/$kind.decode" ] || fail "$kind decodes with errors: $(head -3 "$work/$kind.decode")"
    local samples=$(($(stat -c %s "$work/$kind.raw") / 2))
    # Gapless: the stream holds (about) the whole call, at most the encoder's
    # priming and the last partial frame more.
    local low=$(((seconds - 1) * 16000)) high=$(((seconds + 2) * 16000))
    [ "$samples" -ge "$low" ] && [ "$samples" -le "$high" ] ||
        fail "$kind holds $samples samples for a ${seconds}s call"
    # Zero crossings over 4 s from the middle give the tone's frequency.
    local hz
    hz=$(od -An -v -t d2 -w2 -j $((samples / 2 * 2)) -N $((4 * 16000 * 2)) "$work/$kind.raw" |
        awk 'NR > 1 && (($1 >= 0) != (prev >= 0)) { c++ } { prev = $1 } END { printf "%d", c / 2 / 4 }')
    [ "$hz" -ge $((tone - 15)) ] && [ "$hz" -le $((tone + 15)) ] || fail "$kind sounds at $hz Hz, not $tone"
    echo "$kind: $count segments, $samples samples, $hz Hz"
}
check_channel audio_remote 440
check_channel audio_local 880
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
