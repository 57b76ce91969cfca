#!/usr/bin/env bash
# Takes the README's pictures of the station window and of the error table's preview on a virtual
# X display, from a built tree (default build/).
set -euo pipefail
cd "$(dirname "$0")/.."
tree=${1:-build}
mkdir -p docs/images
ORVEX_SCREENSHOT_DIR="$PWD/docs/images" QT_QPA_PLATFORM=xcb ClientName=ESTACAO_TESTE \
    xvfb-run -a -s "-screen 0 1280x900x24" "$tree/tests/forms/tst_forms_screenshots"
