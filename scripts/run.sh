#!/usr/bin/env bash
# Builds the program (installing what is missing; -O2: GCC 12 reports false
# warnings at -O3), places it in ./run/ where
# it keeps its settings, list and logs beside itself, and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display: this machine has no desktop session (DISPLAY and WAYLAND_DISPLAY are unset)," >&2
  echo "so the Brindlequill window cannot be shown here." >&2
  echo "Use the headless checker instead: build it and run ./build-release/brindlequill-check" >&2
  echo "(./scripts/install-deps.sh && cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE='-O2 -DNDEBUG' && cmake --build build-release --target brindlequill-check)." >&2
  exit 1
fi

./scripts/install-deps.sh
build=build-release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DBQ_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target brindlequill

mkdir -p run
cp "$build/brindlequill" run/brindlequill
for doc in Readme.txt Eula.rtf Help.rtf; do
  if [ -f "docs/$doc" ]; then cp "docs/$doc" run/; fi
done
exec ./run/brindlequill
