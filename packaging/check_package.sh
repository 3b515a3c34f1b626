#!/usr/bin/env bash
# Builds the .deb (./dev package), checks its control fields and contents, runs lintian (no
# errors allowed; warnings are listed) and appstreamcli on it, unpacks it into a scratch root
# and runs the unpacked program headless once: /api/app-version answers, the interface is
# served and updates are "disabled"; then runs the signed per-user installer built beside it.
# Exit 77 (skipped) without dpkg-deb.
#   packaging/check_package.sh <source dir>
set -uo pipefail
SRC="$(cd "${1:?usage: check_package.sh <source dir>}" && pwd)"

command -v dpkg-deb >/dev/null || { echo "SKIP: dpkg-deb is not installed"; exit 77; }

TMP="$(mktemp -d /tmp/vx-package-check-XXXXXX)"
PID=""
# shellcheck disable=SC2317  # run by the EXIT trap
cleanup() {
  if [[ -n "$PID" ]] && kill -0 "$PID" 2>/dev/null; then
    kill -KILL "$PID" 2>/dev/null
    wait "$PID" 2>/dev/null
  fi
  rm -rf "$TMP"
}
trap cleanup EXIT

FAILED=0
fail() { echo "FAIL: $*"; FAILED=1; }
# expect <what> <text> <extended regex>
expect() { grep -Eq -- "$3" <<<"$2" || fail "$1: no match for /$3/"; }

# 1. The package.
DEB="$("$SRC/dev" package)" || { echo "FAIL: ./dev package"; exit 1; }
[[ -f "$DEB" ]] || { echo "FAIL: ./dev package printed no package path (got: $DEB)"; exit 1; }
echo "package: $DEB"
# Built as the package manager's program: its update manager stays disabled.
grep -qx 'VX_PACKAGE_MANAGED:BOOL=ON' "$(dirname "$DEB")/CMakeCache.txt" ||
  fail "the package's build does not have VX_PACKAGE_MANAGED=ON"

# 2. Control fields.
INFO="$(dpkg-deb -I "$DEB")" || { echo "FAIL: dpkg-deb -I"; exit 1; }
echo "$INFO"
VERSION="$(sed -n 's/^project(vernalux VERSION \([0-9.]*\).*/\1/p' "$SRC/CMakeLists.txt")"
expect "Package" "$INFO" '^ Package: vernalux$'
expect "Version" "$INFO" "^ Version: ${VERSION//./\\.}-[0-9]+$"
expect "Architecture" "$INFO" "^ Architecture: $(dpkg --print-architecture)$"
expect "Maintainer" "$INFO" '^ Maintainer: [^<]+ <[^@> ]+@[^> ]+>$'
expect "Section" "$INFO" '^ Section: sound$'
expect "Description" "$INFO" '^ Description: live speech interpretation'
expect "Installed-Size" "$INFO" '^ Installed-Size: [0-9]+$'
DEPENDS="$(sed -n 's/^ Depends: //p' <<<"$INFO")"
RECOMMENDS="$(sed -n 's/^ Recommends: //p' <<<"$INFO")"
# Linked libraries come from dpkg-shlibdeps; ffmpeg is run, not linked.
for dep in libc6 'libstdc\+\+6' libpulse0 libcurl4 'libssl3' 'libicu[0-9]+' 'libwebrtc-audio-processing1' ffmpeg; do
  expect "Depends" "$DEPENDS" "(^|, )${dep}( |,|$)"
done
for rec in pocketsphinx-en-us apertium apertium-eng-spa apertium-eng-cat apertium-en-gl espeak-ng; do
  expect "Recommends" "$RECOMMENDS" "(^|, )${rec}( |,|$)"
done

