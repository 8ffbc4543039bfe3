#!/usr/bin/env bash
# End-to-end proof of the call windows through the GUI: penlow-call-windows-e2e
# shows the popover over the application model on the X display; this script
# presses, types and ticks with xdotool as a person would. From the popover it
# opens the take-notes window, fills the names, acknowledges the disclosure
# and starts (the window closes); 440 Hz plays into the speaker and 880 Hz
# into the microphone while the popover's upload line rises; "Stop & write
# notes" ends in "Call saved. Writing notes…" with "Notes", which opens the
# call's page (a stand-in xdg-open logs it). The dev server must hold at least
# two gapless segments of the right tone per channel, and have seen the start
# and the stop in their order and the meeting ended.
#
#   call_windows_e2e.sh BIN_DIR [SECONDS]
#
# With PENLOW_E2E_MEET_ORIGIN and PENLOW_E2E_TOKEN set, the call goes to that
# meet server instead, and only the checks of the screen apply.
set -euo pipefail

bin=$1
seconds=${2:-25}
if [ -z "${PULSE_SERVER:-}" ] || ! pactl info >/dev/null 2>&1; then
    echo "SKIP: needs the private PulseAudio that scripts/test starts"
    exit 77
fi
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] || [ -z "${DISPLAY:-}" ]; then
    echo "SKIP: needs the private bus, keyring and X display that scripts/test starts"
    exit 77
fi
command -v xdotool >/dev/null || { echo "SKIP: needs xdotool"; exit 77; }

work=$(mktemp -d /tmp/penlow-call-windows-e2e.XXXXXX)
pids=()
cleanup() {
    exec 4>&- 2>/dev/null || true
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*"
    echo "--- screen"; cat "$work/state" 2>/dev/null || true
    echo "--- program output"; cat "$work/out" 2>/dev/null || true
    echo "--- program errors"; tail -40 "$work/err" 2>/dev/null || true
    echo "--- dev server"; tail -40 "$work/server.log" 2>/dev/null || true
    exit 1
}

own_server=false
if [ -z "${PENLOW_E2E_MEET_ORIGIN:-}" ]; then
    own_server=true
    : >"$work/server.log"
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

# The desktop's opener, as the program finds it on the PATH.
mkdir -p "$work/bin"
cat >"$work/bin/xdg-open" <<OPENER
#!/bin/sh
echo "\$1" >>"$work/opened"
OPENER
chmod +x "$work/bin/xdg-open"

tone_seconds=$((seconds + 40))
sox -n -r 48000 -c 2 "$work/call.wav" synth "$tone_seconds" sine 440 vol 0.5
sox -n -r 48000 -c 1 "$work/voice.wav" synth "$tone_seconds" sine 880 vol 0.5
paplay -d speaker "$work/call.wav" &
pids+=($!)
paplay -d mic_feed "$work/voice.wav" &
pids+=($!)

mkfifo "$work/control"
PATH="$work/bin:$PATH" QT_QUICK_BACKEND=software \
    "$bin/penlow-call-windows-e2e" "$work/state" <"$work/control" >"$work/out" 2>"$work/err" &
pids+=($!)
exec 4>"$work/control"

# "x y" of the shown item labelled exactly $1, when it is enabled.
locate() {
    awk -F'\t' -v label="$1" '$1 == label && $4 == "enabled" { print $2, $3; exit }' \
        "$work/state" 2>/dev/null || true
}
wait_for() {
    local label=$1 tries=${2:-100}
    for _ in $(seq "$tries"); do
        [ -n "$(locate "$label")" ] && return 0
        sleep 0.1
    done
    fail "\"$label\" did not show"
}
wait_gone() {
    for _ in $(seq 100); do
        [ -z "$(locate "$1")" ] && return 0
        sleep 0.1
    done
    fail "\"$1\" did not go"
}
press() {
    wait_for "$1"
    # shellcheck disable=SC2046
    xdotool mousemove $(locate "$1") click 1
    sleep 0.2
}
upload_line() {
    awk -F'\t' '$1 ~ /^[0-9]+ mic · [0-9]+ system segments uploaded$/ { print $1; exit }' \
        "$work/state" 2>/dev/null || true
}

