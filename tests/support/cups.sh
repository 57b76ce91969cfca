# A private print server for the label tests. Sourced by ./test.
#
# cups_start FOLDER starts cupsd with its own configuration in FOLDER, listening only on a local
# socket there, adds a raw queue (the default printer) whose device is socket://127.0.0.1:PORT, a
# free port where the tests listen to capture what the queue prints (a file: device would print
# nothing for raw jobs), and exports:
#   CUPS_SERVER                   the server's socket, for libcups and the lp tools
#   ORVEX_TEST_CUPS_QUEUE         the queue's name (it contains GENERIC)
#   ORVEX_TEST_CUPS_CAPTURE_PORT  the port the queue delivers its jobs to
# cups_stop removes the queue and stops the server.

cups_dir=""
cups_pid=""

cups_free_port() {
    python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

cups_start() {
    cups_dir=$1
    mkdir -p "$cups_dir"/{etc/ppd,spool/tmp,cache,state,log}
    local group=lp
    getent group lp >/dev/null || group=$(id -gn)
    cat >"$cups_dir/etc/cups-files.conf" <<CONF
ServerRoot $cups_dir/etc
RequestRoot $cups_dir/spool
TempDir $cups_dir/spool/tmp
CacheDir $cups_dir/cache
StateDir $cups_dir/state
ErrorLog $cups_dir/log/error_log
AccessLog $cups_dir/log/access_log
PageLog $cups_dir/log/page_log
ServerBin /usr/lib/cups
DataDir /usr/share/cups
Group $group
SystemGroup root $(id -gn)
FileDevice No
Sandboxing Relaxed
CONF
    cat >"$cups_dir/etc/cupsd.conf" <<CONF
Listen $cups_dir/cups.sock
LogLevel warn
Browsing No
WebInterface No
DefaultAuthType None
JobRetryLimit 0
<Location />
  Order allow,deny
  Allow all
</Location>
<Location /admin>
  Order allow,deny
  Allow all
</Location>
<Policy default>
  <Limit All>
    Order deny,allow
  </Limit>
</Policy>
CONF
    chmod -R go+rX "$cups_dir"
    /usr/sbin/cupsd -f -c "$cups_dir/etc/cupsd.conf" -s "$cups_dir/etc/cups-files.conf" \
        >"$cups_dir/log/cupsd.out" 2>&1 &
    cups_pid=$!
    export CUPS_SERVER="$cups_dir/cups.sock"
    local tries=0
    until lpstat -r >/dev/null 2>&1; do
        tries=$((tries + 1))
        if [ $tries -gt 100 ] || ! kill -0 "$cups_pid" 2>/dev/null; then
            echo "cupsd did not start:" >&2
            cat "$cups_dir/log/cupsd.out" "$cups_dir/log/error_log" >&2 2>/dev/null || true
            return 1
        fi
        sleep 0.1
    done
    export ORVEX_TEST_CUPS_QUEUE=ORVEX_GENERIC_TESTE
    export ORVEX_TEST_CUPS_CAPTURE_PORT
    ORVEX_TEST_CUPS_CAPTURE_PORT=$(cups_free_port)
    # A job that fails is dropped instead of stopping the queue for the jobs after it.
    lpadmin -p "$ORVEX_TEST_CUPS_QUEUE" -E -m raw -v "socket://127.0.0.1:$ORVEX_TEST_CUPS_CAPTURE_PORT" \
        -o printer-error-policy=abort-job 2>&1 | grep -v -i 'deprecated' >&2 || true
    lpadmin -d "$ORVEX_TEST_CUPS_QUEUE"
    lpstat -p "$ORVEX_TEST_CUPS_QUEUE" >/dev/null
}

cups_stop() {
    if [ -n "$cups_pid" ]; then
        lpadmin -x "${ORVEX_TEST_CUPS_QUEUE:-ORVEX_GENERIC_TESTE}" >/dev/null 2>&1 || true
        kill "$cups_pid" 2>/dev/null || true
        wait "$cups_pid" 2>/dev/null || true
    fi
    cups_pid=""
    [ -n "$cups_dir" ] && rm -rf "$cups_dir"
    cups_dir=""
}