# 3. Contents: programs, desktop entry, icons, metainfo, manual page, copyright, changelog.
CONTENTS="$(dpkg-deb -c "$DEB")" || { echo "FAIL: dpkg-deb -c"; exit 1; }
echo "$CONTENTS"
want=(
  "-rwxr-xr-x root/root .* \./usr/bin/vernalux"
  "\./usr/share/applications/vernalux\.desktop"
  "\./usr/share/icons/hicolor/scalable/apps/vernalux\.svg"
  "\./usr/share/metainfo/io\.vernalux\.Vernalux\.metainfo\.xml"
  "\./usr/share/man/man1/vernalux\.1\.gz"
  "\./usr/share/doc/vernalux/copyright"
  "\./usr/share/doc/vernalux/changelog\.Debian\.gz"
)
ICON_SIZES=(16 22 24 32 48 64 128 256 512)
for size in "${ICON_SIZES[@]}"; do
  want+=("\./usr/share/icons/hicolor/${size}x${size}/apps/vernalux\.png")
done
for w in "${want[@]}"; do expect "contents" "$CONTENTS" "${w}\$"; done
grep -q 'usr/bin/vernalux-updater' <<<"$CONTENTS" && fail "contents: the updater program is for per-user installations only"
if grep -Ev '^d' <<<"$CONTENTS" | grep -Ev ' \./usr/(bin|share)/' | grep -q .; then
  fail "contents: files outside /usr/bin and /usr/share"
fi

# 4. lintian: errors fail the check, warnings are listed.
if command -v lintian >/dev/null; then
  # --fail-on none: the errors are counted below, with the whole report shown first.
  LINTIAN="$(lintian --fail-on none --tag-display-limit 0 "$DEB" 2>&1)"
  echo "lintian:"
  echo "${LINTIAN:-  (nothing to report)}"
  grep -q '^E: ' <<<"$LINTIAN" && fail "lintian reports errors"
else
  echo "lintian not installed: not run"
fi

# 5. Unpacked into a scratch root: the desktop entry, icons and metainfo as installed.
ROOT="$TMP/root"
dpkg-deb -x "$DEB" "$ROOT" || { echo "FAIL: dpkg-deb -x"; exit 1; }
DESKTOP="$(cat "$ROOT/usr/share/applications/vernalux.desktop")"
for line in '^Name=Vernalux$' '^Exec=vernalux %u$' '^Icon=vernalux$' '^Type=Application$' \
            '^Categories=.+;$' '^MimeType=x-scheme-handler/vernalux;$'; do
  expect "vernalux.desktop" "$DESKTOP" "$line"
done
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$ROOT/usr/share/applications/vernalux.desktop" || fail "desktop-file-validate"
fi
if command -v appstreamcli >/dev/null; then
  appstreamcli validate --no-net "$ROOT/usr/share/metainfo/io.vernalux.Vernalux.metainfo.xml" ||
    fail "appstreamcli validate"
fi
# png_size <file>: "width height" from the PNG's header (IHDR).
png_size() { od -An -tu1 -j16 -N8 "$1" | awk '{print $3*256+$4, $7*256+$8}'; }
for size in "${ICON_SIZES[@]}"; do
  png="$ROOT/usr/share/icons/hicolor/${size}x${size}/apps/vernalux.png"
  [[ "$(head -c 8 "$png" | od -An -tx1 | tr -d ' ')" == 89504e470d0a1a0a ]] || fail "icon ${size}: not a PNG"
  [[ "$(png_size "$png")" == "$size $size" ]] || fail "icon ${size}: $(png_size "$png") instead of $size $size"
done

