#!/usr/bin/env bash
# Builds the .deb with ./scripts/package.sh, unpacks it into a throw-away root
# and checks what it holds: the checker runs from there, lintian finds no
# error, the launcher and the systemd user units are valid, and the window run
# as an ordinary user keeps its settings in that user's data folder.
set -euo pipefail
cd "$(dirname "$0")/../.."

fail() { echo "package_test: $*" >&2; exit 1; }

# The packaging script installs what the build needs, never the test servers.
build_deps=$(./scripts/install-deps.sh --build --list dpkg-dev)
for tool in python3-pyftpdlib python3-aiosmtpd xvfb trayer rclone libgtest-dev libbenchmark-dev; do
  ! grep -qx "$tool" <<<"$build_deps" || fail "the build's dependencies hold $tool"
done
for tool in qt6-base-dev libcurl4-openssl-dev libsecret-1-dev dpkg-dev; do
  grep -qx "$tool" <<<"$build_deps" || fail "the build's dependencies lack $tool"
done
grep -q -- '--build' scripts/package.sh || fail "package.sh installs more than the build needs"

deb=$(./scripts/package.sh | tail -n 1)
[ -f "$deb" ] || fail "no package built"
echo "package: $deb"

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root"

# Every part in its place.
for path in usr/bin/brindlequill usr/bin/brindlequill-check \
            usr/share/applications/brindlequill.desktop \
            usr/share/icons/hicolor/scalable/apps/brindlequill.svg \
            usr/share/icons/hicolor/16x16/apps/brindlequill.png \
            usr/share/icons/hicolor/256x256/apps/brindlequill.png \
            usr/share/man/man1/brindlequill.1.gz usr/share/man/man1/brindlequill-check.1.gz \
            usr/share/doc/brindlequill/Readme.txt usr/share/doc/brindlequill/Eula.rtf \
            usr/share/doc/brindlequill/Help.rtf usr/share/doc/brindlequill/copyright \
            usr/share/doc/brindlequill/README.md \
            usr/share/doc/brindlequill/docs/screenshots/main.png \
            usr/share/doc/brindlequill/examples/brindlequill.logrotate \
            usr/lib/systemd/user/brindlequill-check@.service \
            usr/lib/systemd/user/brindlequill-check@.timer \
            usr/lib/systemd/user/brindlequill-fleet.service \
            usr/lib/systemd/user/brindlequill-fleet.timer; do
  [ -e "$root/$path" ] || fail "missing $path"
done

# The user's documents say how the schedule finds what: a change that keeps a
# file's size and time is found only within VerifyWithin hours.
doc="$root/usr/share/doc/brindlequill"
for page in brindlequill.1.gz brindlequill-check.1.gz; do
  # Read whole before the match: grep -q leaving early would kill zcat (SIGPIPE).
  [[ "$(zcat "$root/usr/share/man/man1/$page")" == *VerifyWithin* ]] || fail "$page lacks VerifyWithin"
done
for text in Readme.txt Help.rtf README.md; do
  grep -q 'keeps a file.s size and its time on the server' "$doc/$text" ||
    fail "$text does not say what VerifyWithin leaves for later"
done
# The guide is the README's user part: the settings, not the developers' commands.
grep -q '^## Checking without a desktop' "$doc/README.md" || fail "README.md lacks the checker"
! grep -q '^## Benchmarks\|^## Build settings\|^## Commands' "$doc/README.md" ||
  fail "README.md holds the developers' sections"
grep -q 'README.md' "$doc/Readme.txt" || fail "Readme.txt does not point to the guide"
# The service unit is quiet for standing findings and no failure for them.
grep -qx 'SuccessExitStatus=3' "$root/usr/lib/systemd/user/brindlequill-check@.service" ||
  fail "the service unit fails on findings"
grep -q '^ExecStart=.* --quiet$' "$root/usr/lib/systemd/user/brindlequill-check@.service" ||
  fail "the service unit is not quiet"

