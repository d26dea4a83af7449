#!/usr/bin/env bash
# Builds the Debian package of both programs: a Release build (stripped) that
# installs under /usr, packed by CPack. Prints the path of the .deb on its
# last line. Reuses ./build-package (and ccache) on later runs.
set -euo pipefail
cd "$(dirname "$0")/.."

# dpkg-dev finds the shared-library dependencies (dpkg-shlibdeps).
./scripts/install-deps.sh dpkg-dev

build=build-package
launcher=()
if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
# -O2: GCC 12 reports false warnings at -O3.
cmake -S . -B "$build" -G Ninja "${launcher[@]}" -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DCMAKE_INSTALL_PREFIX=/usr \
      -DBQ_BUILD_TESTS=OFF -DBQ_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "${BQ_JOBS:-$(nproc)}"
rm -f "$build"/brindlequill_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
ls "$PWD/$build"/brindlequill_*.deb
