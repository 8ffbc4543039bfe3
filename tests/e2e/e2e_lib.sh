# What the whole-program tests share: their work folder and background
# processes, the dev server, the two tones, and the checks of what reached
# the server. Sourced by the scripts beside it once `bin` is set.

# Skips the test (status 77) unless the private PulseAudio of scripts/test
# answers.
e2e_require_pulse() {
    if [ -z "${PULSE_SERVER:-}" ] || ! pactl info >/dev/null 2>&1; then
        echo "SKIP: needs the private PulseAudio that scripts/test starts"
        exit 77
    fi
}

# Makes the work folder $work (named after $1) and removes it, with every
# process of `pids`, when the script ends.
e2e_begin() {
    work=$(mktemp -d "/tmp/$1.XXXXXX")
    pids=()
    trap e2e_end EXIT
}
e2e_end() {
    exec 4>&- 2>/dev/null || true
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}

# What a failure shows: "label=path" entries, the end of each file.
e2e_logs=()
fail() {
    echo "FAIL: $*"
    local entry
    for entry in "${e2e_logs[@]}"; do
        echo "--- ${entry%%=*}"
        tail -n 60 "${entry#*=}" 2>/dev/null || true
    done
    exit 1
}

# Starts the Python fake server $1, which prints its port on its first line,
# with any further arguments; its errors go to $work/server.log. Sets `port`.
e2e_start_python_server() {
    local script=$1
    shift
    : >"$work/port"
    python3 "$script" "$@" >"$work/port" 2>"$work/server.log" &
    pids+=($!)
    port=
    for _ in $(seq 600); do
        port=$(head -n 1 "$work/port")
        [ -n "$port" ] && return
        kill -0 "${pids[-1]}" 2>/dev/null || break
        sleep 0.05
    done
    fail "the fake server did not start"
}

# Starts penlow-dev-server on $work/store, with any further options given;
# sets `port`, `origin` and `server_pid`.
e2e_start_dev_server() {
    : >"$work/server.log" # there before the poll below reads it, however slow the start
    "$bin/penlow-dev-server" --store "$work/store" "$@" >"$work/server.log" 2>&1 &
    server_pid=$!
    pids+=($!)
    port=
    for _ in $(seq 100); do
        port=$(sed -n 's/^penlow-dev-server listening on 127.0.0.1:\([0-9]*\)$/\1/p' "$work/server.log")
        [ -n "$port" ] && break
        sleep 0.05
    done
    [ -n "$port" ] || fail "the dev server did not start"
    origin=http://127.0.0.1:$port
}

# The meet server of a test that may also run against a real one: the dev
# server (`own_server` true) unless PENLOW_E2E_MEET_ORIGIN names another.
e2e_meet_server() {
    own_server=false
    if [ -z "${PENLOW_E2E_MEET_ORIGIN:-}" ]; then
        own_server=true
        e2e_start_dev_server
        export PENLOW_E2E_MEET_ORIGIN=$origin
        export PENLOW_E2E_TOKEN=cses_dev-member-token
    fi
}

# A bodiless request to the dev server, its answer body on stdout (bash's own
# TCP, so that nothing beyond the project's packages is needed).
dev_request() {
    local method=$1 target=$2
    exec 3<>"/dev/tcp/127.0.0.1/$port"
    printf '%s %s HTTP/1.0\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n' "$method" "$target" >&3
    sed '1,/^\r$/d' <&3
    exec 3<&-
}

# Plays 440 Hz on the speaker and 880 Hz into the microphone for $1 seconds.
e2e_play_tones() {
    sox -n -r 48000 -c 2 "$work/call.wav" synth "$1" sine 440 vol 0.5
    sox -n -r 48000 -c 1 "$work/voice.wav" synth "$1" sine 880 vol 0.5
    paplay -d speaker "$work/call.wav" &
    pids+=($!)
    paplay -d mic_feed "$work/voice.wav" &
    pids+=($!)
}

