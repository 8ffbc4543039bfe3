# shellcheck shell=bash
# Private desktop services for the tests and the demo: a PulseAudio server, a
# D-Bus session bus with an unlocked secret service, and an X display.
#
# Source this file, then:
#     services_init            # one private temp dir; HOME and XDG_* point into it
#     start_pulse              # audio (speaker, mic, sine_mic); waits until warm
#     start_bus                # private session bus
#     start_keyring            # secret service on that bus, unlocked
#     start_xvfb               # X display
#     stop_all                 # stops all of the above and removes the dir
# and set `trap stop_all EXIT` right after services_init. Every process is
# stopped by its own pid; nothing of the user's session (their HOME, bus,
# sound server or display) is read or touched.
#
# Each start_* exports what clients need:
#     services_init:  PENLOW_SERVICES_DIR HOME XDG_RUNTIME_DIR XDG_CONFIG_HOME
#                     XDG_DATA_HOME XDG_CACHE_HOME XDG_STATE_HOME
#     start_pulse:    PULSE_SERVER PULSE_RUNTIME_PATH PULSE_STATE_PATH PULSE_COOKIE
#     start_bus:      DBUS_SESSION_BUS_ADDRESS
#     start_xvfb:     DISPLAY
# Logs of every service are kept in $PENLOW_SERVICES_DIR/logs.

PENLOW_SERVICES_DIR=
PENLOW_SERVICE_PIDS=()
PENLOW_SERVICE_NAMES=()
PENLOW_PULSE_WARM_AT=0

services_log() {
    echo "services: $*" >&2
}

# Remembers a started process so that stop_all can end it by pid.
services_track() {
    PENLOW_SERVICE_NAMES+=("$1")
    PENLOW_SERVICE_PIDS+=("$2")
}

# Polls a command (quietly) until it succeeds; fails after $1 tenths of a second.
services_wait_for() {
    local tenths=$1
    shift
    local i
    for ((i = 0; i < tenths; i++)); do
        if "$@" >/dev/null 2>&1; then
            return 0
        fi
        sleep 0.1
    done
    return 1
}

# Like services_wait_for, but gives up at once when the process $1 has died.
services_wait_while_alive() {
    local pid=$1 tenths=$2
    shift 2
    local i
    for ((i = 0; i < tenths; i++)); do
        if "$@" >/dev/null 2>&1; then
            return 0
        fi
        if services_gone "$pid"; then
            return 1
        fi
        sleep 0.1
    done
    return 1
}

# Shows the end of a service's log when it failed to come up.
services_fail() {
    local name=$1 log=$2
    services_log "$name did not start; last lines of $log:"
    tail -n 20 "$log" >&2 2>/dev/null || true
    return 1
}

services_now_ms() {
    echo $(($(date +%s%N) / 1000000))
}

# Creates the private directory and points HOME and the XDG directories at it.
# The path stays short because unix socket paths must fit in 108 bytes.
services_init() {
    PENLOW_SERVICES_DIR=$(mktemp -d /tmp/penlow.XXXXXX)
    export PENLOW_SERVICES_DIR
    local d=$PENLOW_SERVICES_DIR
    mkdir -p "$d/home" "$d/run" "$d/config" "$d/data" "$d/cache" "$d/state" "$d/logs"
    chmod 700 "$d" "$d/run"
    export HOME=$d/home
    export XDG_RUNTIME_DIR=$d/run
    export XDG_CONFIG_HOME=$d/config
    export XDG_DATA_HOME=$d/data
    export XDG_CACHE_HOME=$d/cache
    export XDG_STATE_HOME=$d/state
    # Whatever of the user's session the caller inherited must not leak into
    # the clients: each of these would lead them to a real daemon or window.
    unset DBUS_SESSION_BUS_ADDRESS DISPLAY WAYLAND_DISPLAY XAUTHORITY SESSION_MANAGER
    unset PULSE_SERVER PULSE_SINK PULSE_SOURCE PULSE_CLIENTCONFIG PULSE_PROP
    unset GNOME_KEYRING_CONTROL SSH_AUTH_SOCK
}

