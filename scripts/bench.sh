#!/usr/bin/env bash
# Runs the benchmark on SQLite, on a throw-away PostgreSQL cluster with durable settings, or both:
#   scripts/bench.sh [sqlite|postgres|both] [--boxes N] [--stations 1,2,4,8] [--preload ROWS] ...
# (build/bench/orvex-bench --help lists every option; later options win over the defaults here).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
install_missing "${deps_build[@]}" postgresql python3
build_tree build -DCMAKE_BUILD_TYPE=RelWithDebInfo -- orvex-bench orvex-linesim

engines=both
if [ $# -gt 0 ] && [[ $1 != -* ]]; then
    engines=$1
    shift
fi
case "$engines" in
sqlite | postgres | both) ;;
*)
    echo "uso: scripts/bench.sh [sqlite|postgres|both] [--boxes N] [orvex-bench options]" >&2
    exit 2
    ;;
esac

work=$(mktemp -d /tmp/orvex-bench.XXXXXX)
chmod 755 "$work"
source scripts/postgres.sh
cleanup() {
    postgres_stop || true
    rm -rf "$work"
}
trap cleanup EXIT

# The station's monitoring log and settings stay in the throw-away folder.
export XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config"
# The generator's wait after each printed label is not the station's work.
export ORVEX_LABEL_PAUSE_MS=0
# A plant's server: fsync and synchronous commit on.
export POSTGRES_DURABLE=1
# Every figure by default; the options given on the command line come after and win.
defaults=(--preload 1000000)

status=0
if [ "$engines" != postgres ]; then
    build/bench/orvex-bench --database "sqlite:$work/sqlite" "${defaults[@]}" "$@" || status=1
fi
if [ "$engines" != sqlite ]; then
    postgres_start "$work/pg"
    psql -q -h 127.0.0.1 -p "$PGPORT" -U postgres -c "CREATE DATABASE orvex_bench" postgres
    build/bench/orvex-bench --database "postgresql://postgres@127.0.0.1:$PGPORT/orvex_bench" \
        --pgbench "$pg_bin/pgbench" --stations 1,2,4,8 "${defaults[@]}" "$@" || status=1
fi
exit $status
