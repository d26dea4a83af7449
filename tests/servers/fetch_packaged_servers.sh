#!/usr/bin/env bash
# Fetches Debian's vsftpd and Pure-FTPd for the tests without installing them:
# both provide ftp-server, as ProFTPD does, and installing one removes the
# others. Their packages are downloaded once and unpacked into the cache
# folder ($BQ_TEST_SERVER_CACHE, else /var/cache/brindlequill-test-servers),
# outside the work tree; the tests run the servers from <cache>/root.
# Quiet when everything is there already; safe to run from several tests at once.
set -euo pipefail

cache="${BQ_TEST_SERVER_CACHE:-/var/cache/brindlequill-test-servers}"
packages=(vsftpd pure-ftpd pure-ftpd-common)

mkdir -p "$cache/debs"
exec 9>"$cache/.lock"
flock 9
if [ -f "$cache/root/.complete" ]; then
  exit 0
fi

cd "$cache/debs"
for p in "${packages[@]}"; do
  if ! ls "${p}"_*.deb >/dev/null 2>&1; then
    # apt's own sandbox user cannot write here; the download still lands.
    apt-get download -q "$p" 2>&1 | grep -v "unsandboxed" >&2 || true
    if ! ls "${p}"_*.deb >/dev/null 2>&1; then
      # A machine that never read the package lists knows no version yet.
      apt-get update -qq || true
      apt-get download -q "$p" 2>&1 | grep -v "unsandboxed" >&2 || true
    fi
    ls "${p}"_*.deb >/dev/null 2>&1 || { echo "cannot download $p" >&2; exit 1; }
  fi
done
rm -rf "$cache/root"
for deb in ./*.deb; do
  dpkg -x "$deb" "$cache/root"
done
touch "$cache/root/.complete"
echo "Test servers unpacked in $cache/root: $(ls ./*.deb | xargs -n1 basename | tr '\n' ' ')"
