#!/usr/bin/env bash
# What the tray application costs at rest, signed in: over SECONDS (default
# 60) with the popover hidden, then shown and still, the CPU share of one
# core, the wake-ups per second (context switches of all its threads) and the
# resident memory, for the software scene graph and the hardware one (OpenGL,
# here drawn by Mesa on Xvfb). At rest the program should wake only for the
# feed poll (30 s) and the subscriptions refresh (300 s).
#   bench/idle/idle_bench.sh [BUILD_DIR] [SECONDS]
#
# The built program runs unchanged: it reaches its organisation, the feed and
# the sign-in service over HTTPS on port 443 by name. So everything runs in a
# namespace of its own (network, mounts, processes, /tmp; made with unshare,
# as root or, for anyone else, in a user namespace) where /etc/hosts sends
# those names to 127.0.0.1, a certificate authority made for this run is the
# only one trusted (a folder of it mounted over /etc/ssl/certs, where Qt's
# OpenSSL backend looks up issuers; it reads no SSL_CERT_* variable), and
# socat ends TLS on 127.0.0.1:443 in front of penlow-dev-server. The member
# is signed in before the start by penlow-store-session, which stores the dev
# server's member session the way a sign-in does. The private bus, keyring,
# display and fake tray host of scripts/lib/services.sh run in the namespace
# too. Nothing of it is seen outside, and it all ends with the script.
#
# Under each figure: the wake-ups of each thread and the requests the dev
# server saw meanwhile. The run stops with the program's log unless the
# program lists the open calls at its start and polls the feed, which it does
# only with the member's session. The shown popover of each scene graph is
# kept as BUILD_DIR/idle-<graph>.png.
#
# With PENLOW_IDLE_PERF=1, perf records the program (call graphs through
# DWARF) while the software graph's popover is hidden, into
# BUILD_DIR/idle-software-hidden.perf: `perf report -i` it, or `perf script`
# it for a breakdown of what one feed poll costs.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
build_dir=${1:-${PENLOW_BUILD_DIR:-build}}
seconds=${2:-60}
case $build_dir in /*) ;; *) build_dir=$root/$build_dir ;; esac

# The organisation of the run; any valid host not in use will do.
org_host=idle-bench.example
token=cses_dev-member-token
names=("$org_host" api.corvane.com auth.corvane.com)

if [ "${PENLOW_IDLE_INSIDE:-}" != 1 ]; then
    if [ ! -f "$build_dir/build.ninja" ]; then
        cmake -S . -B "$build_dir" -G Ninja
    fi
    ninja -C "$build_dir" penlow_bench_idle >/dev/null
    namespaces=(--mount --net --pid --fork --mount-proc)
    if [ "$(id -u)" -ne 0 ]; then
        namespaces=(--map-root-user "${namespaces[@]}")
    fi
    exec env PENLOW_IDLE_INSIDE=1 unshare "${namespaces[@]}" "$0" "$build_dir" "$seconds"
fi

# From here on inside the namespace. A /tmp of its own keeps Xvfb's display
# locks and sockets apart from the machine's: the pids in their lock files
# mean nothing here, so Xvfb would take them for stale.
ip link set lo up
mount -t tmpfs -o mode=1777 tmpfs /tmp
source scripts/lib/services.sh

bin=$build_dir/bin
program=$bin/CorvanePenlow
watcher=$(find "$build_dir" -name penlow-fake-sni-watcher -type f -perm -u+x | head -1)

services_init
# Everything started here dies with the namespace's first process, the script.
trap stop_all EXIT
d=$PENLOW_SERVICES_DIR

# A certificate authority for this run and a server certificate of it for
# every name the program reaches.
pki=$d/pki
mkdir -p "$pki/trusted"
openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj "/CN=penlow idle bench" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign" \
    -keyout "$pki/ca.key" -out "$pki/trusted/ca.pem" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -subj "/CN=$org_host" \
    -keyout "$pki/server.key" -out "$pki/server.csr" 2>/dev/null
alt_names=$(printf 'DNS:%s,' "${names[@]}")
printf 'subjectAltName=%s\nextendedKeyUsage=serverAuth\n' "${alt_names%,}" >"$pki/server.ext"
openssl x509 -req -days 1 -in "$pki/server.csr" -CA "$pki/trusted/ca.pem" -CAkey "$pki/ca.key" \
    -CAcreateserial -extfile "$pki/server.ext" -out "$pki/server.pem" 2>/dev/null
openssl rehash "$pki/trusted"
mount --bind "$pki/trusted" /etc/ssl/certs
printf '127.0.0.1 localhost %s\n::1 localhost\n' "${names[*]}" >"$d/hosts"
mount --bind "$d/hosts" /etc/hosts

start_bus
start_keyring
start_xvfb

"$bin/penlow-dev-server" --token "$token" >"$d/logs/dev-server.log" 2>&1 &
services_track penlow-dev-server $!
dev_server_port() {
    sed -n 's/^penlow-dev-server listening on 127.0.0.1:\([0-9]*\)$/\1/p' "$d/logs/dev-server.log"
}
dev_server_listening() {
    [ -n "$(dev_server_port)" ]
}
services_wait_for 100 dev_server_listening ||
    { services_fail penlow-dev-server "$d/logs/dev-server.log"; exit 1; }
port=$(dev_server_port)
socat "OPENSSL-LISTEN:443,fork,reuseaddr,cert=$pki/server.pem,key=$pki/server.key,verify=0" \
    TCP:127.0.0.1:"$port" </dev/null >>"$d/logs/socat.log" 2>&1 &
services_track socat $!
services_wait_for 100 bash -c "exec 3<>/dev/tcp/127.0.0.1/443" ||
    { services_fail socat "$d/logs/socat.log"; exit 1; }

"$bin/penlow-store-session" "$org_host" "$token" member@example.com

ticks=$(getconf CLK_TCK)

# One line per thread of $1: its id, its wake-ups so far (the times it was
# put on a CPU, from schedstat, or, where the kernel keeps no schedstat, its
# context switches) and its name.
threads() {
    local pid=$1 task count
    for task in /proc/"$pid"/task/*; do
        count=$(awk '{print $3}' "$task/schedstat" 2>/dev/null || echo 0)
        if [ "${count:-0}" -eq 0 ]; then
            count=$(awk '/^(non)?voluntary_ctxt_switches/ {s += $2} END {print s + 0}' \
                "$task/status" 2>/dev/null || echo 0)
        fi
        echo "${task##*/} $count $(cat "$task/comm" 2>/dev/null)"
    done
}

