#!/usr/bin/env bash
# Installs the build into a scratch prefix and checks what the desktop needs of it: the entry
# and the AppStream metadata pass their validators, the icons, the MIME type of ROM images that
# the entry opens, and both programs are in their places.
# Usage: install_check.sh BUILD_DIR
set -euo pipefail
build="$1"
prefix="$(mktemp -d)"
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null

share="$prefix/share"
entry="$share/applications/io.github.veclan.Veclan.desktop"
fail() { echo "FAIL: $*" >&2; exit 1; }

for f in "$prefix/bin/veclan" "$prefix/bin/veclan-probe" "$entry" "$prefix"/lib*/veclan/veclan-window.so \
         "$share/metainfo/io.github.veclan.Veclan.metainfo.xml" \
         "$share/mime/packages/veclan.xml" \
         "$share/icons/hicolor/32x32/apps/veclan.png" \
         "$share/icons/hicolor/scalable/apps/veclan.svg"; do
    [ -e "$f" ] || fail "not installed: ${f#"$prefix"/}"
done

desktop-file-validate "$entry"
appstreamcli validate --no-net --pedantic "$share/metainfo/io.github.veclan.Veclan.metainfo.xml"

# The entry opens the MIME type that the package defines for *.rom.
mime="$(sed -n 's/^MimeType=\(.*\);$/\1/p' "$entry")"
grep -q "<mime-type type=\"$mime\">" "$share/mime/packages/veclan.xml" || fail "MIME type $mime not defined"
grep -q '<glob pattern="\*.rom"/>' "$share/mime/packages/veclan.xml" || fail "no *.rom glob"

# The icon is 32 x 32 in 16 colours: a PNG with a palette of 4 bits a pixel.
header="$(od -An -tx1 -j16 -N10 "$share/icons/hicolor/32x32/apps/veclan.png" | tr -d ' \n')"
[ "$header" = "00000020000000200403" ] || fail "icon is not 32x32 with 16 colours: $header"

"$prefix/bin/veclan" --headless --version | grep -q '^veclan ' || fail "installed veclan does not start"
# With a display it answers from the window module, which it must find in its installed place.
out="$(QT_QPA_PLATFORM=offscreen "$prefix/bin/veclan" --version 2>/dev/null)"
case "$out" in "veclan "*) ;; *) fail "installed window module: $out" ;; esac
echo "install check passed"