# Starts PulseAudio with the speaker, the microphone and a spare sine source,
# then one low-latency reader on each of the two sources the product records:
# an idle null sink renders in ~2 s blocks, so without a reader the first data
# of a new capture stream would come seconds late. Waits until the readers have
# run for 2 s unless --no-settle is given (then call settle_pulse later).
start_pulse() {
    local settle=1
    if [ "${1:-}" = --no-settle ]; then
        settle=0
    fi
    local d=$PENLOW_SERVICES_DIR
    export PULSE_RUNTIME_PATH=$XDG_RUNTIME_DIR/pulse
    export PULSE_STATE_PATH=$d/pulse-state
    export PULSE_COOKIE=$d/pulse-cookie
    export PULSE_SERVER=unix:$PULSE_RUNTIME_PATH/native
    mkdir -p "$PULSE_RUNTIME_PATH" "$PULSE_STATE_PATH" "$XDG_CONFIG_HOME/pulse"
    chmod 700 "$PULSE_RUNTIME_PATH"
    # A client must never spawn a server of its own behind our back.
    echo "autospawn = no" >"$XDG_CONFIG_HOME/pulse/client.conf"

    local script=$d/pulse.pa log=$d/logs/pulse.log
    cat >"$script" <<EOF
load-module module-native-protocol-unix auth-anonymous=1 auth-cookie-enabled=0 socket=$PULSE_RUNTIME_PATH/native
load-module module-null-sink sink_name=speaker rate=48000 channels=2
load-module module-null-sink sink_name=mic_feed rate=48000 channels=1
load-module module-remap-source master=mic_feed.monitor source_name=mic channels=1
load-module module-sine-source source_name=sine_mic rate=48000 frequency=1000
set-default-sink speaker
set-default-source mic
EOF
    # Kept in the foreground (as a background job) so that its pid is ours.
    # A desktop's sound server runs ahead of ordinary work (rtkit raises it);
    # so does this one where it may, or a busy machine would starve it and
    # the audio it had not yet made would look lost to the tests.
    pulseaudio -n --daemonize=no --file="$script" --exit-idle-time=-1 --disallow-exit=yes \
        --realtime=no --high-priority=yes --use-pid-file=no --log-target=file:"$log" \
        </dev/null >>"$log" 2>&1 &
    local pid=$!
    services_track pulseaudio $pid
    if ! services_wait_while_alive $pid 100 pactl info; then
        services_fail pulseaudio "$log"
        return 1
    fi

    parec --latency-msec=20 --format=s16le --rate=48000 --channels=2 -d speaker.monitor \
        </dev/null >/dev/null 2>>"$d/logs/parec-speaker.log" &
    services_track "parec speaker.monitor" $!
    parec --latency-msec=20 --format=s16le --rate=48000 --channels=1 -d mic \
        </dev/null >/dev/null 2>>"$d/logs/parec-mic.log" &
    services_track "parec mic" $!
    PENLOW_PULSE_WARM_AT=$(($(services_now_ms) + 2000))

    if [ $settle = 1 ]; then
        settle_pulse
    fi
}

# Sleeps until the keep-alive readers have run for 2 s.
settle_pulse() {
    local left=$((PENLOW_PULSE_WARM_AT - $(services_now_ms)))
    if [ $left -gt 0 ]; then
        sleep "$(printf '%d.%03d' $((left / 1000)) $((left % 1000)))"
    fi
}

# Starts a private session bus. Its configuration lists no service
# directories: nothing is started by activation, so a test that asks for a
# name no one owns gets ServiceUnknown at once instead of a real daemon.
start_bus() {
    local d=$PENLOW_SERVICES_DIR
    local conf=$d/bus.conf log=$d/logs/bus.log address_file=$d/bus.address
    cat >"$conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:path=$XDG_RUNTIME_DIR/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOF
    : >"$address_file"
    dbus-daemon --config-file="$conf" --nofork --nopidfile --print-address=3 \
        3>"$address_file" </dev/null >>"$log" 2>&1 &
    local pid=$!
    services_track dbus-daemon $pid
    if ! services_wait_while_alive $pid 100 test -s "$address_file"; then
        services_fail dbus-daemon "$log"
        return 1
    fi
    DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$address_file")
    export DBUS_SESSION_BUS_ADDRESS
}

