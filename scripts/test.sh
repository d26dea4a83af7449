#!/usr/bin/env bash
# Installs what is missing, builds everything with the sanitizers and runs every
# test (the tests start their own FTP, SMTP and HTTP servers on 127.0.0.1).
set -euo pipefail
cd "$(dirname "$0")/.."

# The encrypted-transport tests start their own FTPS servers (pyftpdlib and
# ProFTPD with mod_tls) and sshd on loopback; the program itself needs none.
./scripts/install-deps.sh python3-openssl openssh-server openssh-client proftpd-core \
  proftpd-mod-crypto
# vsftpd and Pure-FTPd are fetched, never installed (each would remove
# ProFTPD), and run from a cache outside the work tree; these are the
# libraries they need that Debian installs with them otherwise.
./scripts/install-deps.sh libwrap0 libsodium23 libpam-modules
if [ "$(id -u)" -eq 0 ]; then ./tests/servers/fetch_packaged_servers.sh; fi
# The metrics file is read by Prometheus' own parser; notifications go through
# a real session bus to a small notification service written with dbus-python.
./scripts/install-deps.sh python3-prometheus-client dbus-daemon dbus-bin python3-dbus python3-gi
# Passwords kept in the desktop's keyring are tested against a real Secret
# Service: gnome-keyring inside a session bus of the test's own.
./scripts/install-deps.sh gnome-keyring libsecret-tools
# The package check needs the Debian tools that build and judge a .deb.
./scripts/install-deps.sh lintian desktop-file-utils dpkg-dev systemd

build=build-test
# ccache keeps rebuilds of other work trees and branches quick.
launcher=()
if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
cmake -S . -B "$build" -G Ninja "${launcher[@]}" -DCMAKE_BUILD_TYPE=Debug -DBQ_SANITIZE=ON -DBQ_WARNINGS_AS_ERRORS=ON \
      -DBQ_BUILD_TESTS=ON -DBQ_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j "$(nproc)"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export QT_QPA_PLATFORM=offscreen
# Most tests wait on servers and time-outs, not on the processor: twice as
# many run at once as there are cores (the window tests that need the one X
# display run alone). The ten slowest are printed either way.
status=0
(cd "$build" && ctest --output-on-failure -j "$(( $(nproc) * 2 ))" --timeout 900) || status=$?
./scripts/slowest-tests.sh "$build" 10
if [ "$status" -ne 0 ]; then exit "$status"; fi

# After the suite: the Release build behind the .deb (ccache keeps repeats
# quick) and the checks of what it installs.
./tests/package/package_test.sh
