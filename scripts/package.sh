#!/usr/bin/env bash
# Builds the Debian package that plant IT installs: build/orvex-station_VERSION_ARCH.deb.
# Builds only what the package holds; ./test builds it too and checks it (ctest -L package).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
install_missing "${deps_build[@]}" dpkg-dev
build_tree build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVEX_WERROR=ON -- \
    orvex-host producaoautomatizada WTClient orvex-linesim
rm -f build/orvex-station_*.deb
(cd build && cpack -G DEB >cpack.log 2>&1) || { cat build/cpack.log; exit 1; }
ls build/orvex-station_*.deb
