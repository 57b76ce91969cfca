#!/usr/bin/env bash
# The Debian package as plant IT gets it: built with cpack, checked by lintian, installed into a
# scratch root with dpkg (maintainer scripts included), its unit verified, its launcher run.
#   test-package.sh deb BUILD_DIR PRIVATE_DIR     build, lint, install, run, upgrade, remove, purge
#   test-package.sh check BUILD_DIR PRIVATE_DIR   --check of the installed launcher (after deb);
#                                                 exits 77 (skipped) when the launcher has none
set -euo pipefail
mode=$1
build=$(cd "$2" && pwd)
# Where the package puts the launcher, the module and their libraries (/usr/lib/ARCH/orvex).
private=$3
out="$build/package-test"
root="$out/root"
plant="$out/plant"
export LC_ALL=C.UTF-8
unset DISPLAY WAYLAND_DISPLAY

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# dpkg into a scratch root; fakeroot when not root, so the files' owners can be set.
as_root=()
not_root=()
if [ "$(id -u)" -ne 0 ]; then
    as_root=(fakeroot)
    not_root=(--force-not-root)
fi
scratch_dpkg() {
    local r=$1
    shift
    "${as_root[@]}" dpkg --root="$r" --log=/dev/null --force-script-chrootless --force-depends \
        "${not_root[@]}" "$@"
}
new_root() {
    rm -rf "$1"
    mkdir -p "$1"/var/lib/dpkg/{info,updates,triggers} "$1"/etc
    : >"$1"/var/lib/dpkg/status
}

if [ "$mode" = check ]; then
    [ -x "$root/usr/bin/orvex-host" ] || fail "no installed launcher: run the deb test first"
    if ! "$root/usr/bin/orvex-host" --help | grep -q -- '--check'; then
        echo "The launcher has no --check yet: skipped."
        exit 77
    fi
    set +e
    "$root/usr/bin/orvex-host" --database "sqlite:$plant" --station ESTACAO_PACOTE --check --line 1 \
        >"$out/check.txt" 2>&1
    status=$?
    set -e
    cat "$out/check.txt"
    # The line's equipment is not running here, so checks may fail; the launcher must still run
    # each, end normally, and find the database well.
    [ "$status" -le 1 ] || fail "--check ended with status $status"
    grep -q '^OK .*Banco de dados' "$out/check.txt" || fail "--check did not find the database well"
    exit 0
fi

[ "$mode" = deb ] || fail "unknown mode $mode"
rm -rf "$out"
mkdir -p "$out"

# 1. The package.
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$out/cpack" >"$out/cpack.log" 2>&1 ||
    { cat "$out/cpack.log"; fail "cpack"; }
