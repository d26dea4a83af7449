#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang in build-fuzz and runs each
# for the given number of seconds (default 60). Corpora are kept in
# build-fuzz/corpus/<target>, so later runs start from what earlier runs found.
# Usage: scripts/fuzz.sh [seconds] [target...]
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-60}"
shift || true

# clang and its libFuzzer runtime are needed only here, not for the tests.
./scripts/install-deps.sh clang libclang-rt-dev

build=build-fuzz
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DBQ_BUILD_FUZZ=ON -DBQ_BUILD_GUI=OFF -DBQ_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target fuzz_targets

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for source in fuzz/*.cpp; do
    targets+=("$(basename "$source" .cpp)")
  done
fi

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
for target in "${targets[@]}"; do
  corpus="$build/corpus/$target"
  mkdir -p "$corpus"
  echo "== $target: ${seconds} s"
  (cd "$build" && "./fuzz/$target" -max_total_time="$seconds" -max_len=8192 \
     -artifact_prefix="$target-" "corpus/$target")
done
