#!/bin/bash
# gnss_stream against programs of other people, one case per call: peers.sh GNSS_STREAM RECORDING CASE
# Everything stays on this machine. Exit code 77: this machine cannot do that (no right to make a network namespace).
set -uo pipefail
stream=$1 recording=$2 case=$3
recording_size=$(stat -c %s "$recording")
out=$(mktemp -d)
trap 'kill $(jobs -p) 2> /dev/null; wait 2> /dev/null; rm -rf "$out"' EXIT

fail() {
    echo "$case: $*" >&2
    tail -n 20 "$out"/*.log >&2
    exit 1
}
await() {  # SECONDS COMMAND...: until it succeeds
    local end=$((SECONDS + $1))
    shift
    until "$@"; do
        ((SECONDS < end)) || return 1
        sleep 0.05
    done
}
free_port() {  # below those that the system gives to whoever connects
    local port
    while port=$((10000 + RANDOM % 22000)); ss -Htan "sport = :$port" | grep -q .; do :; done
    echo "$port"
}
listens() { ss -Hltn "sport = :$1" | grep -q .; }
connected() { ss -Htn state established "dport = :$1" | grep -q .; }
says() { grep -q -- "$2" "$out/$1.log"; }
run() {  # NAME COMMAND...: in the background; what it says goes to NAME.log
    local name=$1
    shift
    "$@" <&0 2> "$out/$name.log" &  # a background command would read nothing
}
open_feed() {  # a pipe without a reader yet; descriptor 7 holds it open
    mkfifo "$out/feed"
    exec 7<> "$out/feed"
}
# What a server reads before it has seen its peer it drops: single bytes until one arrives, then the recording.
wake() {
    for ((tries = 0; tries < 200; ++tries)); do
        printf w >&7
        sleep 0.1
        [[ -s $out/copy ]] && return
    done
    fail "nothing arrives"
}
# At a pace that str2str can follow: what its socket does not take at once it drops, and after a line that was once full it
# writes no more. A serial line is a slow thing, also to programs that a sanitizer slows down.
feed() {  # [BYTES]: at a time, 4096 if not said
    local block=${1-4096}
    for ((at = 0; at < recording_size; at += block)); do
        dd if="$recording" bs="$block" skip=$((at / block)) count=1 status=none >&7
        sleep 0.02
    done
}
whole() { tail -c "$recording_size" "$out/copy" | cmp -s - "$recording"; }
same() {  # nothing but the wake-up bytes and the recording
    await 20 whole || fail "the copy of $(stat -c %s "$out/copy") bytes does not end with the recording's $recording_size"
    [[ $(head -c "-$recording_size" "$out/copy" | tr -d w) == "${1-}" ]] || fail "the copy begins with something else"
}

# One program sends what it reads from the feed, the other one writes a file; what arrives is what was fed.
relay() {  # PORT SERVER... -- CLIENT...
    local port=$1 server=()
    shift
    while [[ $1 != -- ]]; do server+=("$1"); shift; done
    shift
    open_feed
    run server "${server[@]}" < "$out/feed"
    await 10 listens "$port" || fail "nobody listens"
    run client "$@"
    await 10 connected "$port" || fail "no connection"
    wake
    feed
    same
}

case_to_socat() {
    relay "$port" "$stream" --out "tcpsvr://:$port" -- socat -u "TCP:127.0.0.1:$port" "CREATE:$out/copy"
}
case_from_socat() {
    relay "$port" socat -u - "TCP-LISTEN:$port,reuseaddr" -- "$stream" --in "tcpcli://127.0.0.1:$port" --out "$out/copy"
}
case_to_str2str() {
    relay "$port" "$stream" --out "tcpsvr://:$port" -- str2str -in "tcpcli://127.0.0.1:$port" -out "file://$out/copy"
}
case_from_str2str() {
    relay "$port" str2str -out "tcpsvr://:$port" -- "$stream" --in "tcpcli://127.0.0.1:$port" --out "$out/copy"
}
case_from_str2str_as_caster() {
    relay "$port" str2str -out "ntripc://user:secret@:$port/MOUNT" -- \
        "$stream" --in "ntrip://user:secret@127.0.0.1:$port/MOUNT" --out "$out/copy"
    ! grep -r secret "$out"/*.log || fail "the password is in a report"
}

# The other way round: who listens writes the file.
listen_and_copy() {  # SERVER... -- CLIENT...
    local server=()
    while [[ $1 != -- ]]; do server+=("$1"); shift; done
    shift
    open_feed
    run server "${server[@]}"
    await 10 listens "$port" || fail "nobody listens"
    run client "$@" < "$out/feed"
    await 10 connected "$port" || fail "no connection"
    wake
    feed
    same
}
case_to_socat_that_listens() {
    listen_and_copy socat -u "TCP-LISTEN:$port,reuseaddr" "CREATE:$out/copy" -- "$stream" --out "tcpcli://127.0.0.1:$port"
}
case_from_socat_that_connects() {
    listen_and_copy "$stream" --in "tcpsvr://:$port" --out "$out/copy" -- socat -u - "TCP:127.0.0.1:$port"
}
case_from_str2str_that_connects() {
    listen_and_copy "$stream" --in "tcpsvr://:$port" --out "$out/copy" -- str2str -out "tcpcli://127.0.0.1:$port"
}

serial_pair() { run pair socat "PTY,link=$out/a,raw,echo=0" "PTY,link=$out/b,raw,echo=0" && await 5 test -e "$out/b"; }
on_serial_lines() {  # WRITER... -- READER...
    local writer=()
    while [[ $1 != -- ]]; do writer+=("$1"); shift; done
    shift
    open_feed
    run reader "$@"
    run writer "${writer[@]}" < "$out/feed"
    wake
    feed 1024
    same
}
case_serial_to_str2str() {
    serial_pair || fail "no pair of lines"
    cd "$out"  # str2str looks for ports in /dev
    on_serial_lines "$stream" --out "serial://$out/a:115200:8:n:1:off" -- \
        str2str -in "serial://..$out/b:115200:8:n:1:off" -out "file://$out/copy"
}
case_serial_from_str2str() {
    serial_pair || fail "no pair of lines"
    on_serial_lines str2str -out "serial://..$out/a:115200:8:n:1:off" -- \
        "$stream" --in "serial://$out/b:115200:8:n:1:off" --out "$out/copy"
}
# Unplugged and plugged in again: the first half before, the second half after that.
case_serial_comes_back() {
    serial_pair || fail "no pair of lines"
    mkfifo "$out/line"
    "$stream" --in "serial://$out/b:115200" --out "$out/copy" 2> "$out/reader.log" &
    sleep 1
    printf before > "$out/a"
    await 5 grep -q before "$out/copy" || fail "nothing arrives"
    kill %1
    wait %1 2> /dev/null
    sleep 1
    serial_pair || fail "no second pair of lines"
    local back=$SECONDS
    while ! grep -q after "$out/copy"; do
        ((SECONDS - back < 4)) || fail "not opened again"
        printf after > "$out/a"
        sleep 0.2
    done
}

# A link that goes down and comes back, in network namespaces of our own.
case_link_goes_down() {
    if [[ ${PEERS_IN_NAMESPACE-} != yes ]]; then
        unshare -rn true 2> /dev/null || exit 77
        PEERS_IN_NAMESPACE=yes exec unshare -rn "$0" "$stream" "$recording" "$case"
    fi
    ip link set lo up && ip address add 10.99.0.1/24 dev lo || exit 77
    open_feed
    run server socat -u - "TCP-LISTEN:$port,bind=10.99.0.1,reuseaddr" < "$out/feed"
    await 10 listens "$port" || fail "nobody listens"
    ip address del 10.99.0.1/24 dev lo
    run client "$stream" --in "tcpcli://10.99.0.1:$port" --reconnect 1 --out "$out/copy"
    await 10 says client "Connect to host 10.99.0.1:$port failed" || fail "no report of the missing link"
    ip address add 10.99.0.1/24 dev lo
    await 10 says client "Successfully connected" || fail "no connection when the link is back"
    wake
    ip link set lo down
    feed &
    sleep 2
    ip link set lo up
    same
}

port=$(free_port)
"case_$case"