debs=("$out"/cpack/orvex-station_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "cpack made no single .deb"
deb=${debs[0]}
echo "Built $(basename "$deb")"
for field in Depends Recommends; do echo "$field: $(dpkg-deb -f "$deb" "$field")"; done
depends=$(dpkg-deb -f "$deb" Depends)
for need in libqt6sql6-sqlite libqt6sql6-psql systemd libqt6core6 libqt6serialport6 libpq5 libcups2 libzint2.11 fonts-dejavu-core; do
    grep -Eq "(^|, )$need( |,|$)" <<<"$depends" || fail "Depends lacks $need"
done

# 2. lintian: no error and no warning (informational tags are listed, not fatal).
lintian --fail-on error,warning "$deb" 2>&1 | tee "$out/lintian.txt" ||
    fail "lintian"

# 3. Installed into a scratch root, maintainer scripts run against it.
new_root "$root"
scratch_dpkg "$root" -i "$deb" >"$out/install.log" 2>&1 || { cat "$out/install.log"; fail "dpkg -i"; }
for f in usr/bin/orvex-host usr/bin/orvex-linesim lib/systemd/system/orvex-station@.service \
    etc/orvex/example.conf usr/share/doc/orvex-station/copyright usr/share/doc/orvex-station/sql/postgres/schema.sql \
    usr/share/man/man1/orvex-host.1.gz; do
    [ -e "$root/$f" ] || fail "not installed: /$f"
done
for lib in libproducaoautomatizada.so libWTClient.so liborvexdb.so liborvexlabelrender.so; do
    [ -f "$root$private/$lib" ] || fail "not installed: $lib"
done
scratch_dpkg "$root" -s orvex-station | grep -q '^ /etc/orvex/example.conf ' || fail "example.conf is no conffile"
# The service's user in group dialout, and its data folder.
grep -q '^orvex:' "$root/etc/passwd" || fail "no user orvex"
grep -Eq '^dialout:[^:]*:[0-9]+:(.*,)?orvex(,|$)' "$root/etc/group" || fail "orvex is not in group dialout"
[ -d "$root/var/lib/orvex" ] || fail "no /var/lib/orvex"
[ "$(stat -c %a "$root/var/lib/orvex")" = 750 ] || fail "/var/lib/orvex is not mode 750"
if [ "$(id -u)" -eq 0 ]; then
    uid=$(awk -F: '$1 == "orvex" { print $3 }' "$root/etc/passwd")
    [ "$(stat -c %u "$root/var/lib/orvex")" = "$uid" ] || fail "/var/lib/orvex is not the user's"
fi

# 4. The unit, as systemd reads it: every warning fails. Its ExecStart must exist, so a copy
# points at the scratch root's launcher.
mkdir -p "$out/unit"
sed "s|^ExecStart=/usr/bin/|ExecStart=$root/usr/bin/|" "$root/lib/systemd/system/orvex-station@.service" \
    >"$out/unit/orvex-station@.service"
# Its Documentation= man page is looked up in the scratch root, where man is installed.
man_check=--man=no
command -v man >/dev/null && man_check=--man=yes
MANPATH="$root/usr/share/man" systemd-analyze verify "$man_check" "$out/unit/orvex-station@.service" \
    >"$out/verify.txt" 2>&1 ||
    { cat "$out/verify.txt"; fail "systemd-analyze verify"; }
[ ! -s "$out/verify.txt" ] || { cat "$out/verify.txt"; fail "systemd-analyze verify warns"; }

# 5. The installed programs, found through their RPATH and the launcher's own folder.
private_dir="$root$private"
readelf -d "$private_dir/orvex-host" | grep -q 'R.*PATH.*\[\$ORIGIN\]' || fail "orvex-host has no \$ORIGIN RPATH"
"$root/usr/bin/orvex-host" --help >"$out/help.txt" 2>&1 || { cat "$out/help.txt"; fail "orvex-host --help"; }
grep -q -- '--database-password-file' "$out/help.txt" || fail "--help lacks --database-password-file"
"$root/usr/bin/orvex-linesim" --help >/dev/null || fail "orvex-linesim --help"
# A scratch demo plant, the password as the unit hands it over when the station has none.
mkdir -p "$out/credentials"
printf '\n' >"$out/credentials/database-password"
# The dynamic loader's record shows where each library came from.
CREDENTIALS_DIRECTORY="$out/credentials" LD_DEBUG=files LD_DEBUG_OUTPUT="$out/ld" \
    "$root/usr/bin/orvex-host" --database "sqlite:$plant" --demo --station ESTACAO_PACOTE --once \
    >"$out/demo.txt" 2>&1 || { cat "$out/demo.txt"; fail "demo plant"; }
grep -q 'Estação de Trabalho: ESTACAO_PACOTE' "$out/demo.txt" || { cat "$out/demo.txt"; fail "demo run"; }
for lib in liborvexdb.so liborvexstation.so libproducaoautomatizada.so; do
    grep -q "calling init: $private_dir/$lib\$" "$out"/ld.* || fail "$lib not loaded from $private_dir"
done
! grep "calling init: $build/" "$out"/ld.* | grep -v "calling init: $out/" ||
    fail "the installed launcher loaded a library of the build"
# A demo box's label drawn by the installed renderer, with the fonts the package depends on.
CREDENTIALS_DIRECTORY="$out/credentials" LD_DEBUG=files LD_DEBUG_OUTPUT="$out/ld-render" QT_QPA_PLATFORM=offscreen \
    "$root/usr/bin/orvex-host" --database "sqlite:$plant" --station ESTACAO_PACOTE --render-label 601 \
    --png "$out/label.png" >"$out/render.txt" 2>&1 || { cat "$out/render.txt"; fail "--render-label"; }
[ -s "$out/label.png" ] || fail "--render-label wrote no picture"
grep -q "calling init: $private_dir/liborvexlabelrender.so\$" "$out"/ld-render.* ||
    fail "liborvexlabelrender.so not loaded from $private_dir"

# 6. Upgrade (the same version again), remove and purge, on a root of their own.
cycle="$out/cycle"
new_root "$cycle"
scratch_dpkg "$cycle" -i "$deb" >/dev/null
echo "ORVEX_LINE=2 # edited" >>"$cycle/etc/orvex/example.conf"
mkdir -p "$cycle/etc/systemd/system/multi-user.target.wants"
ln -s /lib/systemd/system/orvex-station@.service "$cycle/etc/systemd/system/multi-user.target.wants/orvex-station@linha1.service"
mkdir -p "$cycle/var/lib/orvex/linha1"
: >"$cycle/var/lib/orvex/linha1/intake-ESTACAO-1.sqlite"
scratch_dpkg "$cycle" --force-confold -i "$deb" >"$out/upgrade.log" 2>&1 || { cat "$out/upgrade.log"; fail "upgrade"; }
grep -q '# edited' "$cycle/etc/orvex/example.conf" || fail "upgrade replaced an edited conffile"
scratch_dpkg "$cycle" -r orvex-station >/dev/null || fail "dpkg -r"
[ ! -e "$cycle$private/orvex-host" ] || fail "remove left the launcher"
[ -f "$cycle/etc/orvex/example.conf" ] || fail "remove took the configuration"
scratch_dpkg "$cycle" -P orvex-station >/dev/null || fail "dpkg -P"
[ ! -e "$cycle/etc/orvex/example.conf" ] || fail "purge left the conffile"
[ ! -L "$cycle/etc/systemd/system/multi-user.target.wants/orvex-station@linha1.service" ] ||
    fail "purge left an enabled station's link"
[ -f "$cycle/var/lib/orvex/linha1/intake-ESTACAO-1.sqlite" ] || fail "purge took a station's journal"
echo "Package, lintian, scratch install, unit, launcher, upgrade, remove and purge: OK"
