#!/usr/bin/env bash
# Builds an optimised tree without sanitizers (build-bench) and runs the
# benchmark executables named as arguments, or all of them.
# Example: ./scripts/bench.sh md5_bench
set -euo pipefail
cd "$(dirname "$0")/.."

# ProFTPD serves the benchmarks that measure against a server written in C.
./scripts/install-deps.sh proftpd-core

build=build-bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBQ_SANITIZE=OFF \
      -DBQ_BUILD_BENCH=ON >/dev/null

if [ $# -eq 0 ]; then
  set -- $(for f in bench/*.cpp; do basename "$f" .cpp; done)
fi
cmake --build "$build" -j "$(nproc)" --target "$@"

status=0
for name in "$@"; do
  echo "== $name"
  "./$build/bench/$name" || status=$?
done
exit $status
