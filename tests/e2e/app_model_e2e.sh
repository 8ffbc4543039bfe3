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
#   app_model_e2e.sh BIN_DIR refused [ROUNDS]
#
# "refused": the server answers each meeting creation with 401 or 403, in
# turn; every call is held for sign-in with its audio running, then dismissed
# or ended with the model, and nothing crashes.
#
# With PENLOW_E2E_MEET_ORIGIN and PENLOW_E2E_TOKEN set, the call goes to that
# meet server instead, and only the program's own checks apply.
set -euo pipefail

bin=$1
seconds=${2:-25}
source "$(dirname "$0")/e2e_lib.sh"
e2e_require_pulse
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
    echo "SKIP: needs the private session bus and keyring that scripts/test starts"
    exit 77
fi
e2e_begin penlow-app-e2e
e2e_logs=("program output=$work/out" "program errors=$work/err" "dev server=$work/server.log")

e2e_meet_server

if [ "$seconds" = refused ]; then
    $own_server || { echo "SKIP: the refusals need the dev server"; exit 77; }
    rounds=${3:-6}
    for round in $(seq "$rounds"); do
        status=$((round % 2 ? 401 : 403))
        dev_request POST "/dev/faults/meet?method=POST&path=&status=$status&count=1" >/dev/null
    done
    e2e_play_tones 60
    "$bin/penlow-app-e2e" refused "$rounds" >"$work/out" 2>"$work/err" ||
        fail "penlow-app-e2e refused failed"
    [ "$(grep -c '^round [0-9]*: held for sign-in, then ' "$work/out")" -eq "$rounds" ] ||
        fail "not every round was held and let go"
    e2e_fetch_requests
    ! grep -q '^POST /meet/api/v1/meetings/' "$work/requests" || fail "a refused call reached a meeting"
    echo "PASS: $rounds refused calls let go"
    exit 0
fi

e2e_play_tones $((seconds + 20))

"$bin/penlow-app-e2e" "$seconds" >"$work/out" 2>"$work/err" || fail "penlow-app-e2e failed"
meeting=$(sed -n 's/^meeting: //p' "$work/out")
[ -n "$meeting" ] || fail "no meeting line"
grep -qx "saved call: $meeting" "$work/out" || fail "the call was not recorded as the saved call"
grep -Eq '^opened: https://[^/]+/meet/$' "$work/out" || fail "the lobby was not opened"
if ! $own_server; then
    echo "PASS (against $PENLOW_E2E_MEET_ORIGIN)"
    exit 0
fi

e2e_fetch_requests
grep -qx "POST /meet/api/v1/meetings/$meeting/end" "$work/requests" || fail "the meeting was not ended"
e2e_check_channel audio_remote 440 $((seconds - 1)) $((seconds + 4))
e2e_check_channel audio_local 880 $((seconds - 1)) $((seconds + 4))
echo "PASS"