# 6. The unpacked program, headless, with a private home and a free loopback port.
mkdir -p "$TMP/home" "$TMP/config" "$TMP/data" "$TMP/cache" "$TMP/runtime"
chmod 700 "$TMP/runtime"
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
# get <path>: the whole HTTP/1.1 answer of a GET on the program, through bash's /dev/tcp.
get() {
  local reply
  exec 3<>"/dev/tcp/127.0.0.1/$PORT" || return 1
  printf 'GET %s HTTP/1.1\r\nHost: 127.0.0.1:%s\r\nConnection: close\r\n\r\n' "$1" "$PORT" >&3
  reply="$(timeout 10 cat <&3)"
  exec 3<&-
  printf '%s' "$reply"
}
LOG="$TMP/vernalux.log"
started=0
for _ in 1 2 3; do
  PORT="$(free_port)"
  env -i PATH=/usr/bin:/bin HOME="$TMP/home" XDG_CONFIG_HOME="$TMP/config" XDG_DATA_HOME="$TMP/data" \
    XDG_CACHE_HOME="$TMP/cache" XDG_RUNTIME_DIR="$TMP/runtime" VERNALUX_HEADLESS=1 VERNALUX_PORT="$PORT" \
    "$ROOT/usr/bin/vernalux" >"$LOG" 2>&1 &
  PID=$!
  for _ in $(seq 1 600); do  # up to 60 s on a loaded machine
    kill -0 "$PID" 2>/dev/null || break
    if VERSION_REPLY="$(get /api/app-version 2>/dev/null)" && [[ -n "$VERSION_REPLY" ]]; then
      started=1
      break
    fi
    sleep 0.1
  done
  ((started)) && break
  if kill -0 "$PID" 2>/dev/null; then break; fi  # running but silent: no point in another port
  wait "$PID"
  PID=""
  grep -q 'address already in use' "$LOG" || break  # another program took the port: try again
done
if ((started)); then
  echo "GET /api/app-version:"; echo "$VERSION_REPLY"
  expect "/api/app-version" "$VERSION_REPLY" '^HTTP/1\.1 200 '
  expect "/api/app-version" "$VERSION_REPLY" "\"version\":\"${VERSION//./\\.}\""
  expect "/api/app-version" "$VERSION_REPLY" '"build_commit":"[0-9a-f]{40}"'
  UPDATE_REPLY="$(get /api/app-update)"
  echo "GET /api/app-update:"; echo "$UPDATE_REPLY"
  expect "/api/app-update" "$UPDATE_REPLY" '^HTTP/1\.1 200 '
  expect "/api/app-update" "$UPDATE_REPLY" '"state":"disabled"'
  # The interface is carried inside the program.
  PAGE="$(get /)"
  expect "GET /" "$PAGE" '^HTTP/1\.1 200 '
  expect "GET /" "$PAGE" '<div id="root">'
  # SIGTERM stops it cleanly: status 0.
  kill -TERM "$PID"
  for _ in $(seq 1 300); do kill -0 "$PID" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$PID" 2>/dev/null; then
    fail "the program did not end within 30 s of SIGTERM"
  else
    wait "$PID"; rc=$?
    PID=""
    ((rc == 0)) || fail "the program exited with status $rc after SIGTERM"
  fi
else
  fail "the unpacked program did not answer /api/app-version"
fi
echo "program log:"; sed 's/^/  /' "$LOG"

# 7. The signed per-user installer next to the .deb (when the tree has the updater program):
# it installs both signed programs into a scratch folder with the updater's switches.
if [[ -d "$SRC/cmd/vernalux-updater" ]]; then
  INSTALLER="$(dirname "$DEB")/vernalux-${VERSION}-linux-$(dpkg --print-architecture)-installer"
  signed() { [[ "$(tail -c 16 "$1" | od -An -v -tx1 | tr -d ' \n')" == "$(printf 'VERNALUX-SIG-V1\n' | od -An -v -tx1 | tr -d ' \n')" ]]; }
  if [[ ! -x "$INSTALLER" ]]; then
    fail "no installer at $INSTALLER"
  else
    echo "installer: $INSTALLER"
    signed "$INSTALLER" || fail "the installer carries no publisher signature"
    if "$INSTALLER" /VERYSILENT /SUPPRESSMSGBOXES /NORESTART /SP- "/DIR=$TMP/per-user/Programs/Vernalux"; then
      for p in vernalux vernalux-updater; do
        f="$TMP/per-user/Programs/Vernalux/$p"
        [[ "$(stat -c %a "$f" 2>/dev/null)" == 755 ]] || fail "installer: $p missing or not mode 0755"
        [[ -f "$f" ]] && { signed "$f" || fail "installer: $p carries no publisher signature"; }
      done
    else
      fail "the installer failed"
    fi
  fi
fi

((FAILED == 0)) && echo "package check passed"
exit "$FAILED"
