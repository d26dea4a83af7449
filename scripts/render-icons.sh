#!/usr/bin/env bash
# Renders the PNG sizes of the icon from packaging/icons/brindlequill.svg
# (committed, so builds need no SVG renderer), and the tray's pictures of a
# check's outcome (brindlequill-found.svg, brindlequill-failed.svg) at the
# sizes a notification area uses. Run after changing an SVG.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh librsvg2-bin
for size in 16 22 24 32 48 64 128 256; do
  mkdir -p "packaging/icons/$size"
  rsvg-convert -w "$size" -h "$size" packaging/icons/brindlequill.svg \
    -o "packaging/icons/$size/brindlequill.png"
done
for outcome in found failed; do
  for size in 16 22 24 32 48 64; do
    rsvg-convert -w "$size" -h "$size" "packaging/icons/brindlequill-$outcome.svg" \
      -o "packaging/icons/$size/brindlequill-$outcome.png"
  done
done