services_name_has_owner() {
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner "string:$1" 2>/dev/null | grep -q "boolean true"
}

# Starts gnome-keyring's secret service on the private bus, unlocked.
start_keyring() {
    local d=$PENLOW_SERVICES_DIR
    local log=$d/logs/keyring.log
    # The password arrives on stdin; with --unlock and an empty XDG_DATA_HOME
    # the daemon creates the "login" keyring with it, unlocks it and makes it
    # the default collection, so clients store items without any prompt. (A
    # daemon started by bus activation instead would have no such collection
    # and would ask a prompter, which a headless run does not have.)
    printf '%s' "penlow-test" | gnome-keyring-daemon --foreground --unlock \
        --components=secrets >>"$log" 2>&1 &
    local pid=$!
    services_track gnome-keyring-daemon $pid
    if ! services_wait_while_alive $pid 100 services_name_has_owner org.freedesktop.secrets; then
        services_fail gnome-keyring-daemon "$log"
        return 1
    fi
    if ! services_wait_while_alive $pid 50 services_default_collection_unlocked; then
        services_log "the secret service has no unlocked default collection"
        services_fail gnome-keyring-daemon "$log"
        return 1
    fi
}

# True when the collection behind the "default" alias exists and is unlocked:
# then `secret-tool store` and libsecret work without a prompt.
services_default_collection_unlocked() {
    dbus-send --session --print-reply --dest=org.freedesktop.secrets \
        /org/freedesktop/secrets/aliases/default org.freedesktop.DBus.Properties.Get \
        string:org.freedesktop.Secret.Collection string:Locked 2>/dev/null |
        grep -q "boolean false"
}

# Starts Xvfb on the first free display number and exports DISPLAY. Without
# -noreset the server resets when its last client leaves, and a client that
# connects meanwhile is dropped ("could not connect to display"): a test that
# starts a program right after the previous test's program ended met that
# about once in 40 runs.
start_xvfb() {
    local d=$PENLOW_SERVICES_DIR
    local log=$d/logs/xvfb.log display_file=$d/xvfb.display
    : >"$display_file"
    Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>"$display_file" \
        </dev/null >>"$log" 2>&1 &
    local pid=$!
    services_track Xvfb $pid
    if ! services_wait_while_alive $pid 100 test -s "$display_file"; then
        services_fail Xvfb "$log"
        return 1
    fi
    DISPLAY=:$(head -n 1 "$display_file")
    export DISPLAY
}

# Stops every process started here, newest first, and removes the private
# directory. Safe to call more than once and after a partial start.
stop_all() {
    local i pid
    for ((i = ${#PENLOW_SERVICE_PIDS[@]} - 1; i >= 0; i--)); do
        pid=${PENLOW_SERVICE_PIDS[i]}
        kill -TERM "$pid" 2>/dev/null || true
    done
    for ((i = ${#PENLOW_SERVICE_PIDS[@]} - 1; i >= 0; i--)); do
        pid=${PENLOW_SERVICE_PIDS[i]}
        if ! services_wait_for 50 services_gone "$pid"; then
            services_log "${PENLOW_SERVICE_NAMES[i]} ($pid) ignored SIGTERM; killing it"
            kill -KILL "$pid" 2>/dev/null || true
        fi
        wait "$pid" 2>/dev/null || true
    done
    PENLOW_SERVICE_PIDS=()
    PENLOW_SERVICE_NAMES=()
    if [ -n "${PENLOW_SERVICES_DIR:-}" ] && [ -d "$PENLOW_SERVICES_DIR" ]; then
        rm -rf "$PENLOW_SERVICES_DIR"
    fi
    PENLOW_SERVICES_DIR=
}

services_gone() {
    ! kill -0 "$1" 2>/dev/null
}
