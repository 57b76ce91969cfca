#!/usr/bin/env bash
# The station on the demo plant (.demo/plant, as ./run builds it) with its Torfresma line sending
# boxes without end, killed with SIGKILL at random moments for SECONDS (60 by default) and started
# again each time while the line resends the box it got no answer for; then stopped cleanly, and
# the accounting of every box the line handed over printed. Ends with status 1 when a box is wrong.
#   scripts/crash-loop.sh [SECONDS]
# It runs on a copy of the demo plant, whose printer and line it points at free ports of its own,
# so ./run's plant and ports stay as they are. The copy, its labels, the station's data folder and
# the logs go to .demo/crash-loop/, new for each run.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
install_missing "${deps_build[@]}"
[ -f build/build.ninja ] || cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target orvex-host orvex-linesim orvex-accounting >/dev/null

seconds=${1:-60}
case $seconds in '' | *[!0-9]*)
    echo "usage: scripts/crash-loop.sh [SECONDS]" >&2
    exit 2
    ;;
esac
demo=${ORVEX_DEMO_FOLDER:-$PWD/.demo/plant}
work=$PWD/.demo/crash-loop
rm -rf "$work"
mkdir -p "$demo" "$work/labels" "$work/data" "$work/logs"
host=build/host/orvex-host
sim=build/linesim/orvex-linesim
accounting=build/tests/orvex-accounting

# The demo plant, made when missing, as ./run makes it; the run takes a copy.
"$host" --database "sqlite:$demo" --demo --once --headless >"$work/logs/demo.log" 2>&1
cp -a "$demo" "$work/plant"
database="sqlite:$work/plant"

children=()
station=""
stop_all() {
    [ -n "$station" ] && kill -KILL "$station" 2>/dev/null
    for pid in "${children[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    wait 2>/dev/null || true
}
trap stop_all EXIT

"$sim" printer --port 0 --folder "$work/labels" >"$work/logs/printer.log" 2>&1 &
children+=($!)
for _ in $(seq 100); do
    grep -q '^listening: ' "$work/logs/printer.log" && break
    sleep 0.1
done
printer_port=$(sed -n 's/^listening: 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$work/logs/printer.log")
if [ -z "$printer_port" ]; then
    echo "crash-loop: the printer simulator did not start:" >&2
    cat "$work/logs/printer.log" >&2
    exit 1
fi
line_port=$("$accounting" --database "$database" --line 1 use-ports "$printer_port" | sed 's/^line port //')
scope=$("$accounting" --database "$database" --line 1 start | sed 's/^scope //')
# One box about every 200 ms after each answer, one in ten a failure case the station refuses.
"$sim" torfresma --connect "127.0.0.1:$line_port" --generate 0 --errors 10 --interval 200 --resend \
    --reply-timeout 30000 >"$work/line.log" 2>"$work/logs/line-errors.log" &
line=$!
children+=($line)

export ORVEX_DATA_FOLDER=$work/data ORVEX_LABEL_PAUSE_MS=0
unset ORVEX_CRASH_AFTER
runs=0
start_station() {
    runs=$((runs + 1))
    "$host" --database "$database" --line 1 --start --headless >"$work/logs/station-$runs.log" 2>&1 &
    station=$!
}

echo "crash-loop: killing the station at random moments for $seconds s (logs in $work)"
kills=0
end=$((SECONDS + seconds))
while [ "$SECONDS" -lt "$end" ]; do
    start_station
    sleep "$(awk -v s="$RANDOM" 'BEGIN { srand(s); printf "%.2f", 0.3 + rand() * 3 }')"
    kill -KILL "$station" 2>/dev/null || true
    wait "$station" 2>/dev/null || true
    station=""
    kills=$((kills + 1))
done

# Back once more: the station finishes what the kills left and serves the line again.
start_station
replies=$(grep -c '^reply: ' "$work/line.log" || true)
for _ in $(seq 600); do
    [ "$(grep -c '^reply: ' "$work/line.log" || true)" -ge $((replies + 5)) ] && break
    sleep 0.1
done
kill "$line" 2>/dev/null || true
wait "$line" 2>/dev/null || true
# The box the line sent last still ends; then the station stops as the operator stops it.
sleep 3
kill -TERM "$station"
status=0
wait "$station" || status=$?
station=""
if [ "$status" -ne 0 ]; then
    echo "crash-loop: the station ended with status $status on SIGTERM" >&2
fi

# What each start finished of the boxes the kill before left (the station says it once).
finished=0
for log in "$work"/logs/station-*.log; do
    n=$(grep -o -m 1 'Caixas concluídas ao iniciar: [0-9]*' "$log" | sed 's/.*: //' || true)
    finished=$((finished + ${n:-0}))
done
echo "kills: $kills"
echo "boxes finished at start: $finished"
result=0
"$accounting" --database "$database" --line 1 --scope "$scope" --labels "$work/labels" \
    --boxes "$work/line.log" report || result=$?
exit $((result != 0 || status != 0))