# Depends comes from the real shared-library needs.
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for library in libc6 libcurl4 libssl3 libsecret-1-0 libqt6widgets6; do
  grep -q "$library" <<<"$depends" || fail "Depends lacks $library"
done

# The checker runs from the unpacked tree.
version=$("$root/usr/bin/brindlequill-check" --version)
[ "$version" = "brindlequill-check 2.2.0.0" ] || fail "checker answered '$version'"
# From there, without a folder of its own that it may write, a run as an
# ordinary user lands in that user's data folder: no settings there yet.
if [ "$(id -u)" -eq 0 ] && id nobody >/dev/null 2>&1; then
  home=$(mktemp -d)
  chown nobody: "$home"
  chmod 755 "$root"
  status=0
  env -i HOME="$home" PATH=/usr/bin:/bin setpriv --reuid=nobody --regid=nogroup --clear-groups \
      "$root/usr/bin/brindlequill-check" >/dev/null 2>"$home/err" || status=$?
  [ "$status" -eq 1 ] || fail "checker as nobody ended with $status: $(cat "$home/err")"
  [ -d "$home/.local/share/brindlequill" ] || fail "no data folder for nobody"
  rm -rf "$home"
fi

# A real cycle from the unpacked tree, as an ordinary user whose settings live
# in the data folder: a defaced page on the project's test FTP server is put
# right and the run ends with 3 (differences found).
if [ "$(id -u)" -eq 0 ] && id nobody >/dev/null 2>&1; then
  home=$(mktemp -d)
  site=$(mktemp -d)
  data="$home/.local/share/brindlequill"
  mkdir -p "$data"
  printf 'trusted\n' >"$home/index.html"
  printf 'defaced\n' >"$site/index.html"
  coproc server { exec /usr/bin/python3 tests/servers/ftp_server.py --home "$site" \
                    --user web --password pkg-secret; }
  port=""
  while read -r line <&"${server[0]}"; do
    case "$line" in port=*) port=${line#port=} ;; READY) break ;; esac
  done
  [ -n "$port" ] || fail "the test FTP server did not start"
  # Settings.ini holds the server and the credentials enciphered, as the window writes them.
  /usr/bin/python3 - "$data/Settings.ini" "$port" <<'PY'
import sys
def rc4_hex(text, key=b"QuillBrindleSentKey27182"):
    s = list(range(256)); j = 0
    for i in range(256):
        j = (j + s[i] + key[i % len(key)]) % 256; s[i], s[j] = s[j], s[i]
    i = j = 0; out = []
    for byte in text.encode():
        i = (i + 1) % 256; j = (j + s[i]) % 256; s[i], s[j] = s[j], s[i]
        out.append(byte ^ s[(s[i] + s[j]) % 256])
    return bytes(out).hex()
path, port = sys.argv[1], sys.argv[2]
with open(path, "w") as f:
    f.write("[FTP]\r\nServer=%s\r\nPort=%s\r\nUser=%s\r\nPass=%s\r\n[MONITOR]\r\nTime=10\r\n"
            "[REPAIR]\r\nAuto=Yes\r\n" % (rc4_hex("127.0.0.1"), port, rc4_hex("web"), rc4_hex("pkg-secret")))
PY
  printf '%s|/\r\n' "$home/index.html" >"$data/Files.dat"
  chown -R nobody: "$home"
  status=0
  summary=$(env -i HOME="$home" PATH=/usr/bin:/bin setpriv --reuid=nobody --regid=nogroup \
              --clear-groups "$root/usr/bin/brindlequill-check" 2>"$home/err") || status=$?
  kill "$server_PID" 2>/dev/null || true
  [ "$status" -eq 3 ] || fail "the cycle ended with $status: $(cat "$home/err")"
  [ "$summary" = "checked 1, different 1, fixed 1, missing 0, unknown 0, errors 0" ] ||
    fail "summary: $summary"
  [ "$(cat "$site/index.html")" = "trusted" ] || fail "the live page was not put right"
  rm -rf "$home" "$site"
fi

# The window from the unpacked tree, on a real X server, as an ordinary user:
# its own folder (usr/bin) is not that user's to write, so the settings it
# saves when the session ends land in the user's data folder.
if [ "$(id -u)" -eq 0 ] && id nobody >/dev/null 2>&1 && command -v Xvfb >/dev/null; then
  home=$(mktemp -d)
  chown nobody: "$home"
  display=:$((90 + RANDOM % 100))
  Xvfb "$display" -ac -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb=$!
  sleep 1
  env -i HOME="$home" PATH=/usr/bin:/bin DISPLAY="$display" QT_QPA_PLATFORM=xcb \
      setpriv --reuid=nobody --regid=nogroup --clear-groups \
      "$root/usr/bin/brindlequill" >"$home/window.out" 2>&1 &
  window=$!
  sleep 4
  kill -TERM "$window" 2>/dev/null || true
  status=0
  wait "$window" || status=$?
  kill "$xvfb" 2>/dev/null || true
  wait "$xvfb" 2>/dev/null || true
  [ "$status" -eq 0 ] || fail "window as nobody ended with $status: $(cat "$home/window.out")"
  [ -f "$home/.local/share/brindlequill/Settings.ini" ] ||
    fail "the window kept no settings in the data folder: $(cat "$home/window.out")"
  rm -rf "$home"
fi

# No lintian error (warnings are allowed), and no hardening missing, which
# lintian names among its notes (-I).
lintian_out=$(lintian -I --tag-display-limit 0 "$deb" 2>&1 || true)
echo "$lintian_out"
if grep -q '^E:' <<<"$lintian_out"; then fail "lintian reports errors"; fi
if grep -q 'hardening-no-' <<<"$lintian_out"; then fail "hardening missing"; fi
# The flags themselves, read from the programs: full RELRO with bind-now; the
# checker's copies and formatting go through the fortified (_chk) calls.
for program in brindlequill brindlequill-check; do
  dynamic=$(readelf -d "$root/usr/bin/$program")
  grep -q 'BIND_NOW' <<<"$dynamic" || grep -q 'FLAGS_1.*NOW' <<<"$dynamic" ||
    fail "$program is not linked with bind-now"
  grep -q GNU_RELRO <<<"$(readelf -lW "$root/usr/bin/$program")" || fail "$program has no RELRO"
done
symbols=$(readelf --dyn-syms -W "$root/usr/bin/brindlequill-check")
grep -q '_chk@' <<<"$(grep -v '__stack_chk' <<<"$symbols")" ||
  fail "brindlequill-check calls no fortified function"

desktop-file-validate "$root/usr/share/applications/brindlequill.desktop"
# The units name /usr/bin/brindlequill-check: verify them against the
# unpacked executable put in that place for the check's time only when absent.
units="$root/usr/lib/systemd/user"
sed "s|/usr/bin/brindlequill-check|$root/usr/bin/brindlequill-check|" \
    "$units/brindlequill-check@.service" >"$root/brindlequill-check@home-me-site.service"
cp "$units/brindlequill-check@.timer" "$root/brindlequill-check@home-me-site.timer"
sed "s|/usr/bin/brindlequill-check|$root/usr/bin/brindlequill-check|" \
    "$units/brindlequill-fleet.service" >"$root/brindlequill-fleet.service"
cp "$units/brindlequill-fleet.timer" "$root/brindlequill-fleet.timer"
SYSTEMD_LOG_LEVEL=warning systemd-analyze verify --man=no \
    "$root/brindlequill-check@home-me-site.service" "$root/brindlequill-check@home-me-site.timer" \
    "$root/brindlequill-fleet.service" "$root/brindlequill-fleet.timer"
echo "package_test: passed"