press "Take notes on this call…"
press callName
xdotool type --delay 30 "Tone call"
press counterpart
xdotool type --delay 30 "Tone Co"
press "I have shared this disclosure with the people on this call."
press Start
wait_gone callName
meeting=$(sed -n 's/^meeting: //p' "$work/out" | head -1)
grep -q '^saved call: ' "$work/out" && fail "a call was saved before it started"
[ -n "$meeting" ] || fail "no call started"
began=$(date +%s)

# The member opens the popover again from the tray.
echo popover >&4
first=
for _ in $(seq $((seconds * 10))); do
    line=$(upload_line)
    [ -z "$first" ] && [ -n "$line" ] && first=$line
    sleep 0.1
done
last=$(upload_line)
echo "upload line: \"$first\" -> \"$last\""
read -r mic _ _ system _ <<<"$last"
[ "${mic:-0}" -ge 2 ] && [ "${system:-0}" -ge 2 ] || fail "the upload line did not rise: $last"
[ "$last" != "$first" ] || fail "the upload line stayed at \"$first\""

press "Stop & write notes"
ran=$(($(date +%s) - began))
wait_for "Call saved. Writing notes…" 300
wait_for "Open notes in browser"
grep -qx "saved call: $meeting" "$work/out" || fail "the call was not saved"
press "Open notes in browser"
for _ in $(seq 50); do
    [ -s "$work/opened" ] && break
    sleep 0.1
done
grep -Eq "^https://[^/]+/meet/$meeting\$" "$work/opened" 2>/dev/null ||
    fail "Notes did not open the call's page: $(cat "$work/opened" 2>/dev/null)"
! grep -q '^error: ' "$work/out" || fail "an error showed"
echo quit >&4

if ! $own_server; then
    echo "PASS (against $PENLOW_E2E_MEET_ORIGIN)"
    exit 0
fi

dev_request() {
    exec 3<>"/dev/tcp/127.0.0.1/$port"
    printf '%s %s HTTP/1.0\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n' "$1" "$2" >&3
    sed '1,/^\r$/d' <&3
    exec 3<&-
}
sleep 0.3 # the server writes its store every 0.1 s
dev_request GET /dev/requests >"$work/requests"

# The call's own meet requests, segment road left out: the start sequence,
# ownership checks while it listens, the stop sequence.
root="/meet/api/v1/meetings"
m="$root/$meeting"
grep -E "^(POST $root|[A-Z]+ $m(/.*)?)\$" "$work/requests" |
    grep -v -e '/recording/presign' -e '/recording/segment-complete' >"$work/meet-requests" || true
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

# Per channel: at least two segments that join into one stream without a
# gap for the time the call ran, sounding at the channel's own tone.
for channel in audio_remote:440 audio_local:880; do
    kind=${channel%%:*} tone=${channel#*:}
    count=$(find "$work/store/$kind" -name '*.aac' | wc -l)
    [ "$count" -ge 2 ] || fail "$kind has $count segments"
    ffmpeg -v error -i "$work/store/$kind.aac" -f s16le -ac 1 -ar 16000 "$work/$kind.raw" \
        2>"$work/$kind.decode" || fail "$kind does not decode"
    [ ! -s "$work/$kind.decode" ] || fail "$kind decodes with errors: $(head -3 "$work/$kind.decode")"
    samples=$(($(stat -c %s "$work/$kind.raw") / 2))
    low=$(((ran - 3) * 16000)) high=$(((ran + 3) * 16000))
    [ "$samples" -ge "$low" ] && [ "$samples" -le "$high" ] ||
        fail "$kind holds $samples samples for a call of about ${ran}s"
    hz=$(od -An -v -t d2 -w2 -j $((samples / 2 * 2)) -N $((4 * 16000 * 2)) "$work/$kind.raw" |
        awk 'NR > 1 && (($1 >= 0) != (prev >= 0)) { c++ } { prev = $1 } END { printf "%d", c / 2 / 4 }')
    [ "$hz" -ge $((tone - 15)) ] && [ "$hz" -le $((tone + 15)) ] || fail "$kind sounds at $hz Hz, not $tone"
    echo "$kind: $count segments, $samples samples, $hz Hz"
done
echo "PASS"
