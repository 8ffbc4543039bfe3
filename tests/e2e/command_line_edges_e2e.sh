#!/usr/bin/env bash
# The built CorvanePenlow's arguments, case by case: which word wins, the
# capture's options and their values, and the member-session rule off
# loopback. Every case ends before any audio is recorded: a refused argument
# fails at once, and an accepted one meets a sound server that is not there.
#
#   command_line_edges_e2e.sh BIN_DIR
set -euo pipefail

bin=$1
source "$(dirname "$0")/e2e_lib.sh"
e2e_begin penlow-cli-edges
e2e_logs=("stdout=$work/out" "stderr=$work/err")

usage=$("$bin/CorvanePenlow" --help)
unknown="Unknown command — use --help or capture.
$usage"
option="Corvane Penlow: Unknown, repeated or incomplete capture option — use capture --help for the supported options."
requirement="Corvane Penlow: Capture requires a title, counterpart, member session and duration between 0 and 7200 seconds — use capture --help."
hosting="Corvane Penlow: Hosting requires a cses_ member session — sign in with the device code; organisation API keys cannot host calls."
# What an accepted capture meets first here: the audio, with no sound server.
accepted="Corvane Penlow: No sound server is running — start your sound system (PipeWire or PulseAudio), then retry."
export PULSE_SERVER=unix:$work/no-sound-server

# expect STATUS STDOUT STDERR ARGUMENT...: the program run with the arguments
# exits with STATUS and writes exactly STDOUT and STDERR.
cases=0
expect() {
    local status=$1 out=$2 err=$3 actual=0
    shift 3
    "$bin/CorvanePenlow" "$@" >"$work/out" 2>"$work/err" </dev/null || actual=$?
    local shown
    shown=$(printf '[%s] ' "$@")
    [ "$actual" -eq "$status" ] || fail "$shown exited with $actual, not $status"
    [ "$(cat "$work/out")" = "$out" ] || fail "$shown: another standard output"
    [ "$(cat "$work/err")" = "$err" ] || fail "$shown: another standard error"
    cases=$((cases + 1))
}
# A capture that would reach the server at $1 with member session $2, and
# further arguments.
on() {
    local base=$1 token=$2
    shift 2
    echo capture --base-url "$base" --token "$token" --title Weekly --counterpart Acme "$@"
}
disclosed="Disclosure acknowledged for this capture: Heads-up: I'm taking notes on this call with a recorder on my side; say so if you'd rather I didn't."
remote=https://acme.corvane.example/meet

# Which word wins.
expect 2 "" "$unknown" record
expect 2 "" "$unknown" record --title
expect 0 "$usage" "" record --help
expect 0 "$usage" "" record -h
expect 0 "$usage" "" -h
expect 0 "$usage" "" --help capture --title Weekly
expect 1 "" "$option" capture -h
expect 0 "$usage" "" capture --help
expect 0 "$usage" "" capture --title Weekly --help

# Options: unknown, repeated, incomplete, or missing.
expect 1 "" "$requirement" capture
expect 1 "" "$option" capture --title
expect 1 "" "$option" capture --title Weekly --title Again
expect 1 "" "$option" capture --bogus value
expect 1 "" "$option" capture --title Weekly --counterpart
expect 1 "" "$requirement" capture --title Weekly --counterpart Acme
expect 1 "" "$requirement" capture --token t --counterpart Acme
# A value is taken whatever it looks like: here the title is "--token", so
# the member session is missing, and once given the capture goes on to the
# hosting rule.
expect 1 "" "$requirement" capture --title --token --counterpart Acme
expect 1 "" "$hosting" capture --title --token --counterpart Acme --token t --base-url "$remote"

# Durations: past the duration check a remote address with a plain token
# meets the hosting rule, which shows the duration was accepted.
for seconds in 7200 1e3 0.5 25; do
    expect 1 "" "$hosting" $(on "$remote" plain) --seconds "$seconds"
done
for seconds in 7200.5 1e4 0 -5 -0 inf Infinity nan NaN " 25" "25 " abc "" 0x10; do
    expect 1 "" "$requirement" $(on "$remote" plain) --seconds "$seconds"
done
expect 1 "" "$requirement" $(on not-a-url cses_x)

# The member-session rule holds off loopback only.
for base in http://localhost:9/meet http://127.0.0.1:9/meet "http://[::1]:9/meet"; do
    expect 1 "$disclosed" "$accepted" $(on "$base" plain)
done
expect 1 "$disclosed" "$accepted" $(on "$remote" cses_x)
for base in "$remote" http://localhost.example:9/meet http://127.0.0.2:9/meet; do
    expect 1 "" "$hosting" $(on "$base" plain)
done

echo "PASS: $cases cases"
