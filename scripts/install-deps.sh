#!/usr/bin/env bash
# Installs every build and test dependency from Debian's packages, only when missing.
# Further package names given as arguments are installed too (scripts/fuzz.sh
# asks for clang this way).
#   --build  only what building the programs needs (scripts/package.sh): no
#            test frameworks, test servers or benchmark tools
#   --list   print the packages, one a line, and install nothing
set -euo pipefail

build_only=0
list_only=0
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build_only=1; shift ;;
    --list) list_only=1; shift ;;
    *) break ;;
  esac
done

packages=(
  build-essential cmake ninja-build pkg-config ccache
  libcurl4-openssl-dev libssl-dev libsqlite3-dev libsecret-1-dev libdtl-dev nlohmann-json3-dev
  qt6-base-dev qt6-base-dev-tools
)
if [ "$build_only" -eq 0 ]; then
  packages+=(
    libgtest-dev libgmock-dev libbenchmark-dev
    python3-pyftpdlib python3-aiosmtpd postfix dovecot-core
    curl openssl xvfb xauth trayer rclone
  )
fi
packages+=("$@")

if [ "$list_only" -eq 1 ]; then
  printf '%s\n' "${packages[@]}"
  exit 0
fi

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
