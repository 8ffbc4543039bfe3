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
source "$(dirname "$0")/e2e_lib.sh"
e2e_require_pulse
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] || [ -z "${DISPLAY:-}" ]; then
    echo "SKIP: needs the private bus, keyring and X display that scripts/test starts"
    exit 77
fi
command -v xdotool >/dev/null || { echo "SKIP: needs xdotool"; exit 77; }

e2e_begin penlow-call-windows-e2e
e2e_logs=("screen=$work/state" "program output=$work/out" "program errors=$work/err"
    "dev server=$work/server.log")

e2e_meet_server

# The desktop's opener, as the program finds it on the PATH.
mkdir -p "$work/bin"
cat >"$work/bin/xdg-open" <<OPENER
#!/bin/sh
echo "\$1" >>"$work/opened"
OPENER
chmod +x "$work/bin/xdg-open"

e2e_play_tones $((seconds + 40))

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

e2e_fetch_requests
e2e_check_meet_requests "$meeting" among-others
e2e_check_channel audio_remote 440 $((ran - 3)) $((ran + 3))
e2e_check_channel audio_local 880 $((ran - 3)) $((ran + 3))
echo "PASS"