# CPU time of $1 so far, user and system, in clock ticks.
cpu_ticks() {
    awk '{print $14 + $15}' "/proc/$1/stat"
}

# The dev server's request log, one "METHOD target" a line.
requests() {
    local connection
    exec {connection}<>/dev/tcp/127.0.0.1/"$port"
    printf 'GET /dev/requests HTTP/1.0\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n' \
        >&$connection
    sed '1,/^\r$/d' <&$connection
    exec {connection}<&-
}

# Measures $1 for $seconds and prints one line labelled $2, then the
# threads that woke with their wake-ups, and the requests the program made
# meanwhile.
measure() {
    local pid=$1 label=$2 cpu_before cpu_after rss asked
    asked=$(requests | wc -l)
    services_gone "$pid" && fail "the program ended"
    cpu_before=$(cpu_ticks "$pid")
    threads "$pid" >"$d/threads-before"
    local recorder=
    if [ "${PENLOW_IDLE_PERF:-}" = 1 ] && [ "$label" = "software, popover hidden" ]; then
        perf record -q -F 20000 --call-graph dwarf,32768 -p "$pid" \
            -o "$build_dir/idle-software-hidden.perf" >"$d/logs/perf.log" 2>&1 &
        recorder=$!
    fi
    sleep "$seconds"
    if [ -n "$recorder" ]; then
        kill -INT "$recorder"
        wait "$recorder" || true
    fi
    services_gone "$pid" && fail "the program ended"
    cpu_after=$(cpu_ticks "$pid")
    threads "$pid" >"$d/threads-after"
    rss=$(awk '/^VmRSS/ {print $2}' "/proc/$pid/status")
    awk -v label="$label" -v cpu=$((cpu_after - cpu_before)) -v t="$ticks" -v s="$seconds" \
        -v rss="$rss" '
        NR == FNR { before[$1] = $2; next }
        {
            woke = $2 - before[$1]
            name = $3
            for (i = 4; i <= NF; i++) name = name " " $i
            total += woke
            if (woke > 0) by_name[name] += woke
        }
        END {
            printf "%-28s cpu %6.3f %% of a core   wake-ups %6.2f /s   rss %6.1f MiB\n",
                label, 100 * cpu / t / s, total / s, rss / 1024
            fflush()
            order = "sort -k2,2nr"
            for (name in by_name) printf "    woke: %6d  %s\n", by_name[name], name | order
            close(order)
        }' "$d/threads-before" "$d/threads-after"
    requests | tail -n +$((asked + 1)) | sort | uniq -c | sed 's/^/    requests: /'
}

# Stops the run with a message and the end of the program's log.
fail() {
    echo "idle: $1; the end of the program's log:" >&2
    tail -n 40 "$d/logs/app-$graph.log" >&2
    exit 1
}

# Whether the dev server's requests after the first $1 list the open calls.
open_calls_asked() {
    requests | tail -n +$(($1 + 1)) | grep -q "^GET /meet/api/v1/meetings$"
}

# Whether more items than $1 have registered with the tray host.
registered_after() {
    [ "$(grep -c registered "$d/watcher.log")" -gt "$1" ]
}

"$watcher" >"$d/watcher.log" &
services_track penlow-fake-sni-watcher $!
for graph in software opengl; do
    if [ $graph = software ]; then
        env=(QT_QUICK_BACKEND=software)
    else
        env=(QT_QUICK_BACKEND=rhi QSG_RHI_BACKEND=opengl)
    fi
    registered=$(grep -c registered "$d/watcher.log" || true)
    asked=$(requests | wc -l)
    env "${env[@]}" "$program" >"$d/logs/app-$graph.log" 2>&1 &
    app=$!
    services_wait_for 200 registered_after "$registered" || fail "the tray item did not register"
    item=$(grep registered "$d/watcher.log" | tail -1 | cut -d' ' -f2)
    service=${item%%/*}
    # The open calls are asked for only with the member's session.
    services_wait_for 100 open_calls_asked "$asked" || fail "the program did not sign in"
    sleep 5
    measure "$app" "$graph, popover hidden"
    dbus-send --session --print-reply --dest="$service" "/${item#*/}" \
        org.kde.StatusNotifierItem.Activate int32:200 int32:10 >/dev/null ||
        fail "the tray item did not take the click"
    sleep 3
    [ -n "$(xdotool search --onlyvisible --name '^Corvane$' 2>/dev/null)" ] ||
        fail "the popover did not show"
    measure "$app" "$graph, popover shown"
    ffmpeg -loglevel error -y -f x11grab -i "$DISPLAY" -frames:v 1 "$build_dir/idle-$graph.png" ||
        echo "idle: no picture of the popover" >&2
    kill "$app"
    wait "$app" 2>/dev/null || true
    requests | tail -n +$((asked + 1)) | grep -q "^GET /v1/notify/feed/count$" ||
        fail "the program never polled the feed"
done
