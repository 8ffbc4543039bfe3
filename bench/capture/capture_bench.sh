#!/usr/bin/env bash
# Capture benchmark: records one call with `CorvanePenlow capture` against the
# dev server and, in the same run and on the same two sources, the ffmpeg
# command line as the yardstick (`-f pulse` inputs, 16 kHz mono AAC-LC at
# 32 kbit/s, 10 s segments). Prints, for both, the CPU share of one core and
# the peak resident memory, and ours sampled every second (flat over a long
# call means no leak); the ratio of the two CPU shares; and the wake-ups per
# second of every thread of both (voluntary plus involuntary context switches
# from /proc/<pid>/task/*/status, named by task/*/comm), counted from the
# third second to the end of the requested duration, so that the start and
# the closing flush and uploads do not blur the steady state.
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

# The dev server as the whole-program tests start it.
source "$root/tests/e2e/e2e_lib.sh"
e2e_logs=("dev server=$work/server.log")
e2e_start_dev_server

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

# One line per thread of process $1 into file $2: uptime, tid, name (blanks
# as underscores), voluntary + involuntary context switches so far, CPU
# clock ticks (user + system) so far.
sample_threads() {
    local now task name switches stat ticks
    now=$(cut -d ' ' -f 1 /proc/uptime)
    for task in /proc/"$1"/task/*; do
        # A thread may end between the listing and the read.
        name=$(tr ' ' _ 2>/dev/null <"$task/comm") || continue
        switches=$(awk '/ctxt_switches/ { n += $2 } END { print n + 0 }' "$task/status" 2>/dev/null) ||
            continue
        stat=$(cat "$task/stat" 2>/dev/null) || continue
        # utime and stime are the 12th and 13th fields after the name's ")".
        read -r -a fields <<<"${stat##*) }"
        ticks=$((fields[11] + fields[12]))
        echo "$now ${task##*/} $name $switches $ticks"
    done >>"$2"
}

# Our resident memory and both processes' threads once a second (each
# time's child is the measured process).
: >"$work/rss"
: >"$work/ours.threads"
: >"$work/peer.threads"
launched=$(cut -d ' ' -f 1 /proc/uptime)
while kill -0 "$ours" 2>/dev/null; do
    child=$(pgrep -P "$ours" -x CorvanePenlow || true)
    if [ -n "$child" ]; then
        awk -v now="$(cut -d ' ' -f 1 /proc/uptime)" -v from="$launched" \
            '/^VmRSS/ { print now - from, $2 }' "/proc/$child/status" 2>/dev/null >>"$work/rss" ||
            true
        sample_threads "$child" "$work/ours.threads"
    fi
    peer_child=$(pgrep -P "$peer" -x ffmpeg || true)
    [ -z "$peer_child" ] || sample_threads "$peer_child" "$work/peer.threads"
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
# Wake-ups per second and CPU share of each thread between the first sample
# at least 3 s after the launch and the last one within the requested
# duration; threads of one name are summed (their count in brackets).
wakeups() {
    awk -v name="$1" -v from="$launched" -v seconds="$seconds" -v hz="$(getconf CLK_TCK)" '
        $1 - from >= 3 && $1 - from <= seconds {
            if (!($2 in t0)) { t0[$2] = $1; s0[$2] = $4; c0[$2] = $5; comm[$2] = $3 }
            t1[$2] = $1; s1[$2] = $4; c1[$2] = $5
        }
        END {
            for (tid in t0) {
                if (t1[tid] - t0[tid] < 1) continue
                rate = (s1[tid] - s0[tid]) / (t1[tid] - t0[tid])
                cpu = 100 * (c1[tid] - c0[tid]) / hz / (t1[tid] - t0[tid])
                per[comm[tid]] += rate; share[comm[tid]] += cpu; count[comm[tid]]++
                total += rate; totalCPU += cpu
                if (t1[tid] - t0[tid] > span) span = t1[tid] - t0[tid]
            }
            printf "%s threads over %.0f s: %.1f wake-ups/s, %.2f%% CPU in all\n", name, span, total, totalCPU
            for (c in per)
                printf "  %-18s %7.1f wake-ups/s %6.2f%% CPU%s\n", c, per[c], share[c],
                       (count[c] > 1 ? " [" count[c] " threads]" : "")
        }' "$work/$2.threads" | { read -r head; echo "$head"; sort -k 2 -rn; }
}

cpu_share() {
    read -r user sys elapsed _ <"$work/$1.time"
    awk -v u="$user" -v s="$sys" -v e="$elapsed" 'BEGIN { printf "%.4f", (u + s) / e }'
}

echo "capture of ${seconds} s, two channels, 16 kHz mono AAC 32k, 10 s segments"
report "CorvanePenlow capture" ours
report "ffmpeg -f pulse (peer)" peer
awk -v o="$(cpu_share ours)" -v p="$(cpu_share peer)" 'BEGIN {
    printf "CPU ratio ours/peer: %.2f (goal at most 0.50, and ours under 2%%)\n", (p > 0 ? o / p : 0) }'
wakeups "ours" ours
wakeups "peer" peer
tail -n 1 "$work/ours.out"
# Each sample is "seconds since the launch, kB".
awk 'NR == 1 { first = $2 } { t[NR] = $1; v[NR] = $2; if ($2 > max) max = $2 }
     END { if (NR == 0) exit
           at = t[NR] < 120 ? t[NR] / 2 : 60
           for (n = 1; n < NR && t[n] < at; n++) ;
           printf "our RSS, sampled every second: %d samples, first %.1f MB, at %d s %.1f MB, last %.1f MB, max %.1f MB\n",
                  NR, first / 1024, t[n], v[n] / 1024, v[NR] / 1024, max / 1024 }' "$work/rss"
# The whole memory line, for a long call: one "seconds MB" pair a minute.
awk '$1 >= next_at + 60 { next_at += 60; printf "  %4d s %.1f MB\n", $1, $2 / 1024 }' "$work/rss"
