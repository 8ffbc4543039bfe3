#!/usr/bin/env bash
# What the tray application costs at rest: over SECONDS (default 60) with the
# popover hidden, then shown and still, the CPU share of one core, the
# wake-ups per second (context switches of all its threads) and the resident
# memory, for the software scene graph and the hardware one (OpenGL, here
# drawn by Mesa on Xvfb). It runs on private services beside a fake tray
# host; the member is signed out (the organisation's services are HTTPS, which
# the local development server is not), so the feed poll and the
# subscriptions refresh still run on their 30 s and 300 s schedules.
#   bench/idle/idle_bench.sh [BUILD_DIR] [SECONDS]
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
build_dir=${1:-${PENLOW_BUILD_DIR:-build}}
seconds=${2:-60}
source scripts/lib/services.sh

if [ ! -f "$build_dir/build.ninja" ]; then
    cmake -S . -B "$build_dir" -G Ninja
fi
ninja -C "$build_dir" CorvanePenlow penlow-fake-sni-watcher >/dev/null
program=$root/$build_dir/bin/CorvanePenlow
watcher=$(find "$root/$build_dir" -name penlow-fake-sni-watcher -type f -perm -u+x | head -1)

services_init
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    stop_all
}
trap cleanup EXIT
start_bus
start_keyring
start_xvfb

ticks=$(getconf CLK_TCK)

# Sums utime+stime (ticks) and the wake-ups of every thread of $1: the times
# each was put on a CPU (schedstat), or, where the kernel keeps no schedstat,
# its context switches.
sample() {
    local pid=$1 cpu switches=0 task count
    cpu=$(awk '{print $14 + $15}' "/proc/$pid/stat")
    for task in /proc/"$pid"/task/*; do
        count=$(awk '{print $3}' "$task/schedstat" 2>/dev/null || echo 0)
        if [ "${count:-0}" -eq 0 ]; then
            count=$(awk '/^(non)?voluntary_ctxt_switches/ {s += $2} END {print s + 0}' \
                "$task/status" 2>/dev/null || echo 0)
        fi
        switches=$((switches + count))
    done
    echo "$cpu $switches"
}

# Measures $1 for $seconds and prints one line labelled $2.
measure() {
    local pid=$1 label=$2 before after rss
    before=($(sample "$pid"))
    sleep "$seconds"
    after=($(sample "$pid"))
    rss=$(awk '/^VmRSS/ {print $2}' "/proc/$pid/status")
    awk -v label="$label" -v cpu=$((after[0] - before[0])) -v sw=$((after[1] - before[1])) \
        -v t="$ticks" -v s="$seconds" -v rss="$rss" 'BEGIN {
            printf "%-28s cpu %6.3f %% of a core   wake-ups %6.2f /s   rss %6.1f MiB\n",
                label, 100 * cpu / t / s, sw / s, rss / 1024 }'
}

# Whether more items than $1 have registered with the tray host.
registered_after() {
    [ "$(grep -c registered "$PENLOW_SERVICES_DIR/watcher.log")" -gt "$1" ]
}

"$watcher" >"$PENLOW_SERVICES_DIR/watcher.log" &
pids+=($!)
for graph in software opengl; do
    if [ $graph = software ]; then
        env=(QT_QUICK_BACKEND=software)
    else
        env=(QT_QUICK_BACKEND=rhi QSG_RHI_BACKEND=opengl)
    fi
    before=$(grep -c registered "$PENLOW_SERVICES_DIR/watcher.log" || true)
    env "${env[@]}" "$program" >"$PENLOW_SERVICES_DIR/app-$graph.log" 2>&1 &
    app=$!
    pids+=($app)
    services_wait_for 200 registered_after "$before" ||
        { echo "idle: the tray item did not register" >&2; exit 1; }
    item=$(grep registered "$PENLOW_SERVICES_DIR/watcher.log" | tail -1 | cut -d' ' -f2)
    service=${item%%/*}
    sleep 5
    measure "$app" "$graph, popover hidden"
    dbus-send --session --print-reply --dest="$service" "/${item#*/}" org.kde.StatusNotifierItem.Activate \
        int32:200 int32:10 >/dev/null
    sleep 3
    if [ -z "$(xdotool search --onlyvisible --name '^Corvane$' 2>/dev/null)" ]; then
        echo "idle: the popover did not show" >&2
        exit 1
    fi
    measure "$app" "$graph, popover shown"
    kill "$app"
    wait "$app" 2>/dev/null || true
done
