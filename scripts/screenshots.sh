#!/usr/bin/env bash
# Saves a picture of each of the main window's three tabs and of the About
# window's two tabs in docs/screenshots/,
# drawn by the real window on an X server (Xvfb when no display is set).
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh
build=build-release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DBQ_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target brindlequill-screenshots

out=docs/screenshots
mkdir -p "$out"
if [ -n "${DISPLAY:-}" ]; then
  QT_QPA_PLATFORM=xcb "./$build/brindlequill-screenshots" "$out"
else
  xvfb-run -a -s "-screen 0 1024x768x24" env QT_QPA_PLATFORM=xcb \
    "./$build/brindlequill-screenshots" "$out"
fi
