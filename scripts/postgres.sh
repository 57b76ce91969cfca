# A throw-away PostgreSQL cluster on 127.0.0.1 for the tests. Sourced by ./test.
# postgres_start FOLDER sets PGPORT; postgres_stop stops it. As root it runs as user postgres.
# With POSTGRES_DURABLE=1 the cluster keeps PostgreSQL's durable defaults (fsync, synchronous commit).

pg_bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
pg_dir=""
pg_user=""

free_port() {
    python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

as_pg_user() {
    if [ "$(id -u)" -eq 0 ]; then
        su -s /bin/sh postgres -c "$*"
    else
        sh -c "$*"
    fi
}

postgres_start() {
    pg_dir=$1
    mkdir -p "$pg_dir"
    [ "$(id -u)" -eq 0 ] && chown postgres "$pg_dir"
    as_pg_user "'$pg_bin/initdb' -D '$pg_dir/data' -A trust -U postgres -E UTF8 --locale=C.UTF-8 >'$pg_dir/initdb.log' 2>&1"
    PGPORT=$(free_port)
    export PGPORT
    local durability="-c fsync=off"
    [ "${POSTGRES_DURABLE:-0}" = 1 ] && durability="-c fsync=on -c synchronous_commit=on"
    as_pg_user "'$pg_bin/pg_ctl' -D '$pg_dir/data' -l '$pg_dir/server.log' -w -t 60 \
        -o \"-p $PGPORT -k '$pg_dir' -c listen_addresses=127.0.0.1 $durability -c max_connections=200\" start >/dev/null"
}

postgres_stop() {
    [ -n "$pg_dir" ] && [ -d "$pg_dir/data" ] && as_pg_user "'$pg_bin/pg_ctl' -D '$pg_dir/data' -m immediate stop >/dev/null 2>&1"
    pg_dir=""
}
