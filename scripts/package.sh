#!/usr/bin/env bash
# Builds the Debian package of both programs: a Release build (stripped) that
# installs under /usr, packed by CPack. Prints the path of the .deb on its
# last line. Reuses ./build-package (and ccache) on later runs.
set -euo pipefail
cd "$(dirname "$0")/.."

# Only what the build needs; dpkg-dev finds the shared-library dependencies
# (dpkg-shlibdeps) and gives Debian's hardening flags (dpkg-buildflags).
./scripts/install-deps.sh --build dpkg-dev

build=build-package
launcher=()
if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
# Debian's hardening, all of it (fortify, stack protector, relro and bindnow,
# PIE), as a Debian package is built; without -g, as the package is stripped.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all DEB_CXXFLAGS_MAINT_STRIP=-g
hardened_cxx="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
hardened_ld=$(dpkg-buildflags --get LDFLAGS)
# -O2: GCC 12 reports false warnings at -O3.
cmake -S . -B "$build" -G Ninja "${launcher[@]}" -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_CXX_FLAGS="$hardened_cxx" -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
      -DCMAKE_EXE_LINKER_FLAGS="$hardened_ld" -DCMAKE_INSTALL_PREFIX=/usr \
      -DBQ_BUILD_TESTS=OFF -DBQ_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "${BQ_JOBS:-$(nproc)}"
rm -f "$build"/brindlequill_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
ls "$PWD/$build"/brindlequill_*.deb
