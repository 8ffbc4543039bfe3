#!/usr/bin/env bash
# Capture benchmark: records one call with `CorvanePenlow capture` against the
# dev server and, in the same run and on the same two sources, the ffmpeg
# command line as the yardstick (`-f pulse` inputs, 16 kHz mono AAC-LC at
# 32 kbit/s, 10 s segments). Prints, for both, the CPU share of one core and
# the peak resident memory, and ours sampled every second (flat over a long
# call means no leak).
#
#   bench/capture/capture_bench.sh [BUILD_DIR] [SECONDS]
#
# Uses the PulseAudio of PULSE_SERVER when it answers (as under scripts/test),
# else starts a private one with scripts/lib/services.sh. Goals: ours at most
# 2% of one core and 40 MB peak, with a flat memory line.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
seconds=${2:-25}
bin=$build/bin
for tool in "$bin/CorvanePenlow" "$bin/penlow-dev-server"; do
    [ -x "$tool" ] || { echo "build $tool first (ninja penlow_bench_capture)" >&2; exit 1; }
done

source "$root/scripts/lib/services.sh"
private=0
if [ -z "${PULSE_SERVER:-}" ] || ! pactl info >/dev/null 2>&1; then
    private=1
    services_init
    start_pulse
fi
work=$(mktemp -d /tmp/penlow-bench.XXXXXX)
pids=()
finish() {
    for pid in "${pids[@]}"; do
        pkill -P "$pid" 2>/dev/null || true
        kill "$pid" 2>/dev/null || true
    done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    rm -rf "$work"
    if [ $private = 1 ]; then stop_all; fi
}
trap finish EXIT

"$bin/penlow-dev-server" --store "$work/store" >"$work/server.log" 2>&1 &
pids+=($!)
port=
for _ in $(seq 100); do
    port=$(sed -n 's/^penlow-dev-server listening on 127.0.0.1:\([0-9]*\)$/\1/p' "$work/server.log")
    [ -n "$port" ] && break
    sleep 0.05
done
[ -n "$port" ] || { echo "the dev server did not start" >&2; exit 1; }

sox -n -r 48000 -c 2 "$work/call.wav" synth 60 sine 440 vol 0.5
sox -n -r 48000 -c 1 "$work/voice.wav" synth 60 sine 880 vol 0.5
# Tones on a loop for the whole call.
for side in "speaker call" "mic_feed voice"; do
    set -- $side
    (while :; do paplay -d "$1" "$work/$2.wav" || exit 0; done) &
    pids+=($!)
done

time_format='%U %S %e %M'
/usr/bin/time -f "$time_format" -o "$work/ours.time" \
    "$bin/CorvanePenlow" capture --base-url "http://127.0.0.1:$port/meet" \
    --token cses_dev-member-token --title "Benchmark" --counterpart "Yardstick" \
    --seconds "$seconds" >"$work/ours.out" 2>"$work/ours.err" &
ours=$!
mkdir -p "$work/peer"
/usr/bin/time -f "$time_format" -o "$work/peer.time" \
    ffmpeg -nostdin -loglevel error \
    -t "$seconds" -f pulse -i speaker.monitor -t "$seconds" -f pulse -i mic \
    -map 0:a -ac 1 -ar 16000 -c:a aac -b:a 32k -f segment -segment_time 10 \
    "$work/peer/remote-%03d.aac" \
    -map 1:a -ac 1 -ar 16000 -c:a aac -b:a 32k -f segment -segment_time 10 \
    "$work/peer/local-%03d.aac" 2>"$work/peer.err" &
peer=$!

# Our resident memory once a second (the time's child is the capture).
: >"$work/rss"
while kill -0 "$ours" 2>/dev/null; do
    child=$(pgrep -P "$ours" -x CorvanePenlow || true)
    if [ -n "$child" ]; then
        awk '/^VmRSS/ { print $2 }' "/proc/$child/status" 2>/dev/null >>"$work/rss" || true
    fi
    sleep 1
done
wait "$ours" || { echo "capture failed:"; cat "$work/ours.err"; exit 1; }
# ffmpeg reads each input for exactly the duration; allow it a little slack.
for _ in $(seq 100); do kill -0 "$peer" 2>/dev/null || break; sleep 0.1; done
kill "$peer" 2>/dev/null || true
wait "$peer" || { echo "ffmpeg failed:"; cat "$work/peer.err"; exit 1; }

report() {
    read -r user sys elapsed rss_kb <"$work/$2.time"
    awk -v name="$1" -v u="$user" -v s="$sys" -v e="$elapsed" -v r="$rss_kb" 'BEGIN {
        printf "%-22s CPU %5.2f%% of one core (%.2f s over %.1f s), peak RSS %5.1f MB\n",
               name, 100 * (u + s) / e, u + s, e, r / 1024 }'
}
echo "capture of ${seconds} s, two channels, 16 kHz mono AAC 32k, 10 s segments"
report "CorvanePenlow capture" ours
report "ffmpeg -f pulse (peer)" peer
tail -n 1 "$work/ours.out"
awk 'NR == 1 { first = $1 } { v[NR] = $1; if (min == "" || $1 < min) min = $1; if ($1 > max) max = $1 }
     END { if (NR == 0) exit
           n = NR < 60 ? int(NR / 2) + 1 : 60
           printf "our RSS, sampled every second: %d samples, first %.1f MB, at %d s %.1f MB, last %.1f MB, max %.1f MB\n",
                  NR, first / 1024, n, v[n] / 1024, v[NR] / 1024, max / 1024 }' "$work/rss"
# The whole memory line, for a long call: one "seconds MB" pair a minute.
awk 'NR % 60 == 0 { printf "  %4d s %.1f MB\n", NR, $1 / 1024 }' "$work/rss"
