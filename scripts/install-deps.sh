#!/usr/bin/env bash
# Installs every build and test dependency from Debian's packages, only when missing.
# Further package names given as arguments are installed too (scripts/fuzz.sh
# asks for clang this way).
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libcurl4-openssl-dev libssl-dev libdtl-dev nlohmann-json3-dev
  qt6-base-dev qt6-base-dev-tools
  python3-pyftpdlib python3-aiosmtpd postfix
  curl openssl xvfb xauth trayer ccache rclone
  "$@"
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
if [ ${#missing[@]} -ne 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