# The dev server's log of requests, once its store is written.
e2e_fetch_requests() {
    sleep 0.3 # the server writes its store every 0.1 s
    dev_request GET /dev/requests >"$work/requests"
}

# The requests of meeting $1 in their exact order, the segment road left out:
# the start sequence, ownership checks while it listens, the stop sequence.
# Nothing else may have been asked, unless $2 is "among-others" (a program
# that also reads the open calls and the feed).
e2e_check_meet_requests() {
    local root="/meet/api/v1/meetings"
    local m="$root/$1" own="."
    [ "${2:-}" != among-others ] || own="^(POST $root|[A-Z]+ $m(/.*)?)\$"
    grep -E "$own" "$work/requests" |
        grep -v -e '/recording/presign' -e '/recording/segment-complete' -e '^PUT /storage/' \
            >"$work/meet-requests" || true
    local expected_start=("POST $root" "GET $m/consent" "POST $m/start" "POST $m/consent/ack"
        "POST $m/sessions" "POST $m/recording")
    local expected_stop=("GET $m/sessions/snapshot" "GET $m/recording/manifest" "POST $m/recording"
        "POST $m/end")
    local seen i n
    mapfile -t seen <"$work/meet-requests"
    n=${#seen[@]}
    [ "$n" -ge 10 ] || fail "too few meet requests: ${seen[*]}"
    for i in "${!expected_start[@]}"; do
        [ "${seen[$i]}" = "${expected_start[$i]}" ] || fail "start request $i: ${seen[$i]}"
    done
    for i in "${!expected_stop[@]}"; do
        [ "${seen[$((n - 4 + i))]}" = "${expected_stop[$i]}" ] ||
            fail "stop request $i: ${seen[$((n - 4 + i))]}"
    done
    # During the call: ownership polls, a snapshot then the manifest. The stop
    # cancels a poll in flight, so the last one may end after its snapshot.
    for ((i = 6; i < n - 4; i += 2)); do
        [ "${seen[$i]}" = "GET $m/sessions/snapshot" ] || fail "unexpected request during the call: ${seen[$i]}"
        [ $((i + 1)) -eq $((n - 4)) ] || [ "${seen[$((i + 1))]}" = "GET $m/recording/manifest" ] ||
            fail "unexpected request during the call: ${seen[$((i + 1))]}"
    done
}

# Channel $1 on the server: at least two segments that join into one stream
# decoding without an error, holding between $3 and $4 seconds (gapless:
# about the call's length, give or take the start and stop sequences and the
# encoder's priming), and sounding at $2 Hz.
e2e_check_channel() {
    local kind=$1 tone=$2 low=$(($3 * 16000)) high=$(($4 * 16000))
    local count samples hz
    count=$(find "$work/store/$kind" -name '*.aac' | wc -l)
    [ "$count" -ge 2 ] || fail "$kind has $count segments"
    ffmpeg -v error -i "$work/store/$kind.aac" -f s16le -ac 1 -ar 16000 "$work/$kind.raw" \
        2>"$work/$kind.decode" || fail "$kind does not decode"
    [ ! -s "$work/$kind.decode" ] || fail "$kind decodes with errors: $(head -3 "$work/$kind.decode")"
    samples=$(($(stat -c %s "$work/$kind.raw") / 2))
    [ "$samples" -ge "$low" ] && [ "$samples" -le "$high" ] ||
        fail "$kind holds $samples samples, not between $3 and $4 s"
    # Zero crossings over 4 s from the middle give the tone's frequency.
    hz=$(od -An -v -t d2 -w2 -j $((samples / 2 * 2)) -N $((4 * 16000 * 2)) "$work/$kind.raw" |
        awk 'NR > 1 && (($1 >= 0) != (prev >= 0)) { c++ } { prev = $1 } END { printf "%d", c / 2 / 4 }')
    [ "$hz" -ge $((tone - 15)) ] && [ "$hz" -le $((tone + 15)) ] || fail "$kind sounds at $hz Hz, not $tone"
    echo "$kind: $count segments, $samples samples, $hz Hz"
}
