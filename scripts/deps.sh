# Installs the Debian packages that building, running and testing need, when any is missing.
# Sourced by ./run and ./test; uses sudo when not root.

# qt6-httpserver-dev's CMake files need qt6-websockets-dev, which Debian 12's package does not pull in.
deps_build=(build-essential cmake ninja-build pkg-config qt6-base-dev qt6-base-dev-tools
    qt6-httpserver-dev qt6-websockets-dev libqt6sql6-sqlite libqt6sql6-psql qt6-serialport-dev libsqlite3-dev
    libpq-dev libcups2-dev libsystemd-dev libzint-dev zlib1g-dev fonts-dejavu-core)
# The package test builds, lints and installs the .deb into a scratch root and verifies its unit;
# the health test checks the metrics text with promtool.
deps_test=(python3 postgresql clang cups cups-client zbar-tools poppler-utils xvfb xauth
    lintian fakeroot dpkg-dev systemd prometheus curl)
# Node.js may come from elsewhere than Debian (its npm then conflicts with Debian's): only a
# machine without node gets Debian's.
command -v node >/dev/null 2>&1 || deps_test+=(nodejs)
command -v npm >/dev/null 2>&1 || deps_test+=(npm)

install_missing() {
    local missing=()
    for pkg in "$@"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Instalando: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# Configures (once) and builds a build folder: build_tree FOLDER [cmake options...] [-- TARGET...]
# Without targets it builds everything, the tests included.
build_tree() {
    local dir=$1
    shift
    local options=() targets=()
    while [ $# -gt 0 ] && [ "$1" != -- ]; do
        options+=("$1")
        shift
    done
    [ $# -gt 0 ] && shift
    targets=("$@")
    if [ ! -f "$dir/build.ninja" ]; then
        cmake -S . -B "$dir" -G Ninja "${options[@]}" >/dev/null
    fi
    if [ ${#targets[@]} -gt 0 ]; then
        cmake --build "$dir" -j "$(nproc)" --target "${targets[@]}"
    else
        cmake --build "$dir" -j "$(nproc)"
    fi
}
