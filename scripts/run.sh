#!/usr/bin/env bash
# Builds the program and the headless checker (installing what is missing;
# -O2: GCC 12 reports false warnings at -O3), places the program in ./run/
# where it keeps its settings, list and logs beside itself, and starts it.
# Without a display it builds the checker only and says where it is.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build-release
configure() {
  ./scripts/install-deps.sh
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DBQ_BUILD_TESTS=OFF >/dev/null
}

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display: this machine has no desktop session (DISPLAY and WAYLAND_DISPLAY are unset)," >&2
  echo "so the Brindlequill window cannot be shown here. Building the headless checker instead." >&2
  configure
  cmake --build "$build" -j "$(nproc)" --target brindlequill-check
  echo "Run it with: ./$build/brindlequill-check --folder DIR (see --help and the README)." >&2
  exit 1
fi

configure
cmake --build "$build" -j "$(nproc)" --target brindlequill brindlequill-check

mkdir -p run
cp "$build/brindlequill" run/brindlequill
cp "$build/brindlequill-check" run/brindlequill-check
for doc in Readme.txt Eula.rtf Help.rtf; do
  if [ -f "docs/$doc" ]; then cp "docs/$doc" run/; fi
done
exec ./run/brindlequill
