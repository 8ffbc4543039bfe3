#!/usr/bin/env bash
# End-to-end proof of the application model: penlow-app-e2e stores a member
# session in the keyring, starts the model and records a call through
# AppModel::start and AppModel::stop from the private PulseAudio of
# scripts/test (440 Hz on the speaker, 880 Hz into the microphone) against
# penlow-dev-server. Checked here: the call finished and the lobby opened,
# the meeting was ended, and each channel reached the server as at least two
# segments that join into one gapless stream of the call's length.
#
#   app_model_e2e.sh BIN_DIR [SECONDS]
#
# With PENLOW_E2E_MEET_ORIGIN and PENLOW_E2E_TOKEN set, the call goes to that
# meet server instead, and only the program's own checks apply.
set -euo pipefail

bin=$1
seconds=${2:-25}
if [ -z "${PULSE_SERVER:-}" ] || ! pactl info >/dev/null 2>&1; then
    echo "SKIP: needs the private PulseAudio that scripts/test starts"
    exit 77
fi
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
    echo "SKIP: needs the private session bus and keyring that scripts/test starts"
    exit 77
fi

work=$(mktemp -d /tmp/penlow-app-e2e.XXXXXX)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*"
    echo "--- program output"; cat "$work/out" 2>/dev/null || true
    echo "--- program errors"; cat "$work/err" 2>/dev/null || true
    echo "--- dev server"; cat "$work/server.log" 2>/dev/null || true
    exit 1
}

own_server=false
if [ -z "${PENLOW_E2E_MEET_ORIGIN:-}" ]; then
    own_server=true
    : >"$work/server.log" # there before the poll below reads it, however slow the start
    "$bin/penlow-dev-server" --store "$work/store" >"$work/server.log" 2>&1 &
    pids+=($!)
    for _ in $(seq 100); do
        port=$(sed -n 's/^penlow-dev-server listening on 127.0.0.1:\([0-9]*\)$/\1/p' "$work/server.log")
        [ -n "$port" ] && break
        sleep 0.05
    done
    [ -n "${port:-}" ] || fail "the dev server did not start"
    export PENLOW_E2E_MEET_ORIGIN=http://127.0.0.1:$port
    export PENLOW_E2E_TOKEN=cses_dev-member-token
fi

tone_seconds=$((seconds + 20))
sox -n -r 48000 -c 2 "$work/call.wav" synth "$tone_seconds" sine 440 vol 0.5
sox -n -r 48000 -c 1 "$work/voice.wav" synth "$tone_seconds" sine 880 vol 0.5
paplay -d speaker "$work/call.wav" &
pids+=($!)
paplay -d mic_feed "$work/voice.wav" &
pids+=($!)

"$bin/penlow-app-e2e" "$seconds" >"$work/out" 2>"$work/err" || fail "penlow-app-e2e failed"
meeting=$(sed -n 's/^meeting: //p' "$work/out")
[ -n "$meeting" ] || fail "no meeting line"
grep -qx "saved call: $meeting" "$work/out" || fail "the call was not recorded as the saved call"
grep -Eq '^opened: https://[^/]+/meet/$' "$work/out" || fail "the lobby was not opened"
if ! $own_server; then
    echo "PASS (against $PENLOW_E2E_MEET_ORIGIN)"
    exit 0
fi

# A bodiless request to the dev server, its answer body on stdout.
dev_request() {
    exec 3<>"/dev/tcp/127.0.0.1/$port"
    printf '%s %s HTTP/1.0\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n' "$1" "$2" >&3
    sed '1,/^\r$/d' <&3
    exec 3<&-
}
sleep 0.3 # the server writes its store every 0.1 s
dev_request GET /dev/requests >"$work/requests"
grep -qx "POST /meet/api/v1/meetings/$meeting/end" "$work/requests" || fail "the meeting was not ended"

for channel in audio_remote:440 audio_local:880; do
    kind=${channel%%:*}
    count=$(find "$work/store/$kind" -name '*.aac' | wc -l)
    [ "$count" -ge 2 ] || fail "$kind has $count segments"
    ffmpeg -v error -i "$work/store/$kind.aac" -f s16le -ac 1 -ar 16000 "$work/$kind.raw" \
        2>"$work/$kind.decode" || fail "$kind does not decode"
    [ ! -s "$work/$kind.decode" ] || fail "$kind decodes with errors: $(head -3 "$work/$kind.decode")"
    samples=$(($(stat -c %s "$work/$kind.raw") / 2))
    # Gapless: the joined segments hold the whole call, give or take the
    # start and stop sequences and the encoder's priming.
    low=$(((seconds - 1) * 16000)) high=$(((seconds + 4) * 16000))
    [ "$samples" -ge "$low" ] && [ "$samples" -le "$high" ] ||
        fail "$kind holds $samples samples for a ${seconds}s call"
    echo "$kind: $count segments, $samples samples"
done
echo "PASS"
